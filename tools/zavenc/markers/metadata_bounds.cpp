// SPDX-License-Identifier: Zlib
#include "metadata_bounds.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "terminal_text.h"

void drop_invalid_positions(FILE_METADATA& metadata, std::int64_t frames,
                            std::vector<std::string>& notes) {
    notes.clear();
    if (frames < 0)
        return;
    SF_INSTRUMENT& instrument = metadata.instrument;
    const int loops = std::clamp(instrument.loop_count, 0, 16);
    int kept = 0;
    for (int i = 0; metadata.has_instrument && i < loops; ++i) {
        const auto& loop = instrument.loops[i];
        const std::string which = "loop " + std::to_string(i + 1) + ", frames " +
                                  std::to_string(loop.start) + ":" + std::to_string(loop.end) + ",";
        if (loop.end <= loop.start)
            notes.push_back(which + " is inverted or empty; not copied");
        else if (loop.end > frames)
            notes.push_back(which + " ends past the audio (" + count_text(frames, "frame") +
                            "); not copied");
        else {
            // the cue id a WAV's smpl gives the loop goes with it
            if (i < metadata.riff.loops)
                metadata.riff.loop_cue_id[kept] = metadata.riff.loop_cue_id[i];
            instrument.loops[kept++] = loop;
        }
    }
    if (metadata.has_instrument && metadata.riff.loops > 0)
        metadata.riff.loops = std::min(metadata.riff.loops, kept);
    if (metadata.has_instrument)
        instrument.loop_count = kept;
    std::size_t cues = 0;
    for (const SF_CUE_POINT& cue : metadata.cues) {
        if (cue.sample_offset < frames)
            metadata.cues[cues++] = cue;
        else
            notes.push_back("cue marker at frame " + std::to_string(cue.sample_offset) +
                            " lies past the audio (" + count_text(frames, "frame") +
                            "); not copied");
    }
    metadata.cues.resize(cues);
}

namespace {

// Bytes of a text of length bytes in a chunk or marker: its chunk header,
// a terminator and padding.
std::size_t text_bytes(std::size_t length) {
    return 8 + length + 2;
}

} // namespace

void fit_header_budget(int format, FILE_METADATA& metadata, std::vector<std::string>& left_out) {
    left_out.clear();
    // the container's own chunks (format, audio, the LIST and cue headers)
    std::size_t used = 512;
    // bytes of the budget set aside, or false where they do not fit
    const auto reserve = [&](std::size_t bytes) {
        if (used + bytes > HEADER_BUDGET)
            return false;
        used += bytes;
        return true;
    };
    if (metadata.has_instrument && !reserve(sizeof(SF_INSTRUMENT) + 64)) {
        metadata.has_instrument = false;
        left_out.push_back("instrument chunk");
    }
    if (metadata.broadcast != nullptr && !reserve(offsetof(BROADCAST_INFO, coding_history) +
                                                  metadata.broadcast->coding_history_size + 64)) {
        left_out.push_back("broadcast extension (bext, " +
                           std::to_string(metadata.broadcast->coding_history_size) +
                           " bytes of coding history)");
        metadata.broadcast.reset();
    }
    for (int kind = SF_STR_FIRST; kind <= SF_STR_LAST; ++kind) {
        std::string& text = metadata.strings[kind - SF_STR_FIRST];
        if (!text.empty() && !reserve(text_bytes(text.size()))) {
            left_out.push_back(std::string(string_kind_name(kind)) + " (" +
                               std::to_string(text.size()) + " bytes)");
            text.clear();
        }
    }
    const bool aiff = (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_AIFF;
    bool cut = false;
    std::size_t cue_bytes = 0;
    for (SF_CUE_POINT& cue : metadata.cues) {
        std::size_t name = strnlen(cue.name, sizeof cue.name);
        if (aiff && name > AIFF_MARKER_NAME_BYTES) {
            name = AIFF_MARKER_NAME_BYTES;
            cue.name[name] = '\0';
            cut = true;
        }
        cue_bytes += 24 + text_bytes(name) + 4;
    }
    if (cut)
        left_out.push_back("the end of cue labels longer than " +
                           std::to_string(AIFF_MARKER_NAME_BYTES) + " bytes");
    if (!metadata.cues.empty() && !reserve(cue_bytes)) {
        left_out.push_back(std::to_string(metadata.cues.size()) + " cue markers (" +
                           std::to_string(cue_bytes) + " bytes)");
        metadata.cues.clear();
    }
}
