#include "info.h"

#include <cstdio>
#include <string>

#include "audio_input.h"
#include "console.h"

namespace {

std::string format_name(int format, int mask) {
    SF_FORMAT_INFO info{};
    info.format = format & mask;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) != 0 || info.name == nullptr)
        return "?";
    return info.name;
}

const char* const INPUT_NAMES[STREAM_CHANNELS] = {"FL", "FR", "FC", "LFE", "BL", "BR", "BC"};

void describe(const std::string& name, const AUDIO_INPUT& input) {
    const SF_INFO& info = input.info;
    std::printf("%s:\n", name.c_str());
    std::printf("  format:   %s, %s\n", format_name(info.format, SF_FORMAT_TYPEMASK).c_str(),
                format_name(info.format, SF_FORMAT_SUBMASK).c_str());
    std::printf("  rate:     %d Hz\n", info.samplerate);
    const std::int64_t frames = input_frames(input);
    if (frames >= 0)
        std::printf("  length:   %lld frames (%.3f s)\n", static_cast<long long>(frames),
                    static_cast<double>(frames) / info.samplerate);
    else
        std::printf("  length:   unknown (a stream)\n");
    const char* layout = layout_name(input.speakers);
    std::printf("  layout:   %s (%s), from %s\n", layout != nullptr ? layout : "no common name",
                speaker_list_text(input.speakers).c_str(), input.layout_source);
    for (int k = 0; k < STREAM_CHANNELS; ++k) {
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
    if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG)
        std::printf("  warning:  the length of an MPEG file is an estimate\n");
    // Items the file carries beside the audio are listed here.
}

} // namespace

int describe_inputs(const std::vector<std::unique_ptr<JOB>>& jobs, const OPTIONS& options) {
    int status = EXIT_DONE;
    for (const auto& job : jobs) {
        if (job->demo)
            continue;
        AUDIO_INPUT input{};
        input.fd = -1;
        std::string problem;
        const std::string name = display_name(job->input, false);
        if (!open_input(job->input.c_str(), options.have_speakers ? &options.speakers : nullptr,
                        input, problem)) {
            report(name, problem);
            status = EXIT_INPUT;
            continue;
        }
        describe(name, input);
        close_input(input);
    }
    std::fflush(stdout);
    return status;
}
