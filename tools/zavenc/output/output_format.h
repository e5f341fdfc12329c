// SPDX-License-Identifier: Zlib
// Which container an output is written in, and whether it can take the
// output: the name's extension or -t, a pipe's limits, the container's rates.
#pragma once

#include <string>

// The libsndfile format for an output: the container that type names, or
// else the one path's extension names (.wav, .w64, .rf64, .aif/.aiff, .caf,
// .flac, .au, .raw, ...), holding 16-bit PCM; WAV for standard output ("-"),
// a device or a pipe without an extension. Raw output is little-endian.
//   path:   in, the output name
//   type:   in, the -t name, or empty
//   format: out, SF_FORMAT_* major | SF_FORMAT_PCM_16
//   error:  out, when no known container is named or it cannot hold 16-bit
//           PCM stereo
bool output_format(const std::string& path, const std::string& type, int& format,
                   std::string& error);

// Whether a container's stream is complete without a rewrite of its start,
// so that it can go into a pipe (see pipe_sink.h).
//   major: in, SF_FORMAT_* container
bool stream_takes(int major);

// Whether the container's writer takes 16-bit stereo at rate (FLAC, for one,
// stops at 655350 Hz): a short file is written in memory. Checked before the
// first frame is encoded, since some writers refuse only at their first
// frame.
//   error: out, the writer's reason when it returns false
bool format_takes_rate(int format, int rate, std::string& error);

// The file name in path, after its last slash.
std::string base_of(const std::string& path);
