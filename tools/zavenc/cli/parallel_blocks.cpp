// SPDX-License-Identifier: Zlib
// One long file on several cores (parallel_blocks.h).
#include "parallel_blocks.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "encoder_state.h"
#include "offline_encoder.h"

namespace {

constexpr std::int64_t NO_END = std::numeric_limits<std::int64_t>::max();

// Waits a little: a yield while the wait is young, then short sleeps. The
// waits here are for a block a thread is about to finish, so they are short.
void wait_a_little(int& spins) {
    if (spins++ < 64)
        std::this_thread::yield();
    else
        std::this_thread::sleep_for(std::chrono::microseconds(20));
}

// The blocks read, block b in slots[b % slots.size()] once held says so.
// held and end are stored with release order after what they publish.
struct RING {
    std::vector<MIX_STORAGE> slots;
    // each slot's memory is allocated and touched for the first time by
    // whichever thread comes to it first: a reading thread, or a
    // speculating thread that has nothing to encode yet, so that the page
    // faults of a fresh ring leave the reading threads' path
    std::unique_ptr<std::atomic<int>[]> prepared;      // 0: not yet, 1: under way, 2: ready
    std::unique_ptr<std::atomic<std::int64_t>[]> held; // the block each slot holds, or -1
    std::int32_t block = 0;
    std::vector<std::int32_t> frames;
    std::atomic<std::int64_t> end{NO_END};    // blocks in the stream, once known
    std::atomic<bool> read_failed{false};     // the read of block end failed (error says why)
    std::atomic<bool> stopping{false};        // the true encoder has finished, or failed
    std::atomic<std::int64_t> true_next{0};   // the block the true encoder reads next
    std::atomic<std::int64_t> chunks_done{0}; // chunks the true encoder has finished
    std::mutex error_lock;
    std::string error; // of the failed read of block end
};

// One speculating thread's instance and what it keeps of its current chunk:
// its state before each block and after the last, and its output.
struct SPECULATION {
    ENCODER_INSTANCE instance;
    std::vector<ENCODER_STATE> states; // chunk_blocks + 1
    std::vector<std::int16_t> out;     // chunk_blocks blocks
    std::vector<std::int32_t> out_frames;
    std::vector<std::int16_t> scratch;   // the warm-up's output, thrown away
    std::atomic<std::int64_t> chunk{-1}; // the chunk states and out belong to
    std::atomic<std::int32_t> ready{0};  // states of it written
    std::atomic<std::int64_t> need{0};   // the oldest block it may still read
    std::thread thread;
};

// Whether block b is in the ring, waiting for it; false when the stream ends
// before it or the encoding stops.
bool wait_block(const RING& r, std::int64_t b) {
    const std::atomic<std::int64_t>& held =
        r.held[static_cast<std::size_t>(b % static_cast<std::int64_t>(r.slots.size()))];
    for (int spins = 0;; wait_a_little(spins)) {
        if (held.load(std::memory_order_acquire) == b)
            return true;
        if (r.end.load(std::memory_order_acquire) <= b || r.stopping.load())
            return held.load(std::memory_order_acquire) == b;
    }
}

// Ends the stream before block b (the first that failed to read, with
// error, or the first after its end).
void end_before(RING& r, std::int64_t b, const std::string* error) {
    const std::lock_guard<std::mutex> hold(r.error_lock);
    if (b >= r.end.load())
        return;
    if (error != nullptr)
        r.error = *error;
    r.read_failed.store(error != nullptr, std::memory_order_release);
    r.end.store(b, std::memory_order_release);
}

// The oldest block any reader of the ring may still read.
std::int64_t oldest_needed(const RING& r, const std::vector<SPECULATION>& speculated) {
    std::int64_t low = r.true_next.load(std::memory_order_acquire);
    for (const SPECULATION& s : speculated)
        low = std::min(low, s.need.load(std::memory_order_acquire));
    return low;
}

// Allocates slot i unless another thread does or did; with wait, returns
// only once it is ready.
void prepare_slot(RING& r, std::size_t i, bool wait) {
    int expected = 0;
    if (r.prepared[i].compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
        init_mix_storage(r.slots[i], r.block);
        r.prepared[i].store(2, std::memory_order_release);
        return;
    }
    for (int spins = 0; wait && r.prepared[i].load(std::memory_order_acquire) != 2;
         wait_a_little(spins)) {
    }
}

// Speculating thread t's share of the ring's first use, the later slots
// first (the reading thread comes to the earlier ones itself).
void prepare_share(RING& r, int t, int threads) {
    for (std::size_t i = r.slots.size() - 1 - static_cast<std::size_t>(t); i >= 2;
         i -= static_cast<std::size_t>(threads)) {
        prepare_slot(r, i, false);
        if (i < static_cast<std::size_t>(threads) + 2)
            break;
    }
}

// Reading thread k of readers: blocks k, k + readers, ... of the stream,
// each as far ahead as the slowest of the ring's readers allows. With one
// reading thread, the source's blocks in turn; with more, each has a handle
// of its own on the file (inputs[k]) and reads its blocks as segments of it.
void read_blocks(RING& r, const std::vector<SPECULATION>& speculated, BLOCK_SOURCE& source,
                 AUDIO_INPUT* const* inputs, int readers, int k) {
    const auto size = static_cast<std::int64_t>(r.slots.size());
    const std::int64_t block = r.block;
    for (std::int64_t b = k;; b += readers) {
        for (int spins = 0; b >= oldest_needed(r, speculated) + size; wait_a_little(spins))
            if (r.stopping.load())
                return;
        if (r.stopping.load() || b >= r.end.load(std::memory_order_acquire))
            return;
        const auto i = static_cast<std::size_t>(b % size);
        if (b < size)
            prepare_slot(r, i, true);
        std::string error;
        std::int32_t n;
        if (readers == 1) {
            bool preroll = false;
            n = next_source_block(source, r.slots[i], preroll, error);
        } else {
            AUDIO_INPUT& input = *inputs[k];
            const std::int64_t first = b * block;
            const std::int64_t last = std::min(first + block, source.frames);
            n = select_segment(input, first, last, error)
                    ? read_input_block(input, r.slots[i], error)
                    : -1;
            if (n >= 0 && n != last - first) {
                error = "is truncated: it ends before the frames its header announces";
                n = -1;
            }
        }
        if (n <= 0) {
            end_before(r, b, n < 0 ? &error : nullptr);
            return;
        }
        r.frames[i] = n;
        r.held[i].store(b, std::memory_order_release);
    }
}

MIX_BUFFERS ring_block(const RING& r, std::int64_t b, std::int32_t& frames) {
    const auto i = static_cast<std::size_t>(b % static_cast<std::int64_t>(r.slots.size()));
    frames = r.frames[i];
    return mix_buffers(r.slots[i]);
}

// Speculating thread t: chunks 1 + t, 1 + t + threads, ... until the stream
// ends or the encoding stops. What it publishes as needed never exceeds the
// start of its next chunk's warm-up, which may lie before the end of its
// current chunk (warm-ups longer than threads chunks).
void speculate_chunks(RING& r, SPECULATION& s, const ENCODER_CONTEXT& model,
                      const PARALLEL_SETTINGS& p, int t, std::int32_t block) {
    const std::int64_t c = p.chunk_blocks;
    prepare_share(r, t, p.threads);
    const auto warmup_start = [&](std::int64_t j) {
        return std::max<std::int64_t>(0, j * c - p.warmup_blocks);
    };
    for (std::int64_t j = 1 + t;; j += p.threads) {
        const std::int64_t first = j * c;
        const std::int64_t later = warmup_start(j + p.threads);
        const auto passed = [&](std::int64_t b) {
            s.need.store(std::min(b + 1, later), std::memory_order_release);
        };
        init_speculation(s.instance, model);
        std::int32_t n = 0;
        for (std::int64_t b = warmup_start(j); b < first; ++b) {
            if (!wait_block(r, b))
                return;
            const MIX_BUFFERS in = ring_block(r, b, n);
            encode_mix_block(s.instance.context, in, n, s.scratch.data());
            passed(b);
        }
        // the chunk this thread kept before is finished with
        for (int spins = 0; j - p.threads >= 1 &&
                            r.chunks_done.load(std::memory_order_acquire) < j - p.threads + 1;
             wait_a_little(spins))
            if (r.stopping.load())
                return;
        s.ready.store(0, std::memory_order_release);
        s.chunk.store(j, std::memory_order_release);
        capture_state(s.instance.context, s.states[0]);
        s.ready.store(1, std::memory_order_release);
        for (std::int64_t m = 0; m < c; ++m) {
            if (!wait_block(r, first + m))
                return;
            const MIX_BUFFERS in = ring_block(r, first + m, n);
            encode_mix_block(s.instance.context, in, n,
                             s.out.data() + 2 * static_cast<std::size_t>(block) * m);
            s.out_frames[static_cast<std::size_t>(m)] = n;
            capture_state(s.instance.context, s.states[static_cast<std::size_t>(m + 1)]);
            passed(first + m);
            s.ready.store(static_cast<std::int32_t>(m + 2), std::memory_order_release);
        }
    }
}

// A speculating thread, which needs no block once it is done.
void speculate(RING& r, SPECULATION& s, const ENCODER_CONTEXT& model, const PARALLEL_SETTINGS& p,
               int t, std::int32_t block) {
    speculate_chunks(r, s, model, p, t, block);
    s.need.store(NO_END, std::memory_order_release);
}

// The true encoder through the stream; false on a failed read.
bool verify(RING& r, std::vector<SPECULATION>& speculated, ENCODER_CONTEXT& context,
            BLOCK_WRITER& writer, OUTPUT_FILE& output, JOB& job, const PARALLEL_SETTINGS& p,
            std::int32_t block, PARALLEL_REPORT& report) {
    const std::int64_t c = p.chunk_blocks;
    for (std::int64_t j = 0;; ++j) {
        SPECULATION* s =
            j >= 1 ? &speculated[static_cast<std::size_t>((j - 1) % p.threads)] : nullptr;
        bool merged = false;
        std::int64_t m = 0;
        for (; m < c; ++m) {
            const std::int64_t b = j * c + m;
            if (!wait_block(r, b)) {
                if (merged) // the state after the last block written
                    restore_state(s->states[static_cast<std::size_t>(m)], context);
                return !r.read_failed.load(std::memory_order_acquire);
            }
            if (m == 0 && s != nullptr)
                ++report.chunks;
            // compared only where the speculation is there already: never waited for
            if (s != nullptr && !merged && s->chunk.load(std::memory_order_acquire) == j &&
                s->ready.load(std::memory_order_acquire) > m) {
                ENCODER_STATE now;
                capture_state(context, now);
                merged = same_state(now, s->states[static_cast<std::size_t>(m)]);
                report.merged_chunks += merged ? 1 : 0;
            }
            WRITE_SLOT slot;
            if (!free_slot(writer, slot))
                return true; // stop_writer says why
            std::int32_t n = 0;
            if (merged) {
                for (int spins = 0; s->ready.load(std::memory_order_acquire) <= m + 1;
                     wait_a_little(spins)) {
                }
                n = s->out_frames[static_cast<std::size_t>(m)];
                std::memcpy(slot.pcm, s->out.data() + 2 * static_cast<std::size_t>(block) * m,
                            2 * sizeof(std::int16_t) * static_cast<std::size_t>(n));
            } else {
                const MIX_BUFFERS in = ring_block(r, b, n);
                encode_mix_block(context, in, n, slot.pcm);
                ++report.true_blocks;
            }
            hand_over(writer, n, false, output, job);
            r.true_next.store(b + 1, std::memory_order_release);
        }
        if (merged)
            restore_state(s->states[static_cast<std::size_t>(c)], context);
        r.chunks_done.store(j + 1, std::memory_order_release);
    }
}

} // namespace

