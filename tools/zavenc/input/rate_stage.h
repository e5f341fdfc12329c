// SPDX-License-Identifier: Zlib
// Resampling a file to the mix rate of the game before it is encoded: the
// encoder's filters are fixed fractions of the sample rate, so a preview sounds
// as the game will only at the game's own rate.
//
// libsoxr resamples each file channel that the route uses in an instance of
// its own (mono, as doubles on the ±1.0 scale, at its very-high-quality
// setting: SOXR_VHQ, 28-bit precision, linear phase), fed the file's blocks
// as the output needs them. libsoxr resamples the channels of one instance
// independently, so a mono instance gives each channel exactly what an
// instance of all the file's channels gives it; and since each channel has
// an instance of its own, the channels can be resampled on several threads
// at once (a round: see RATE_FANOUT) with the same results. The output goes
// through the same gain, clip count and conversion as a float file's samples
// (route_block_double), so resampling a file with libsoxr at this setting and
// encoding the result gives the same bytes.
#pragma once

#include <soxr.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "audio_input.h"

struct RATE_STAGE;

// Threads that share a stage's rounds: start(context, stage) sets them on the
// round, each taking channels with take_channels until none is left, while
// the stage's own thread reads the next block ahead and takes channels too;
// finish(context, stage) returns once they are done with it. Null start and
// finish: the stage's thread resamples every channel itself.
struct RATE_FANOUT {
    void (*start)(void* context, RATE_STAGE& stage);
    void (*finish)(void* context, RATE_STAGE& stage);
    void* context;
};

struct RATE_STAGE {
    AUDIO_INPUT* input;
    int rate;                       // of the output
    std::vector<int> channels;      // the file channels resampled, those the route uses
    std::vector<soxr_t> resamplers; // one mono instance each; empty when closed
    RATE_FANOUT fanout;
    // Blocks read from the file, interleaved: in[current] the one being
    // resampled, the other one read ahead (with a fanout, during a round).
    // 16-bit PCM is read as stored (in_short) and brought onto the ±1.0
    // scale as it is unpacked, as libsndfile's double read does.
    bool shorts;
    std::vector<double> in[2];
    std::vector<std::int16_t> in_short[2];
    int blocks; // 2 with a fanout, else 1
    int current;
    std::int32_t ahead;            // frames read ahead, 0 at the end, -1 failed (ahead_error), NONE
    std::string ahead_error;       //
    std::vector<double> in_planes; // in[current]'s frames, a block per channel in turn
    std::int32_t pending;          // frames of in_planes from pending_at on not yet resampled
    std::int32_t pending_at;       //
    bool unpacked;                 // in_planes holds in[current] (else the next round unpacks it)
    bool ended;                    // the input is used up: silence, or flush, from now on
    std::int32_t chunk;            // input frames a round takes at most
    std::size_t out_size;          // frames a plane of out_planes holds
    std::vector<double> out_planes; // per channel, resampled frames not yet delivered:
    std::size_t out_at, out_have;   // out_have of them from out_at on
    // One round, for each channel: its out_have frames move from compact_from
    // to the plane's start (when compact_from is not 0); round_in frames of
    // its in_plane from pending_at (none with round_flush: the input ended)
    // are resampled into up to round_out frames from round_at; took and gave
    // say how many.
    std::size_t round_in, round_out, round_at;
    std::size_t compact_from;
    bool round_flush;
    std::atomic<std::size_t> next_channel; // the channel the round hands out next
    std::vector<std::size_t> took, gave;   // per channel
    std::vector<const char*> failure;      // per channel: libsoxr's error, or null
    std::string error;                     // why reading the file failed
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
//   rate:   in, frames per second of the output
//   fanout: in, the threads that share its rounds, or nulls for none
//   error:  out, when it returns false
bool open_rate_stage(RATE_STAGE& stage, AUDIO_INPUT& input, int rate, const RATE_FANOUT& fanout,
                     std::string& error);

// The channels resampled for input's route: each file channel it takes, once.
std::vector<int> routed_channels(const AUDIO_INPUT& input);

// Resamples channels of the stage's current round, one after the other as
// they are handed out, until none is left (see RATE_FANOUT).
void take_channels(RATE_STAGE& stage);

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
