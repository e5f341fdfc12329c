// SPDX-License-Identifier: Zlib
#include "metadata_bounds.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "riff_markers.h"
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

std::size_t aiff_text_limit(int kind) {
    switch (kind) {
    case SF_STR_TITLE:
    case SF_STR_COMMENT:
        return 8189;
    case SF_STR_ARTIST:
        return 8190;
    case SF_STR_COPYRIGHT:
        return 8191;
    default:
        return 0;
    }
}

const char* header_limit_text(int format) {
    switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_W64:
        return "a W64 header that reads back holds at most 50 KiB";
    case SF_FORMAT_AIFF:
        return "an AIFF header holds at most 64 KiB, and a tag that reads back about 8 KiB";
    default:
        return "a header holds at most 64 KiB";
    }
}

namespace {

// A header's budget as metadata is fitted into it.
struct HEADER_SPACE {
    std::size_t used;
    std::size_t budget;
};

// Sets bytes of the budget aside, or returns false where they do not fit.
bool reserve(HEADER_SPACE& space, std::size_t bytes) {
    if (space.used + bytes > space.budget)
        return false;
    space.used += bytes;
    return true;
}

// The strings libsndfile writes into the header: each left out that an AIFF
// reader would not take back or that the budget has no room for.
void fit_strings(int type, FILE_METADATA& metadata, HEADER_SPACE& space,
                 std::vector<std::string>& left_out) {
    for (int kind = SF_STR_FIRST; kind <= SF_STR_LAST; ++kind) {
        std::string& text = metadata.strings[kind - SF_STR_FIRST];
        if (text.empty())
            continue;
        const std::size_t limit = type == SF_FORMAT_AIFF ? aiff_text_limit(kind) : 0;
        if (limit != 0 && text.size() > limit) {
            left_out.push_back(std::string(string_kind_name(kind)) + " (" +
                               std::to_string(text.size()) + " bytes; an AIFF reader takes " +
                               std::to_string(limit) + ")");
            text.clear();
        } else if (!reserve(space, text_bytes(text.size()))) {
            left_out.push_back(std::string(string_kind_name(kind)) + " (" +
                               std::to_string(text.size()) + " bytes)");
            text.clear();
        }
    }
}

// The cue markers, kept in order as far as the budget holds them (AIFF's
// labels cut to what its markers hold).
void fit_cues(int type, FILE_METADATA& metadata, HEADER_SPACE& space,
              std::vector<std::string>& left_out) {
    bool cut = false;
    std::size_t kept = 0;
    std::size_t cue_bytes = 0; // of the cues left out
    // RF64's cue chunk is zavenc's own, after the audio: no header holds it
    bool room = true;
    for (SF_CUE_POINT& cue : metadata.cues) {
        std::size_t name = strnlen(cue.name, sizeof cue.name);
        if (type == SF_FORMAT_AIFF && name > AIFF_MARKER_NAME_BYTES) {
            name = AIFF_MARKER_NAME_BYTES;
            cue.name[name] = '\0';
            cut = true;
        }
        const std::size_t bytes = 24 + text_bytes(name) + 4;
        room = room && (type == SF_FORMAT_RF64 || reserve(space, bytes));
        if (room)
            metadata.cues[kept++] = cue;
        else
            cue_bytes += bytes;
    }
    if (cut)
        left_out.push_back("the end of cue labels longer than " +
                           std::to_string(AIFF_MARKER_NAME_BYTES) + " bytes");
    if (kept < metadata.cues.size()) {
        left_out.push_back(std::to_string(metadata.cues.size() - kept) + " of " +
                           std::to_string(metadata.cues.size()) + " cue markers (" +
                           std::to_string(cue_bytes) + " bytes)");
        metadata.cues.resize(kept);
    }
}

// A W64 output's INFO tags and cue texts are zavenc's own chunks, which go
// before its audio too (the tags that libsndfile maps are the strings).
void fit_w64_chunks(FILE_METADATA& metadata, HEADER_SPACE& space,
                    std::vector<std::string>& left_out) {
    std::size_t tags = 0;
    std::size_t tag_bytes = 0;
    for (const INFO_TAG& tag : metadata.riff.info)
        if (info_tag_is_mapped(tag.id) || reserve(space, text_bytes(tag.text.size())))
            metadata.riff.info[tags++] = tag;
        else
            tag_bytes += text_bytes(tag.text.size());
    if (tags < metadata.riff.info.size()) {
        left_out.push_back(std::to_string(metadata.riff.info.size() - tags) + " of " +
                           std::to_string(metadata.riff.info.size()) + " INFO tags (" +
                           std::to_string(tag_bytes) + " bytes)");
        metadata.riff.info.resize(tags);
    }
    std::size_t texts = 0;
    std::size_t text_total = 0;
    for (const CUE_TEXT& t : metadata.riff.texts)
        if (reserve(space, text_bytes(t.text.size()) + 20))
            metadata.riff.texts[texts++] = t;
        else
            text_total += text_bytes(t.text.size()) + 20;
    if (texts < metadata.riff.texts.size()) {
        left_out.push_back(std::to_string(metadata.riff.texts.size() - texts) + " of " +
                           std::to_string(metadata.riff.texts.size()) +
                           " cue labels, notes and region texts (" + std::to_string(text_total) +
                           " bytes)");
        metadata.riff.texts.resize(texts);
    }
}

} // namespace

void fit_header_budget(int format, FILE_METADATA& metadata, std::vector<std::string>& left_out) {
    left_out.clear();
    const int type = format & SF_FORMAT_TYPEMASK;
    // the container's own chunks (format, audio, the LIST and cue headers)
    HEADER_SPACE space{512, type == SF_FORMAT_W64 ? W64_HEADER_BUDGET : HEADER_BUDGET};
    if (metadata.has_instrument && !reserve(space, sizeof(SF_INSTRUMENT) + 64)) {
        metadata.has_instrument = false;
        left_out.push_back("instrument chunk");
    }
    if (metadata.broadcast != nullptr &&
        !reserve(space, offsetof(BROADCAST_INFO, coding_history) +
                            metadata.broadcast->coding_history_size + 64)) {
        left_out.push_back("broadcast extension (bext, " +
                           std::to_string(metadata.broadcast->coding_history_size) +
                           " bytes of coding history)");
        metadata.broadcast.reset();
    }
    fit_strings(type, metadata, space, left_out);
    fit_cues(type, metadata, space, left_out);
    if (type == SF_FORMAT_W64)
        fit_w64_chunks(metadata, space, left_out);
}
