// SPDX-License-Identifier: Zlib
// What of a file's metadata zavenc carries into an output, beyond what the
// output's container can hold (metadata.h): positions that name frames the
// audio has, and no more than the writer's header can take.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "metadata.h"

// Removes the loops that are inverted or empty (their end not after their
// start) or end past the audio, and the cues that lie past it: they name
// frames the file does not have, and copied as they are they would name
// frames of no output either.
//   metadata: in/out
//   frames:   in, of the input, or -1 when not known (nothing is removed)
//   notes:    out, cleared first, one line per item removed ("loop 2, frames
//             5000 to 3999, is inverted; not copied")
void drop_invalid_positions(FILE_METADATA& metadata, std::int64_t frames,
                            std::vector<std::string>& notes);

// The most header that zavenc hands a writer: libsndfile builds a file's
// header in a buffer that stops growing at 64 KiB and then writes a cut
// chunk and no audio chunk, silently; this leaves room for the container's
// own chunks.
inline constexpr std::size_t HEADER_BUDGET = 60 * 1024;

// The longest cue label libsndfile's AIFF writer keeps readable: a marker
// name of 254 bytes or more makes a file that no reader opens.
inline constexpr std::size_t AIFF_MARKER_NAME_BYTES = 253;

// The most header before the audio of a W64 output: libsndfile's W64 reader
// steps over the chunks before the audio through its header buffer, which
// grows to no more than 100 KiB; a step past it of more than 50 KiB loses the
// reader its 8-byte alignment, and it finds no audio.
inline constexpr std::size_t W64_HEADER_BUDGET = 50 * 1024;

// The longest text of a string tag (SF_STR_*) that libsndfile's AIFF reader
// takes, 0 for no limit of its own: it refuses the whole file for a longer
// one (its buffer holds 8 KiB: a title or comment of 8,189 bytes, an artist
// of 8,190, a copyright of 8,191).
std::size_t aiff_text_limit(int kind);

// Why fit_header_budget leaves items out of an output of the SF_FORMAT_*
// container format: "a header holds at most 64 KiB", say.
const char* header_limit_text(int format);

// Leaves out of metadata what the output's container cannot hold or read
// back: what would take its header past HEADER_BUDGET (W64_HEADER_BUDGET for
// W64), in this order of keeping: the instrument chunk, the bext chunk, each
// string tag, the cue markers (as many as fit, in their order; RF64's, which
// zavenc writes after the audio, all); an AIFF tag longer than its reader
// takes; cuts cue labels an AIFF writer cannot take. The sizes are those of
// the largest encoding any container gives the item.
//   format:   in, the output's SF_FORMAT_* container
//   metadata: in/out
//   left_out: out, cleared first, one entry per item ("title (70000 bytes)",
//             "2500 of 3000 cue markers (60000 bytes)")
void fit_header_budget(int format, FILE_METADATA& metadata, std::vector<std::string>& left_out);
