// SPDX-License-Identifier: Zlib
// Fuzz target: zavenc's input path on arbitrary bytes as an audio file.
//
// Input layout:
//   byte 0:    speaker choice. Below 0xC0: the file's own channel map or the
//              default layout, as zavenc without --channels. From 0xC0: a
//              --channels list of (byte 0 & 7) + 1 speakers follows, one byte
//              each (taken modulo the speakers there are, "-" included)
//   the rest:  the file, handed to open_input through a memory file
//
// The file is opened, checked and mapped by open_input and read to its end by
// read_input_block, each block encoded by encode_mix_block, exactly as zavenc
// does. Whatever the bytes, this must end in a clean error or a clean encode:
// no crash, no hang (libFuzzer's -timeout), no leaked memory (LeakSanitizer)
// and no leaked descriptor. Blocks never exceed their capacity, the frame
// count only grows, and every output sample lies within -32767..32767.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio_input.h"
#include "fuzz_file.h"

namespace {

void require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "fuzz_zavenc_input: %s\n", what);
        std::abort();
    }
}

// The lowest descriptor number not in use: it moves up when one leaks.
int lowest_free_descriptor() {
    const int fd = dup(STDERR_FILENO);
    require(fd >= 0, "dup failed");
    close(fd);
    return fd;
}

// Reads the whole input as zavenc does, checking each block.
void encode_all(AUDIO_INPUT& input) {
    MIX_STORAGE mix;
    init_mix_storage(mix, input.block_frames);
    ENCODER_INSTANCE encoder;
    init_instance(encoder);
    std::vector<std::int16_t> out(2 * static_cast<std::size_t>(input.block_frames));
    std::string error;
    for (;;) {
        const std::int64_t before = input.frames_read;
        const std::int32_t n = read_input_block(input, mix, error);
        if (n < 0) {
            require(!error.empty(), "a failed read gave no message");
            return;
        }
        if (n == 0)
            return;
        require(n <= input.block_frames, "a block beyond its capacity");
        require(input.frames_read == before + n, "frames read do not add up");
        encode_mix_block(encoder.context, mix_buffers(mix), n, out.data());
        for (std::int32_t i = 0; i < 2 * n; ++i)
            require(out[i] >= -32767 && out[i] <= 32767, "output sample outside -32767..32767");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    std::size_t at = 1;
    std::vector<SPEAKER> forced;
    const bool have_forced = data[0] >= 0xC0;
    if (have_forced) {
        const std::size_t count = (data[0] & 7) + 1;
        if (size < at + count)
            return 0;
        for (std::size_t k = 0; k < count; ++k)
            forced.push_back(static_cast<SPEAKER>(data[at + k] % (SPEAKER_SKIP + 1)));
        at += count;
    }

    const int free_before = lowest_free_descriptor();
    const int memory_file = memory_file_of("fuzz-input", data + at, size - at);
    require(memory_file >= 0, "the memory file cannot be made");
    const std::string path = memory_file_path(memory_file);

    AUDIO_INPUT input;
    std::string error;
    if (open_input(path.c_str(), have_forced ? &forced : nullptr, input, error)) {
        require(input.block_frames >= 1 && input.info.channels >= 1, "opened without frames");
        encode_all(input);
    } else {
        require(!error.empty(), "a refused file gave no message");
    }
    close_input(input);
    require(input.file == nullptr && input.fd < 0, "input not closed");
    close(memory_file);
    require(lowest_free_descriptor() == free_before, "a descriptor leaked");
    return 0;
}
