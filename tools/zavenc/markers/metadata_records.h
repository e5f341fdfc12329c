// SPDX-License-Identifier: Zlib
// The plain records of what a sound file says about its audio besides the
// samples (metadata.h reads and writes them through libsndfile, riff_markers.h
// what libsndfile does not carry), and the names of the string kinds.
#pragma once

#include <sndfile.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The bext chunk with room for a long coding history.
inline constexpr int CODING_HISTORY_BYTES = 16384;
typedef SF_BROADCAST_INFO_VAR(CODING_HISTORY_BYTES) BROADCAST_INFO;

// The longest string tag taken from a file; a longer one is cut there (and
// does not fit any output's header, see metadata_bounds.h).
inline constexpr std::size_t MAX_TAG_BYTES = 1 << 20;

// One entry of the associated data list.
struct CUE_TEXT {
    char kind[4];         // "labl", "note" or "ltxt"
    std::uint32_t cue_id; // the cue point it belongs to
    // ltxt only
    std::uint32_t length; // frames from the cue point
    char purpose[4];      // "rgn " and the like
    std::uint16_t country, language, dialect, code_page;
    std::string text;
};

struct INFO_TAG {
    char id[4];
    std::string text;
};

struct RIFF_MARKERS {
    std::vector<CUE_TEXT> texts;   // in the file's order
    std::vector<INFO_TAG> info;    // every INFO tag, in the file's order
    std::uint32_t loop_cue_id[16]; // the cue id each smpl loop names
    int loops;                     // loops read from smpl (at most 16)
    // the sub-chunks of a LIST left unread, past the MARKER_LIST_BYTES that
    // zavenc reads of one ("'note' of 1200000 bytes")
    std::vector<std::string> unread;
};

inline constexpr int STRING_KINDS = SF_STR_LAST - SF_STR_FIRST + 1;

struct FILE_METADATA {
    bool has_instrument;
    SF_INSTRUMENT instrument;
    std::vector<SF_CUE_POINT> cues;
    std::unique_ptr<BROADCAST_INFO> broadcast; // null when the file has none
    // by SF_STR_* kind, at index kind - SF_STR_FIRST; empty when absent
    std::string strings[STRING_KINDS];
    // what of a WAV, RF64 or W64 input libsndfile does not carry (read by
    // read_riff_markers, not read_metadata)
    RIFF_MARKERS riff;
};

// The name of a string kind (SF_STR_TITLE: "title").
inline const char* string_kind_name(int kind) {
    switch (kind) {
    case SF_STR_TITLE:
        return "title";
    case SF_STR_COPYRIGHT:
        return "copyright";
    case SF_STR_SOFTWARE:
        return "software";
    case SF_STR_ARTIST:
        return "artist";
    case SF_STR_COMMENT:
        return "comment";
    case SF_STR_DATE:
        return "date";
    case SF_STR_ALBUM:
        return "album";
    case SF_STR_LICENSE:
        return "license";
    case SF_STR_TRACKNUMBER:
        return "track number";
    case SF_STR_GENRE:
        return "genre";
    default:
        return "tag";
    }
}
