// SPDX-License-Identifier: Zlib
// zavenc --info: what each input is and how it would be encoded, written to
// standard output, with nothing else written.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "audio_input.h"
#include "options.h"
#include "plan.h"

// What an input rate above the usual mix rates does to the encoder's filters:
// "the encoder's 80 Hz filters (at 44.1 kHz) sit at N Hz; --rate 48000 ...".
std::string high_rate_note(int rate);

// A JSON string of text, in ASCII: quote, backslash and every control
// character escaped, every other character beyond ASCII as \uXXXX (a
// surrogate pair above U+FFFF), and each byte that begins no valid UTF-8
// sequence as U+FFFD, so that whatever bytes a file holds make valid JSON.
std::string json_string(const std::string& text);

// The note that an input's layout is assumed, for a file of more than two
// channels that names none of them: "no channel map in the file; the WAV
// default order is assumed", the layout itself named after where it comes
// from when name_layout; empty where there is nothing to say.
std::string assumed_layout_note(const AUDIO_INPUT& input, bool name_layout);

// Describes each job's input: its container and sample format, rate, length,
// layout and where it comes from, which file channel feeds which encoder
// input, and any warning. An input that cannot be encoded is reported on
// stderr as an encoding run would report it.
// Returns the exit status: the highest of the inputs'.
int describe_inputs(const std::vector<std::unique_ptr<JOB>>& jobs, const OPTIONS& options);
