// SPDX-License-Identifier: Zlib
// Encoding a stream with the real plug-in module: the stand-in host zavhost
// loads the module under Wine and runs its post-mix entry over the stream.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct MODULE_RUN {
    std::string module;  // path of zavostrel.flt
    std::string zavhost; // path of zavhost.exe
    std::string wine;    // command that runs a Windows program, split at spaces
};

// Writes the interleaved seven-channel frames to a temporary file, runs
// "zavhost encode MODULE - -" with that file as input and reads the 16-bit
// stereo result. Returns false with a message naming the file or program and
// the problem; temporary files are removed either way.
//   run:    in
//   stream: in, 7 * frames samples
//   frames: in
//   output: out, 2 * frames samples on success
//   error:  out, set on failure
bool encode_with_module(const MODULE_RUN& run, const std::vector<std::int32_t>& stream,
                        std::int64_t frames, std::vector<std::int16_t>& output, std::string& error);
