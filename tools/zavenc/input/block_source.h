// SPDX-License-Identifier: Zlib
// The stream of blocks that one job encodes: the input file's frames (or the
// built-in demo's), resampled to the mix rate where one is asked for, and
// with a loop's pre-roll (see loop_range.h) put in just before the loop's
// first frame, its blocks marked to be encoded and not written.
//
// Resampled, the loop is resampled as a circle (start_circle): the pre-roll
// and the loop that follows it are each one pass of the steady state of the
// loop played over and over, so that its end flows into its start as in play.
// The frames before the loop are those of the plain resampled stream, which
// runs on after the loop for what follows it.
//
// Resampling can share each round's channels among threads of the job's own
// (RATE_CREW) while the thread that reads the blocks reads the next one,
// with the same results as one thread resampling them all (rate_stage.h).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio_input.h"
#include "demo_mix.h"
#include "loop_range.h"
#include "rate_stage.h"

// The threads that resample channels of a round beside the reading thread
// (RATE_FANOUT), shared by the stream's stage and the pre-roll's, which take
// turns. The reading thread starts a round (under the lock: stage, busy,
// round) and waits until busy is 0; each thread takes part once per round,
// and sleeps between rounds.
struct RATE_CREW {
    RATE_STAGE* stage = nullptr; // the stage whose round runs
    bool spin = false; // the reading thread's wait polls before it sleeps (block_pipeline.h)
    std::atomic<std::uint64_t> round{0}; // rounds started
    std::atomic<int> busy{0};            // threads still in the current round
    std::atomic<bool> stopping{false};
    std::mutex lock;
    std::condition_variable started;  // a round started, or stopping
    std::condition_variable finished; // busy reached 0
    std::vector<std::thread> threads;
};

struct BLOCK_SOURCE {
    AUDIO_INPUT* input;  // null for the demo
    DEMO_MIX demo;       // the demo's stream
    DEMO_MIX demo_loop;  // the demo's pre-roll
    std::int32_t block;  // frames per block
    std::int64_t frames; // of the output stream (after resampling), -1 unknown
    bool resampled;
    RATE_STAGE rate;      // the stream, with resampled
    RATE_STAGE loop_rate; // the pre-roll, with resampled
    RATE_CREW crew;       // with resampled on more than one thread
    bool looped;
    LOOP_RANGE loop;        // in the input's frames
    LOOP_RANGE output_loop; // in the output's frames
    int phase;              // before the loop, in its pre-roll, after it
    std::int64_t position;  // output frames of the stream delivered
    std::int64_t resume_at; // the input frame the stream reads next, kept over the pre-roll
    std::int64_t clipped_before_preroll;
    std::int64_t preroll_passes; // over the loop (preroll_passes in loop_range.h)
    std::int64_t passes_left;    // of the pre-roll, this one included
    std::int64_t circle_left;    // frames of the circle's passes still to deliver
    std::int64_t stream_skip;    // frames of the stream to throw away (the loop it replaces)
    std::int64_t clipped_after_loop;
};

// Sets up the stream for input (or the demo when input is null).
//   source: out
//   input:  in/out, open, or nullptr
//   rate:    in, output frames per second, or 0 for the input's own rate
//   loop:    in, the loop to prepare (input frames), or nullptr for none
//   error:   out, when it returns false
//   threads: in, resampling's threads at most, the reading thread included
//   spin:    in, whether the reading thread's wait for a round polls before it sleeps
// source must stay where it is (not be copied) until close_block_source.
bool open_block_source(BLOCK_SOURCE& source, AUDIO_INPUT* input, int rate, const LOOP_RANGE* loop,
                       std::string& error, int threads = 1, bool spin = false);

// The next block into mix: returns its frames (0 at the end, -1 with error set
// on a failed read) and sets preroll for a block of the loop's pre-roll,
// which is encoded but not written.
std::int32_t next_source_block(BLOCK_SOURCE& source, MIX_STORAGE& mix, bool& preroll,
                               std::string& error);

void close_block_source(BLOCK_SOURCE& source);
