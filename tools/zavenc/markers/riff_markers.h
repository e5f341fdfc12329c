// SPDX-License-Identifier: Zlib
// The markers of a WAV, RF64 or W64 file that libsndfile does not carry from
// an input to an output, read and written by zavenc itself: the associated
// data list (LIST "adtl": each cue's label, note and region text, "ltxt" with
// its length in frames and its purpose), the INFO tags that libsndfile does not
// map (IKEY, IPRT, ITCH, ISBJ, ...), and the cue point that each smpl loop
// names.
//
// Reading is a bounded walk of the file's top-level chunks (chunk_reader.h):
// every size must lie within its parent and the file, a list is read a
// sub-chunk at a time, MARKER_LIST_BYTES of it in all (a sub-chunk past that
// is left out and named in RIFF_MARKERS::unread), and every text is bounded
// by its subchunk.
//
// Writing finishes an output that libsndfile has completed: it patches what
// libsndfile wrote in place (each smpl loop's cue id, the coding-history line
// that libsndfile adds to bext, which then names zavenc; libsndfile's own LIST
// INFO becomes a JUNK chunk of the same size) and appends after the audio
// what the container's writer left out: bext, cue and smpl where libsndfile
// wrote none (RF64 has no cue or smpl from it, W64 nothing), one LIST INFO with
// every tag, and the LIST adtl. Then it sets the container's size fields (the
// RIFF size; for RF64 the one in ds64; for W64 the 64-bit one).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "byte_source.h"
#include "metadata_records.h"

struct FILE_METADATA;

inline constexpr std::uint64_t MARKER_LIST_BYTES = 1 << 20;

// A BYTE_SOURCE (byte_source.h) on a file in memory (memory_file.h), which
// grows as it is written.
struct MEMORY_FILE;
BYTE_SOURCE memory_file_source(MEMORY_FILE& memory);

// Reads what is described above from a RIFF, RF64 or W64 file into
// metadata.riff (cleared first); any other file, or one whose chunks do not
// fit, gives none. What libsndfile did not read into metadata of such a file
// (it reads no cue, smpl or bext chunk of RF64 and W64, nor W64's strings) is
// filled in from the chunks.
//   file:     in
//   metadata: in/out, as read_metadata left it
void read_riff_markers(const BYTE_SOURCE& file, FILE_METADATA& metadata);

// The text that an output's software tag (INFO ISFT) and coding-history line
// (bext "T=") give.
struct SOFTWARE_NAME {
    std::string tag;     // "zavenc 1.2.0 (libsndfile-1.2.0)"
    std::string history; // "zavenc-1.2.0"
};

// Finishes an output as described above, when its container is WAV, RF64 or
// W64 (else it does nothing and returns true).
//   file:     in/out, complete as libsndfile wrote it; its size grows
//   format:   in, the SF_FORMAT_* of the output
//   metadata: in, what the output is to hold (positions in its frames), with
//             the input's RIFF_MARKERS
//   software: in
//   error:    out, when it returns false (a failed read or write)
bool finish_riff_markers(BYTE_SOURCE& file, int format, const FILE_METADATA& metadata,
                         const SOFTWARE_NAME& software, std::string& error);

// Whether an INFO tag's id is one that libsndfile maps to a string kind
// (INAM: the title), which finish_riff_markers writes from the string.
bool info_tag_is_mapped(const char id[4]);

// Whether finish_riff_markers writes item (a name that write_metadata gives
// in dropped) into an output of format.
bool riff_markers_hold(int format, const std::string& item);

// Adds to dropped what finish_riff_markers would have added to an output of
// format that is written directly (into a pipe), where it does not run.
void name_unfinished_markers(int format, const FILE_METADATA& metadata,
                             std::vector<std::string>& dropped);

// Moves the ltxt lengths from from_rate to to_rate, as rescale_positions moves
// the cue points.
void rescale_cue_texts(RIFF_MARKERS& markers, int from_rate, int to_rate);

// What an output's finishing step (in complete_output) needs: the output's
// format, what it is to hold, and the software's name.
struct MARKER_FINISH {
    int format;
    const FILE_METADATA* metadata;
    SOFTWARE_NAME software;
};

// finish_riff_markers on the file that fd is (opened again for reading and
// writing), synced to the disk; a file that is not a regular one is left as
// it is.
bool finish_markers_on_fd(int fd, const MARKER_FINISH* finish, std::string& error);
