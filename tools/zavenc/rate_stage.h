// SPDX-License-Identifier: Zlib
// Resampling a file to the mix rate of the game before it is encoded: the
// encoder's filters are fixed fractions of the sample rate, so a preview sounds
// as the game will only at the game's own rate.
//
// libsoxr resamples every channel of the file, as doubles on the ±1.0 scale,
// at its very-high-quality setting (SOXR_VHQ: 28-bit precision, linear phase,
// single thread), pulling blocks from the file as it needs them. The result
// goes through the same gain, clip count and conversion as a float file's
// samples (route_block_double), so resampling a file with libsoxr at this
// setting and encoding the result gives the same bytes.
#pragma once

#include <soxr.h>

#include <cstdint>
#include <string>
#include <vector>

#include "audio_input.h"

struct RATE_STAGE {
    soxr_t resampler; // null when closed
    AUDIO_INPUT* input;
    int rate;                // of the output
    std::vector<double> in;  // one block read from the file, interleaved
    std::vector<double> out; // one block of resampled frames, interleaved
    std::string error;       // why reading the file failed
    bool failed;
    // With start_circle: the loop from loop_start to loop_end - 1 (input
    // frames), read over and over; next is the frame read next, skip the
    // output frames still to be thrown away before the loop's first.
    std::int64_t total;     // frames of the whole stream, -1 when not known (a pipe)
    std::int64_t delivered; // frames of it read so far
    bool circle;
    std::int64_t loop_start, loop_end, next, skip;
};

// Sets up resampling input from its own rate to rate.
//   stage: out
//   input: in/out, open; read through the stage from now on
//   rate:  in, frames per second of the output
//   error: out, when it returns false
bool open_rate_stage(RATE_STAGE& stage, AUDIO_INPUT& input, int rate, std::string& error);

// Forgets what the stage has seen, for a new pass over (a segment of) the
// input, which the caller selects.
void restart_rate_stage(RATE_STAGE& stage);

// Makes the stage resample a loop as a circle, from scratch: the resampler
// sees the loop's end before its start and its start after its end, as when
// the loop plays over and over, and the frames it then delivers are one pass
// of that steady state, from the loop's first frame on (it never ends: the
// caller takes as many as it needs). The loop's own passes give the
// resampler's context, from a whole number of the input rate's frames for
// each of the output rate's, so that the pass starts on the output's grid.
//   start, end: in, the loop's input frames, end > start
//   error:      out, when it returns false (a seek failed)
bool start_circle(RATE_STAGE& stage, std::int64_t start, std::int64_t end, std::string& error);

// Reads the next block of resampled frames, routed and scaled, into mix: up to
// count of them (at most input.block_frames), 0 once the input (or its
// selected segment) and the resampler's tail are used up, -1 with error set
// when a read fails.
std::int32_t read_resampled_block(RATE_STAGE& stage, MIX_STORAGE& mix, std::int32_t count,
                                  std::string& error);

// Frames the output will hold for frames of input: frames * rate / input rate,
// rounded to nearest (what libsoxr delivers for a whole stream).
std::int64_t resampled_frames(std::int64_t frames, int input_rate, int rate);

void close_rate_stage(RATE_STAGE& stage);