bool encode_parallel(BLOCK_SOURCE& source, ENCODER_CONTEXT& context, BLOCK_WRITER& writer,
                     OUTPUT_FILE& output, JOB& job, const PARALLEL_SETTINGS& settings,
                     AUDIO_INPUT* const* inputs, int readers, std::string& read_error,
                     PARALLEL_REPORT* report) {
    PARALLEL_SETTINGS p = settings;
    readers = std::max(1, readers);
    p.threads = std::max(1, p.threads);
    p.chunk_blocks = std::max(1, p.chunk_blocks);
    p.warmup_blocks = std::max(0, p.warmup_blocks);
    const std::int32_t block = source.block;
    // everything allocated before the first block is read, but for the
    // ring's slots (RING)
    RING r;
    r.slots.resize(static_cast<std::size_t>(p.threads) * static_cast<std::size_t>(p.chunk_blocks) +
                   static_cast<std::size_t>(p.warmup_blocks) + 2);
    r.frames.assign(r.slots.size(), 0);
    r.prepared = std::make_unique<std::atomic<int>[]>(r.slots.size());
    r.held = std::make_unique<std::atomic<std::int64_t>[]>(r.slots.size());
    for (std::size_t i = 0; i < r.slots.size(); ++i)
        r.held[i].store(-1);
    r.block = block;
    if (readers > 1) // read in segments: the length is the header's
        r.end.store((source.frames + block - 1) / block);
    std::vector<SPECULATION> speculated(static_cast<std::size_t>(p.threads));
    for (int t = 0; t < p.threads; ++t) {
        SPECULATION& s = speculated[static_cast<std::size_t>(t)];
        s.states.resize(static_cast<std::size_t>(p.chunk_blocks) + 1);
        s.out.resize(2 * static_cast<std::size_t>(block) *
                     static_cast<std::size_t>(p.chunk_blocks));
        s.out_frames.assign(static_cast<std::size_t>(p.chunk_blocks), 0);
        s.scratch.resize(2 * static_cast<std::size_t>(block));
        s.need.store(std::max<std::int64_t>(0, static_cast<std::int64_t>(1 + t) * p.chunk_blocks -
                                                   p.warmup_blocks));
    }
    // the speculations' settings and tables, read by their threads while the
    // true encoder runs on
    ENCODER_INSTANCE model;
    init_speculation(model, context);
    std::vector<std::thread> reading;
    for (int k = 0; k < readers; ++k)
        reading.emplace_back([&, k] { read_blocks(r, speculated, source, inputs, readers, k); });
    for (int t = 0; t < p.threads; ++t)
        speculated[static_cast<std::size_t>(t)].thread = std::thread([&, t] {
            speculate(r, speculated[static_cast<std::size_t>(t)], model.context, p, t, block);
        });
    PARALLEL_REPORT done{};
    const bool read = verify(r, speculated, context, writer, output, job, p, block, done);
    r.stopping.store(true);
    for (std::thread& t : reading)
        t.join();
    for (SPECULATION& s : speculated)
        s.thread.join();
    if (!read)
        read_error = r.error;
    if (report != nullptr)
        *report = done;
    return read;
}
