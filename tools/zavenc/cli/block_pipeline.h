// SPDX-License-Identifier: Zlib
// The threads of one job: a reading thread that fills each block a block
// ahead of the encoding, and a writing thread that writes each output block a
// block behind it (and may run the back half of its encoding), two blocks in
// flight each way.
//
// A hand-off between them costs a thread's wake-up when the thread waiting
// for it sleeps: tens of microseconds on the machines measured, against well
// under one spinning. With spin, each wait first polls for a bounded time
// (WAIT_SPIN) before it sleeps, which a single file on free cores gains by;
// where the jobs share the cores (a batch), spinning would take a core from
// another job, and every wait sleeps at once.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio_input.h"
#include "instance.h"
#include "mix_block.h"
#include "plan.h"
#include "safe_output.h"
#include "thread_wait.h"

// Reading a file ahead of its encoding: a thread of its own fills one block
// while the job's thread encodes and writes the other, so that decoding,
// routing and encoding overlap. Two blocks, used in turn.
struct BLOCK_READER {
    MIX_STORAGE blocks[2];
    std::int32_t frames[2] = {0, 0}; // what a filled block holds; < 0: read error
    std::string error[2];
    bool preroll[2] = {false, false}; // a block of a loop's pre-roll: encoded, not written
    std::atomic<bool> filled[2] = {false, false};
    std::atomic<bool> stopping{false}; // the job's thread wants no more blocks
    int next = 0;                      // the block the job's thread takes next
    bool spin = false;                 // waits poll before they sleep
    std::mutex lock;
    std::condition_variable changed;
    std::thread thread;
};

struct FILLED_BLOCK {
    std::int32_t frames; // 0: end of input; < 0: read error
    MIX_BUFFERS buffers;
    std::string error;
    bool preroll;
};

// Starts the reading thread. fill(mix, error, preroll) reads the next block
// into mix and returns its frames, 0 at the end or -1 with error set, and says
// whether the block belongs to a pre-roll; it is called on the reading thread
// only, in order, until it returns 0 or less.
template <typename FILL>
void start_reader(BLOCK_READER& r, std::int32_t block, bool spin, FILL fill) {
    for (MIX_STORAGE& m : r.blocks)
        init_mix_storage(m, block);
    r.spin = spin;
    r.thread = std::thread([&r, fill]() mutable {
        for (int i = 0;; i ^= 1) {
            {
                std::unique_lock<std::mutex> hold(r.lock);
                wait_until(hold, r.changed, r.spin, [&] { return !r.filled[i] || r.stopping; });
                if (r.stopping)
                    return;
            }
            std::string error;
            bool preroll = false;
            const std::int32_t n = fill(r.blocks[i], error, preroll);
            {
                const std::lock_guard<std::mutex> hold(r.lock);
                r.frames[i] = n;
                r.error[i] = error;
                r.preroll[i] = preroll;
                r.filled[i] = true;
            }
            r.changed.notify_all();
            if (n <= 0)
                return;
        }
    });
}

// Waits for the next block in order. Its buffers stay valid until
// release_block.
FILLED_BLOCK next_block(BLOCK_READER& r);

// Hands the block next_block returned back to the reading thread.
void release_block(BLOCK_READER& r);

// Stops the reading thread (wherever it is) and waits for it.
void stop_reader(BLOCK_READER& r);

// Writing an output behind its encoding: a thread of its own writes one
// block while the job's thread encodes the next, two buffers used in turn;
// or, where the cores are taken already, the job's thread writes each block
// itself when it hands it over. A threaded writer may also finish the
// encoding: given the instance, it runs the back half of each block it is
// handed (the job's thread having run the front half) and writes the result.
// With own_writer (one job on free cores), the back half and the writes run on
// two threads of their own, the back half's results handed to the writes in
// two more buffers, so that the writes leave the back half's thread.
struct BLOCK_WRITER {
    bool threaded;
    bool spin;                  // waits poll before they sleep
    ENCODER_CONTEXT* back_half; // the instance whose back half this thread runs, or nullptr
    bool own_writer;            // with back_half: the writes on a thread of their own
    BLOCK_KERNEL kernel;        // both halves run it
    std::vector<std::int16_t> pcm[2];
    std::vector<float> mixes[2], envelopes[2]; // with back_half: what the front half left
    std::int32_t frames[2] = {0, 0};
    bool discard[2] = {false, false}; // a pre-roll block: encoded, not written
    bool whole[2] = {false, false};   // with back_half: a block encoded whole, no back half to run
    // with own_writer: where a whole block's output is handed over (pcm[i]
    // may still be being written while the job's thread fills the next)
    std::vector<std::int16_t> whole_pcm[2];
    std::atomic<bool> full[2] = {false, false}; // handed to the writing thread, not yet written
    // with own_writer: the back half's results, handed to the thread that writes them
    std::int32_t encoded_frames[2] = {0, 0};
    bool encoded_discard[2] = {false, false};
    std::atomic<bool> encoded[2] = {false, false}; // in pcm, not yet written
    std::atomic<bool> back_done{false};            // with own_writer: the back half has no more
    std::atomic<bool> stopping{false};             // no more blocks come
    std::atomic<bool> failed{false}; // a write failed (error says why); nothing more is written
    std::int64_t full_scale = 0;     // output samples written at ±32767; read after stop_writer
    std::string error;
    int next = 0; // the buffer the job's thread fills next
    std::mutex lock;
    std::condition_variable changed;
    std::thread thread;
    std::thread write_thread; // with own_writer
};

// Prepares writing output, on a thread of its own when threaded: it appends
// the blocks handed to it in order, counting them in job.done, and output
// belongs to it until stop_writer. With back_half (threaded only) it also
// runs their back halves on that instance, which the job's thread then
// advances with encode_front_half only; with own_writer as well, the back halves
// and the writes run on two threads.
void start_writer(BLOCK_WRITER& w, OUTPUT_FILE& output, JOB& job, std::int32_t block, bool threaded,
                  bool spin, ENCODER_CONTEXT* back_half, bool own_writer = false);

// Waits until the next buffer is free, or a write has failed (false). The job
// encodes its next block into it: the whole encoding into pcm (2 * block
// samples), or with a back-half writer the front half into halfway (or, for
// a block handed over whole, its output into pcm).
struct WRITE_SLOT {
    std::int16_t* pcm;
    MIX_HALFWAY halfway;
};
bool free_slot(BLOCK_WRITER& w, WRITE_SLOT& slot);

// Hands the buffer free_slot returned, now holding frames frames, to the
// writing thread, or writes it; a discarded block is only encoded.
// With whole, a back-half writer takes the block's output from pcm as it is.
void hand_over(BLOCK_WRITER& w, std::int32_t frames, bool discard, OUTPUT_FILE& output, JOB& job,
               bool whole = false);

// With a back-half writer: waits until the back half of every block handed
// over has run, so that the instance's whole state may be read. False when a
// write has failed.
bool drain_back_halves(BLOCK_WRITER& w);

// Lets the writing thread write what it was handed and waits for it. Returns
// false with error set when a write failed.
bool stop_writer(BLOCK_WRITER& w, std::string& error);
