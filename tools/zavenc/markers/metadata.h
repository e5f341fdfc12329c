// SPDX-License-Identifier: Zlib
// What a sound file says about its audio besides the samples, carried from an
// input to its encoding through libsndfile's own interfaces: the instrument
// and loop chunk (WAV "smpl", AIFF "INST" with its markers), cue markers with
// their labels, the broadcast extension ("bext") and the string tags.
//
// Every position (loop points, cue positions, the bext time reference) is a
// frame of the input. The encoding has as many frames as its input, so the
// positions carry over as they are; resampled to another rate they are
// scaled with it.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "metadata_records.h"

// The text of a fixed-size field that need not be terminated (the bext
// description, a cue name): at most size bytes, up to the first NUL.
std::string field_text(const char* field, std::size_t size);

// Reads everything above that file holds.
//   file:     in, open for reading
//   metadata: out
void read_metadata(SNDFILE* file, FILE_METADATA& metadata);

// Moves every position from a stream at from_rate to one at to_rate: each is
// multiplied by to_rate / from_rate and rounded to the nearest frame. A loop
// is moved as a range, its start and its length (at least one frame) scaled
// each, so that it never turns inverted; loops and cues stay inside the
// output's frames.
//   frames: in, of the output (at to_rate), or -1 when not known
void rescale_positions(FILE_METADATA& metadata, int from_rate, int to_rate, std::int64_t frames);

// Writes metadata into an output before its first frame (libsndfile writes
// the chunks with the header). What the container cannot hold is left out and
// named in dropped, one entry per kind of item ("loop points", "cue markers",
// "broadcast extension (bext)", "title", ...).
//   file:     in/out, open for writing, nothing written yet
//   format:   in, its SF_FORMAT_* container and encoding
//   metadata: in
//   dropped:  out, cleared first
void write_metadata(SNDFILE* file, int format, const FILE_METADATA& metadata,
                    std::vector<std::string>& dropped);

// Adds to dropped what of wanted the finished output does not hold (found, as
// read back from it): the containers' writers keep less than they accept.
//   wanted:  in, what write_metadata was given
//   found:   in, read_metadata of the finished output
//   dropped: in/out, each item named once
void check_written_metadata(const FILE_METADATA& wanted, const FILE_METADATA& found,
                            std::vector<std::string>& dropped);

// What write_metadata and the container's writer together leave out of
// metadata, found before any output exists: a short stereo file of the format
// is written and read back in memory.
//   format:  in, the output's SF_FORMAT_* container and encoding
//   rate:    in, its sample rate
//   dropped: out, cleared first, each item named once
void predict_dropped_metadata(int format, int rate, const FILE_METADATA& metadata,
                              std::vector<std::string>& dropped);

// The name of a string kind (SF_STR_TITLE: "title").
const char* string_kind_name(int kind);
