// SPDX-License-Identifier: Zlib
// The threads of one job: a reading thread that fills each block a block
// ahead of the encoding, and a writing thread that writes each output block a
// block behind it (and may run the back half of its encoding, or a third
// thread and it the later two of its three stages), two blocks in flight
// each way.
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

// How long a wait polls before it sleeps: longer than a block's encoding
// (16384 frames, about 200 µs a half), so that in the steady state no wait
// sleeps; bounded, so that a stage held up by a slow disk or a pipe does not
// keep a core busy. Measured on the 120 s file: 60 µs gained 5 percent of the
// run's time, 250 µs 10, 1000 µs 14.
inline constexpr std::chrono::microseconds WAIT_SPIN{1000};

// One pause of a spinning wait.
inline void relax_cpu() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

// Polls ready() for up to WAIT_SPIN; true when it came true.
template <typename READY> bool spin_until(READY ready) {
    const auto until = std::chrono::steady_clock::now() + WAIT_SPIN;
    for (unsigned n = 1;; ++n) {
        if (ready())
            return true;
        relax_cpu();
        if (n % 32 == 0 && std::chrono::steady_clock::now() >= until)
            return false;
    }
}

// Waits under hold until ready(); with spin, polls ready() without the lock
// first, for up to WAIT_SPIN. ready() may only read atomics (it runs without
// the lock) and must be made true under the lock, with changed notified.
template <typename READY>
void wait_until(std::unique_lock<std::mutex>& hold, std::condition_variable& changed, bool spin,
                READY ready) {
    if (spin && !ready()) {
        hold.unlock();
        spin_until(ready);
        hold.lock();
    }
    changed.wait(hold, ready);
}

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
// With staged (one job on free cores), the encoding runs in its three stages
// (encode_stage) instead, one block apart: the filter stage on the job's
// thread, the split stage on a thread of its own, and the output stage on
// the writing thread, which then writes the block; each hand-off has two
// buffers, used in turn.
struct BLOCK_WRITER {
    bool threaded;
    bool spin;                  // waits poll before they sleep
    ENCODER_CONTEXT* back_half; // the instance whose later stages this writer runs, or nullptr
    bool staged;                // with back_half: in three stages rather than two halves
    BLOCK_KERNEL kernel;        // every part runs it
    std::vector<std::int16_t> pcm[2];
    std::vector<float> mixes[2], envelopes[2]; // with back_half: what the front half (or the
                                               // split stage, into mixes) left
    std::vector<float> filtered[2];            // with staged: what the filter stage left
    std::int32_t frames[2] = {0, 0};
    bool discard[2] = {false, false};           // a pre-roll block: encoded, not written
    std::atomic<bool> full[2] = {false, false}; // handed over by the job's thread, not yet taken
    // with staged: the split stage's results, handed to the writing thread
    std::int32_t split_frames[2] = {0, 0};
    bool split_discard[2] = {false, false};
    std::atomic<bool> split[2] = {false, false}; // in mixes and envelopes, not yet taken
    std::atomic<bool> split_done{false};         // the split stage has no more
    std::atomic<bool> stopping{false};           // no more blocks come
    std::atomic<bool> failed{false}; // a write failed (error says why); nothing more is written
    std::int64_t full_scale = 0;     // output samples written at ±32767; read after stop_writer
    std::string error;
    int next = 0; // the buffer the job's thread fills next
    std::mutex lock;
    std::condition_variable changed;
    std::thread thread;
    std::thread split_thread; // with staged
};

// Prepares writing output, on a thread of its own when threaded: it appends
// the blocks handed to it in order, counting them in job.done, and output
// belongs to it until stop_writer. With back_half (threaded only) it also
// runs the later parts of their encoding on that instance, the back half or
// with staged the split and output stages, and the job's thread advances it
// with encode_job_part only.
void start_writer(BLOCK_WRITER& w, OUTPUT_FILE& output, JOB& job, std::int32_t block, bool threaded,
                  bool spin, ENCODER_CONTEXT* back_half, bool staged = false);

// Waits until the next buffer is free, or a write has failed (false); the
// job then encodes its next block into the slot with encode_job_part.
struct WRITE_SLOT {
    std::int16_t* pcm;
    MIX_HALFWAY halfway;
    MIX_STAGES stages;
};
bool free_slot(BLOCK_WRITER& w, WRITE_SLOT& slot);

// The job's part of encoding frames frames of buffers into slot: the whole
// encoding, the front half, or the filter stage, as the writer runs the rest.
void encode_job_part(BLOCK_WRITER& w, ENCODER_CONTEXT& context, const MIX_BUFFERS& buffers,
                     std::int32_t frames, const WRITE_SLOT& slot);

// Hands the buffer free_slot returned, now holding frames frames, to the
// writing thread, or writes it; a discarded block is only encoded.
void hand_over(BLOCK_WRITER& w, std::int32_t frames, bool discard, OUTPUT_FILE& output, JOB& job);

// Lets the writing thread write what it was handed and waits for it. Returns
// false with error set when a write failed.
bool stop_writer(BLOCK_WRITER& w, std::string& error);
