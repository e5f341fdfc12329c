// SPDX-License-Identifier: Zlib
// Fuzz target: zavenc's asset paths on arbitrary bytes as an audio file.
//
// Input layout:
//   byte 0:    the output container: WAV, AIFF, CAF, W64, RF64, FLAC (modulo 6)
//   byte 1:    the output rate: the input's own, or 8000, 22050, 44100, 48000,
//              96000 Hz (modulo 6)
//   byte 2:    bit 0: --loop (the instrument's loop or the whole file); bit 1:
//              --gain -6 dB
//   the rest:  the file, handed to the chunk walk and open_input through a
//              memory file
//
// The file's metadata is read (bounded), its invalid positions dropped,
// rescaled to the output rate and fitted into the header budget; the block
// stream of the loop, rate and gain is encoded block by block as zavenc does
// and written with the metadata into an output in memory, which is read
// back, with the chunks that zavenc adds to WAV, RF64 and W64 itself read by
// its own reader too. Whatever the bytes: no crash, no hang, no leak, every cue name
// terminated within its field, every loop a non-empty range inside the
// output, and an output that libsndfile reads back with its frames.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "audio_input.h"
#include "block_source.h"
#include "fuzz_file.h"
#include "memory_file.h"
#include "metadata.h"
#include "metadata_bounds.h"
#include "riff_markers.h"

namespace {

void require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "fuzz_zavenc_assets: %s\n", what);
        std::abort();
    }
}

const int FORMATS[] = {SF_FORMAT_WAV, SF_FORMAT_AIFF, SF_FORMAT_CAF,
                       SF_FORMAT_W64, SF_FORMAT_RF64, SF_FORMAT_FLAC};
const int RATES[] = {0, 8000, 22050, 44100, 48000, 96000};

// The longest stream encoded: enough for a loop's pre-roll and a seam.
constexpr std::int64_t MAX_FRAMES = 1 << 15;

void check_positions(const FILE_METADATA& m, std::int64_t frames) {
    for (const SF_CUE_POINT& cue : m.cues) {
        require(strnlen(cue.name, sizeof cue.name) < sizeof cue.name, "a cue name unterminated");
        require(frames < 0 || cue.sample_offset < frames, "a cue past the output");
    }
    for (int i = 0; m.has_instrument && i < m.instrument.loop_count && i < 16; ++i) {
        const auto& loop = m.instrument.loops[i];
        require(loop.start < loop.end, "an inverted or empty loop");
        require(frames < 0 || loop.end <= frames, "a loop past the output");
    }
}

void encode_assets(AUDIO_INPUT& input, int format, int rate, bool loop) {
    FILE_METADATA metadata{};
    read_metadata(input.file, metadata);
    BYTE_SOURCE bytes{};
    if (regular_file_source(input.fd, bytes))
        read_riff_markers(bytes, metadata);
    const std::int64_t frames = input_frames(input);
    std::vector<std::string> notes;
    drop_invalid_positions(metadata, frames, notes);
    check_positions(metadata, frames);
    const int out_rate = rate > 0 ? rate : input.info.samplerate;
    const LOOP_RANGE range =
        choose_loop(nullptr, input.info.samplerate,
                    metadata.has_instrument ? &metadata.instrument : nullptr, frames);
    BLOCK_SOURCE source;
    std::string error;
    if (!open_block_source(source, &input, rate, loop ? &range : nullptr, error)) {
        require(!error.empty(), "a refused stream gave no message");
        return;
    }
    rescale_positions(metadata, input.info.samplerate, out_rate, source.frames);
    check_positions(metadata, source.frames);
    std::vector<std::string> left_out;
    fit_header_budget(format, metadata, left_out);

    MEMORY_FILE memory;
    std::string refused;
    SNDFILE* out = open_memory_output(memory, format | SF_FORMAT_PCM_16, out_rate, refused);
    if (out == nullptr) {
        close_block_source(source);
        return; // a rate the container refuses
    }
    std::vector<std::string> dropped;
    write_metadata(out, format | SF_FORMAT_PCM_16, metadata, dropped);
    MIX_STORAGE mix;
    init_mix_storage(mix, source.block);
    std::vector<std::int16_t> pcm(2 * static_cast<std::size_t>(source.block), 0);
    ENCODER_INSTANCE encoder;
    init_instance(encoder);
    std::int64_t written = 0;
    bool failed = false;
    for (bool preroll = false; written < MAX_FRAMES;) {
        const std::int32_t n = next_source_block(source, mix, preroll, error);
        if (n < 0)
            failed = true;
        if (n <= 0)
            break;
        require(n <= source.block, "a block beyond its capacity");
        encode_mix_block(encoder.context, mix_buffers(mix), n, pcm.data());
        if (!preroll) {
            sf_writef_short(out, pcm.data(), n);
            written += n;
        }
    }
    const std::int64_t planned = source.frames;
    close_block_source(source);
    sf_close(out);
    if (failed || written == 0)
        return;
    // an MPEG file's length is an estimate, which its decoder need not meet
    const bool estimated = (input.info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG;
    require(planned < 0 || estimated || written == planned || written >= MAX_FRAMES,
            "the stream gives other frames than it announced");
    // the chunks zavenc adds to a WAV, RF64 or W64 file itself
    BYTE_SOURCE finished = memory_file_source(memory);
    require(finish_riff_markers(finished, format | SF_FORMAT_PCM_16, metadata,
                                SOFTWARE_NAME{"zavenc", "zavenc"}, error),
            "the markers cannot be added to the finished output");
    memory.position = 0;
    SF_INFO back{};
    SNDFILE* file = sf_open_virtual(&MEMORY_FILE_IO, SFM_READ, &back, &memory);
    require(file != nullptr, "the output cannot be read back");
    require(back.frames == written && back.channels == 2 && back.samplerate == out_rate,
            "the output reads back with other frames, channels or rate");
    FILE_METADATA found{};
    read_metadata(file, found);
    BYTE_SOURCE back_bytes = memory_file_source(memory);
    read_riff_markers(back_bytes, found);
    check_positions(found, planned);
    sf_close(file);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4)
        return 0;
    const int format = FORMATS[data[0] % 6];
    const int rate = RATES[data[1] % 6];
    const bool loop = (data[2] & 1) != 0;
    const bool gain = (data[2] & 2) != 0;
    const int memory_file = memory_file_of("fuzz-assets", data + 3, size - 3);
    require(memory_file >= 0, "the memory file cannot be made");
    const std::string path = memory_file_path(memory_file);
    AUDIO_INPUT input;
    std::string error;
    if (open_input(path.c_str(), nullptr, input, error)) {
        if (gain)
            set_input_gain(input, 0.5);
        encode_assets(input, format, rate, loop);
    } else {
        require(!error.empty(), "a refused file gave no message");
    }
    close_input(input);
    close(memory_file);
    return 0;
}
