// SPDX-License-Identifier: Zlib
// The end of writing an output: the finished temporary file is read back and
// checked before it gets its name, so that zavenc never puts in place a file
// that it cannot read (libsndfile's writers fail silently on some headers).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "metadata.h"
#include "riff_markers.h"
#include "safe_output.h"

// What a finished output is to hold.
struct EXPECTED_OUTPUT {
    int format;                      // SF_FORMAT_* container and encoding
    int rate;                        // frames per second
    const FILE_METADATA* metadata;   // what write_metadata was given, or nullptr
    std::vector<std::string> absent; // items of metadata the container leaves out
    const MARKER_FINISH* markers;    // the chunks zavenc adds itself (riff_markers.h), or nullptr
    int channels = 2;                // interleaved channels per frame
};

// Reads the finished temporary file open at held_fd (a writer's, open to
// read and write) back through libsndfile and compares it with what was
// written: container and encoding, the channels, the rate, frames frames, and
// every item of metadata that is not in absent.
//   error: out, the first difference, when it returns false
bool check_output_file(int held_fd, const EXPECTED_OUTPUT& expected, std::int64_t frames,
                       std::string& error);

// Completes out: finishes the stream (finish_output), checks a finished
// temporary file (check_output_file), and renames it into place
// (place_output). Any failure leaves a file that was at out.path before
// untouched and removes the temporary file; out.appeared tells a file that
// appeared at path meanwhile. A step that changes the finished file (a chunk
// that libsndfile does not write, appended through out.lock_fd or
// out.temp_path) goes between finishing and the check, so that the check reads
// the file as it will be put in place.
bool complete_output(OUTPUT_FILE& out, const EXPECTED_OUTPUT& expected, std::string& error);
