/*
 * Prints a report on each input to standard output without encoding it. For each job that is not a
 * demo, the input is opened, its format, length, channel routing and warnings are printed, then
 * its metadata, and it is closed again. The metadata step reads through the still open file, so
 * closing comes last. An input that cannot be opened is reported on standard error and the run
 * goes on to the next.
 */
#include "info.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "audio_input.h"
#include "console.h"
#include "loop_range.h"
#include "metadata.h"
#include "safe_output.h"

namespace {

// The mask picks which half of the format is looked up, container or sample type. The query
// concerns the library, not a file, hence the null handle.
std::string format_name(int format, int mask) {
    SF_FORMAT_INFO info{};
    info.format = format & mask;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) != 0 || info.name == nullptr)
        return "?";
    return info.name;
}

// Indexed like route.source, so the order here must stay that of the encoder's inputs.
const char* const INPUT_NAMES[STREAM_CHANNELS] = {"FL", "FR", "FC", "LFE", "BL", "BR", "BC"};

const char* loop_mode_name(int mode) {
    switch (mode) {
    case SF_LOOP_FORWARD:
        return "forward";
    case SF_LOOP_BACKWARD:
        return "backward";
    case SF_LOOP_ALTERNATING:
        return "alternating";
    default:
        return "no";
    }
}

// The file's loops, markers, bext and tags, the loop --loop would prepare, and
// what an output in the container of -t (WAV by default) would leave out.
void describe_metadata(const AUDIO_INPUT& input, const OPTIONS& options) {
    FILE_METADATA m{};
    read_metadata(input.file, m);
    // The count comes from the file, while libsndfile's loops array has 16 entries, so both limits
    // apply.
    for (int i = 0; m.has_instrument && i < m.instrument.loop_count && i < 16; ++i) {
        const auto& loop = m.instrument.loops[i];
        const std::string times =
            loop.count == 0 ? "endless" : std::to_string(loop.count) + " times";
        // The end is exclusive and is printed as the last frame played: start 0 and end 1000 give
        // "0 to 999".
        std::printf("  loop:     frames %u to %u, %s, %s (base note %d)\n", loop.start,
                    loop.end - 1, loop_mode_name(loop.mode), times.c_str(), m.instrument.basenote);
    }
    for (const SF_CUE_POINT& cue : m.cues)
        std::printf("  cue:      frame %u%s%s\n", cue.sample_offset, cue.name[0] != 0 ? ", " : "",
                    cue.name);
    // These fields have a fixed width and may fill it without a terminating zero, so the
    // precisions bound the read. The high word is widened before the shift: high 1 and low 0 give
    // 4294967296.
    if (m.broadcast != nullptr)
        std::printf("  bext:     \"%.256s\" from \"%.32s\", time reference %llu\n",
                    m.broadcast->description, m.broadcast->originator,
                    static_cast<unsigned long long>(m.broadcast->time_reference_high) << 32 |
                        m.broadcast->time_reference_low);
    // The colon joins the name before padding, so that it follows the word directly and the values
    // still line up.
    for (int kind = SF_STR_FIRST; kind <= SF_STR_LAST; ++kind)
        if (!m.strings[kind - SF_STR_FIRST].empty())
            std::printf("  %-9s \"%s\"\n", (std::string(string_kind_name(kind)) + ":").c_str(),
                        m.strings[kind - SF_STR_FIRST].c_str());
    const LOOP_RANGE loop =
        choose_loop(options.have_loop_range ? &options.loop_range : nullptr,
                    m.has_instrument ? &m.instrument : nullptr, input_frames(input));
    std::printf("  --loop:   frames %lld to %lld\n", static_cast<long long>(loop.start),
                static_cast<long long>(loop.end - 1));
    // The made-up name only supplies the .wav ending to fall back on. Where no format results, the
    // note is left out without a message.
    int format = 0;
    std::string ignored;
    if (!output_format("out.wav", options.type, format, ignored))
        return;
    std::vector<std::string> dropped;
    predict_dropped_metadata(format, input.info.samplerate, m, dropped);
    std::string list;
    for (const std::string& item : dropped)
        list += (list.empty() ? "" : ", ") + item;
    if (!list.empty())
        std::printf("  note:     a %s output leaves out the %s\n",
                    format_name(format, SF_FORMAT_TYPEMASK).c_str(), list.c_str());
}

void describe(const std::string& name, const AUDIO_INPUT& input, const OPTIONS& options) {
    const SF_INFO& info = input.info;
    std::printf("%s:\n", name.c_str());
    std::printf("  format:   %s, %s\n", format_name(info.format, SF_FORMAT_TYPEMASK).c_str(),
                format_name(info.format, SF_FORMAT_SUBMASK).c_str());
    std::printf("  rate:     %d Hz\n", info.samplerate);
    const std::int64_t frames = input_frames(input);
    // input_frames gives -1 for an unknown length. 96000 frames at 48000 Hz print as 2.000 s.
    if (frames >= 0)
        std::printf("  length:   %lld frames (%.3f s)\n", static_cast<long long>(frames),
                    static_cast<double>(frames) / info.samplerate);
    else
        std::printf("  length:   unknown (a stream)\n");
    const char* layout = layout_name(input.speakers);
    std::printf("  layout:   %s (%s), from %s\n", layout != nullptr ? layout : "no common name",
                speaker_list_text(input.speakers).c_str(), input.layout_source);
    for (int k = 0; k < STREAM_CHANNELS; ++k) {
        // Sources count from 0 and are printed from 1; a negative one means that no file channel
        // feeds this input.
        const int source = input.route.source[k];
        if (source >= 0)
            std::printf("  input %-3s <- channel %d (%s)\n", INPUT_NAMES[k], source + 1,
                        speaker_name(input.speakers[static_cast<std::size_t>(source)]));
        else
            std::printf("  input %-3s <- silence\n", INPUT_NAMES[k]);
    }
    for (std::size_t i = 0; i < input.speakers.size(); ++i)
        if (input.speakers[i] == SPEAKER_SKIP)
            std::printf("  warning:  channel %zu is left out\n", i + 1);
    if (input.layout_assumed && info.channels > 2)
        std::printf("  warning:  no channel map in the file; %s is assumed\n", input.layout_source);
    // The filters move in proportion to the rate: 96000 Hz gives 172.8, printed as 173 Hz.
    if (info.samplerate > 48000)
        std::printf(
            "  warning:  at %d Hz the encoder's 80 Hz filters (at 44.1 kHz) sit at %.0f Hz; "
            "--rate 48000 encodes at the game's mix rate\n",
            info.samplerate, 0.0018 * info.samplerate);
    if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG)
        std::printf("  warning:  the length of an MPEG file is an estimate\n");
    describe_metadata(input, options);
}

} // namespace

int describe_inputs(const std::vector<std::unique_ptr<JOB>>& jobs, const OPTIONS& options) {
    // One failed input sets the status for the whole run; later successes do not reset it.
    int status = EXIT_DONE;
    for (const auto& job : jobs) {
        if (job->demo)
            continue;
        AUDIO_INPUT input{};
        // Zero would be standard input's descriptor, so -1 marks that none is open yet.
        input.fd = -1;
        std::string problem;
        const std::string name = display_name(job->input, false);
        // On failure open_input has already closed what it opened, so this path does not call
        // close_input.
        if (!open_input(job->input.c_str(), options.have_speakers ? &options.speakers : nullptr,
                        input, problem, options.mix_input)) {
            report(name, problem);
            status = EXIT_INPUT;
            continue;
        }
        describe(name, input, options);
        close_input(input);
    }
    std::fflush(stdout);
    return status;
}
