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

#include <xmmintrin.h>

#include "encoder_state.h"
#include "offline_encoder.h"
#include "silence_skip.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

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

// The ring's memory: one allocation for every slot, left untouched until a
// slot is prepared. On Linux it is mapped with transparent huge pages asked
// for, so that its first touch takes a fault per 2 MiB rather than per 4 KiB:
// with 4 KiB pages the faults of a fresh ring of tens of megabytes cost the
// readers several milliseconds.
struct RING_MEMORY {
    void* base = nullptr;
    std::size_t bytes = 0;
    bool mapped = false;
};

void allocate_ring(RING_MEMORY& m, std::size_t bytes) {
    m.bytes = bytes;
#if defined(__linux__)
    constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;
    m.bytes = (m.bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
    void* p = mmap(nullptr, m.bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p != MAP_FAILED) {
        madvise(p, m.bytes, MADV_HUGEPAGE); // advice only: small pages still work
        m.base = p;
        m.mapped = true;
        return;
    }
#endif
    m.base = new std::int32_t[(bytes + sizeof(std::int32_t) - 1) / sizeof(std::int32_t)];
}

void free_ring(RING_MEMORY& m) {
#if defined(__linux__)
    if (m.mapped) {
        munmap(m.base, m.bytes);
        return;
    }
#endif
    delete[] static_cast<std::int32_t*>(m.base);
}

// The blocks read, block b in slot b % slots once held says so. held and
// end are stored with release order after what they publish.
//
// A slot holds a block either routed (the four mix buffers, 28 bytes a
// frame) or, for 16-bit PCM read in segments, as the file stores it (2 bytes
// a sample: 14 bytes a frame of a 6.1 file), routed by each thread that
// encodes it into a block of its own. The ring is most of the chunked path's
// memory, and the routing, a fraction of the encoding's time, is then spread
// over the encoding threads rather than done once on the reading threads.
struct RING {
    RING_MEMORY memory; // slots * slot_bytes
    std::size_t slots = 0;
    std::size_t slot_bytes = 0;
    const CHANNEL_ROUTE* raw_route = nullptr; // the slots hold 16-bit frames as stored
    // each slot's memory is touched for the first time by whichever thread
    // comes to it first: a reading thread, or a speculating thread that has
    // nothing to encode yet, so that the page faults of a fresh ring leave
    // the reading threads' path
    std::unique_ptr<std::atomic<int>[]> prepared;      // 0: not yet, 1: under way, 2: ready
    std::unique_ptr<std::atomic<std::int64_t>[]> held; // the block each slot holds, or -1
    std::int32_t block = 0;
    std::vector<std::int32_t> frames;
    std::atomic<std::int64_t> end{NO_END};    // blocks in the stream, once known
    std::atomic<bool> read_failed{false};     // the read of block end failed (error says why)
    std::atomic<bool> stopping{false};        // the true encoder has finished, or failed
    std::atomic<std::int64_t> true_next{0};   // the block the true encoder reads next
    std::atomic<std::int64_t> chunks_done{0}; // chunks the true encoder has finished
    std::atomic<std::int64_t> misses{0};      // the latest chunks in a row that did not merge
    // In a ring of frames, the blocks just ahead of the true encoder routed
    // for it by a thread of their own (route_ahead), so that a stream that
    // does not merge (a tone) is not routed on the true encoder's path:
    // block b in ahead[b % AHEAD] once ahead_held says so.
    MIX_STORAGE ahead[2];
    std::atomic<std::int64_t> ahead_held[2] = {-1, -1};
    // the oldest block route_ahead may read (from 0 where it runs), or NO_END;
    // it only grows, so that a block it is about to read is never reused
    std::atomic<std::int64_t> ahead_need{NO_END};
    std::mutex error_lock;
    std::string error; // of the failed read of block end
};

unsigned char* slot_bytes(const RING& r, std::size_t i) {
    return static_cast<unsigned char*>(r.memory.base) + i * r.slot_bytes;
}

// Slot i's four buffers, one block each, side by side (a routed ring).
MIX_PLANES slot_planes(const RING& r, std::size_t i) {
    const auto block = static_cast<std::size_t>(r.block);
    auto* p = reinterpret_cast<std::int32_t*>(slot_bytes(r, i));
    return {p, p + 2 * block, p + 4 * block, p + 6 * block};
}

// Slot i's interleaved 16-bit frames (a ring of frames as stored).
std::int16_t* slot_frames(const RING& r, std::size_t i) {
    return reinterpret_cast<std::int16_t*>(slot_bytes(r, i));
}

// One speculating thread's instance and what it keeps of its current chunk:
// its state before each block and after the last, and its output.
struct SPECULATION {
    ENCODER_INSTANCE instance;
    std::vector<ENCODER_STATE> states; // chunk_blocks + 1
    std::vector<std::int16_t> out;     // chunk_blocks blocks
    std::vector<std::int32_t> out_frames;
    std::vector<std::int16_t> scratch;   // the warm-up's output, thrown away
    MIX_STORAGE routed;                  // a piece of a block, from a ring of frames
    std::atomic<std::int64_t> chunk{-1}; // the chunk states and out belong to
    std::atomic<std::int32_t> ready{0};  // states of it written
    std::atomic<std::int64_t> need{0};   // the oldest block it may still read
    std::atomic<std::int64_t> next{0};   // the block it encodes next (warm-up or chunk)
    std::thread thread;
};

// Whether block b is in the ring, waiting for it; false when the stream ends
// before it or the encoding stops.
bool wait_block(const RING& r, std::int64_t b) {
    const std::atomic<std::int64_t>& held =
        r.held[static_cast<std::size_t>(b % static_cast<std::int64_t>(r.slots))];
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
    std::int64_t low = std::min(r.true_next.load(std::memory_order_acquire),
                                r.ahead_need.load(std::memory_order_acquire));
    for (const SPECULATION& s : speculated)
        low = std::min(low, s.need.load(std::memory_order_acquire));
    return low;
}

// Touches slot i first unless another thread does or did; with wait,
// returns only once it is ready.
void prepare_slot(RING& r, std::size_t i, bool wait) {
    int expected = 0;
    if (r.prepared[i].compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
        std::memset(slot_bytes(r, i), 0, r.slot_bytes);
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
    for (std::size_t i = r.slots - 1 - static_cast<std::size_t>(t); i >= 2;
         i -= static_cast<std::size_t>(threads)) {
        prepare_slot(r, i, false);
        if (i < static_cast<std::size_t>(threads) + 2)
            break;
    }
}

// n frames of a block into a slot's buffers.
void copy_block(const MIX_STORAGE& from, const MIX_PLANES& to, std::int32_t n) {
    const auto pairs = 2 * static_cast<std::size_t>(n) * sizeof(std::int32_t);
    std::memcpy(to.front, from.front.data(), pairs);
    std::memcpy(to.center_lfe, from.center_lfe.data(), pairs);
    std::memcpy(to.back, from.back.data(), pairs);
    std::memcpy(to.back_center, from.back_center.data(), pairs / 2);
}

// Reading thread k of readers: blocks k, k + readers, ... of the stream,
// each as far ahead as the slowest of the ring's readers allows. With one
// reading thread, the source's blocks in turn; with more, each has a handle
// of its own on the file (inputs[k]) and reads its blocks as segments of it.
void read_blocks(RING& r, const std::vector<SPECULATION>& speculated, BLOCK_SOURCE& source,
                 AUDIO_INPUT* const* inputs, int readers, int k) {
    const auto size = static_cast<std::int64_t>(r.slots);
    // one reading thread reads through the source (any container), into a
    // block of its own that is copied into the slot
    MIX_STORAGE own;
    if (readers == 1)
        init_mix_storage(own, r.block);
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
        if (r.raw_route != nullptr) {
            AUDIO_INPUT& input = *inputs[k];
            const std::int64_t first = b * block;
            const std::int64_t last = std::min(first + block, source.frames);
            n = select_segment(input, first, last, error)
                    ? read_input_shorts(input, slot_frames(r, i),
                                        static_cast<std::int32_t>(last - first), error)
                    : -1;
            if (n >= 0 && n != last - first) {
                error = "is truncated: it ends before the frames its header announces";
                n = -1;
            }
        } else if (readers == 1) {
            bool preroll = false;
            n = next_source_block(source, own, preroll, error);
            if (n > 0)
                copy_block(own, slot_planes(r, i), n);
        } else {
            AUDIO_INPUT& input = *inputs[k];
            const std::int64_t first = b * block;
            const std::int64_t last = std::min(first + block, source.frames);
            n = select_segment(input, first, last, error)
                    ? read_input_block(input, slot_planes(r, i), error)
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

constexpr std::int64_t AHEAD = 2;

// Routes the blocks of a ring of frames just ahead of the true encoder, each
// into ahead[b % AHEAD] once the true encoder is past the block it held, and
// on from the true encoder's block where it has gone ahead (through blocks
// taken from a speculation). The true encoder reads a slot only once
// ahead_held names its block, and routes a block itself where it does not.
void route_ahead(RING& r) {
    for (std::int64_t b = 0;;) {
        int spins = 0;
        for (;; wait_a_little(spins)) {
            if (r.stopping.load() || b >= r.end.load(std::memory_order_acquire)) {
                r.ahead_need.store(NO_END, std::memory_order_release);
                return;
            }
            const std::int64_t now = r.true_next.load(std::memory_order_acquire);
            b = std::max(b, now);
            if (b >= now + AHEAD)
                continue;
            // the readers keep the block while it is needed
            r.ahead_need.store(b, std::memory_order_seq_cst);
            const auto i = static_cast<std::size_t>(b % static_cast<std::int64_t>(r.slots));
            if (r.held[i].load(std::memory_order_acquire) == b)
                break;
        }
        const auto i = static_cast<std::size_t>(b % static_cast<std::int64_t>(r.slots));
        const auto k = static_cast<std::size_t>(b % AHEAD);
        route_block_16(slot_frames(r, i), *r.raw_route, r.frames[i], mix_planes(r.ahead[k]));
        r.ahead_held[k].store(b, std::memory_order_release);
        ++b;
    }
}

// Frames a thread routes from a ring of frames and encodes (or runs the
// front half on) at a time: the piece's four buffers (112 KiB) stay in the
// core's cache between the routing and the encoding, and the thread's buffer
// is a quarter of a block's. Encoding a block in pieces gives the same bytes
// and state as encoding it whole, and so does its front half.
constexpr std::int32_t ROUTED_PIECE = 4096;

// Asks for the next piece's frames (those of count frames from frames) to be
// brought into the core's cache while the piece before is encoded: the ring
// was written by another core, and the routing otherwise waits for each line.
void prefetch_piece(const std::int16_t* frames, std::size_t channels, std::int32_t count) {
    const char* p = reinterpret_cast<const char*>(frames);
    const std::size_t bytes = channels * static_cast<std::size_t>(count) * sizeof(std::int16_t);
    for (std::size_t at = 0; at < bytes; at += 64)
        _mm_prefetch(p + at, _MM_HINT_T1);
}

// Encodes block b of the ring into out (n frames, set), through own (a piece
// at a time) where the ring holds frames as stored.
void encode_ring_block(const RING& r, std::int64_t b, ENCODER_CONTEXT& context, std::int16_t* out,
                       MIX_STORAGE& own, std::int32_t& n) {
    const auto i = static_cast<std::size_t>(b % static_cast<std::int64_t>(r.slots));
    n = r.frames[i];
    if (r.raw_route == nullptr) {
        const MIX_PLANES p = slot_planes(r, i);
        encode_mix_block(context, {p.front, p.center_lfe, p.back, p.back_center}, n, out);
        return;
    }
    const std::int16_t* frames = slot_frames(r, i);
    const auto channels = static_cast<std::size_t>(r.raw_route->file_channels);
    for (std::int32_t at = 0; at < n; at += own.capacity) {
        const std::int32_t count = std::min(own.capacity, n - at);
        route_block_16(frames + channels * static_cast<std::size_t>(at), *r.raw_route, count,
                       mix_planes(own));
        if (at + count < n)
            prefetch_piece(frames + channels * static_cast<std::size_t>(at + count), channels,
                           std::min(own.capacity, n - at - count));
        encode_mix_block(context, mix_buffers(own), count, out + 2 * static_cast<std::size_t>(at));
    }
}

// Whether chunk j is speculated. Where the latest two chunks did not merge
// (a tone, a long silence) the speculations only take cores and memory
// bandwidth from the true encoder's halves, so only one chunk in threads is
// speculated, as a probe, until one merges again.
bool worth_speculating(const RING& r, std::int64_t j, int threads) {
    return r.misses.load(std::memory_order_acquire) < 2 || j % threads == 0;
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
            s.next.store(b + 1, std::memory_order_release);
        };
        if (!worth_speculating(r, j, p.threads)) {
            // left to the true encoder: nothing to wait for, nothing needed
            // before the next chunk's warm-up, and no need to run ahead of it
            s.next.store(-1, std::memory_order_release);
            s.need.store(later, std::memory_order_release);
            for (int spins = 0; r.true_next.load(std::memory_order_acquire) < first;
                 wait_a_little(spins))
                if (r.stopping.load() || r.end.load(std::memory_order_acquire) <= first)
                    return;
            continue;
        }
        init_speculation(s.instance, model);
        s.next.store(warmup_start(j), std::memory_order_release);
        std::int32_t n = 0;
        for (std::int64_t b = warmup_start(j); b < first; ++b) {
            if (!wait_block(r, b))
                return;
            encode_ring_block(r, b, s.instance.context, s.scratch.data(), s.routed, n);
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
            encode_ring_block(r, first + m, s.instance.context,
                              s.out.data() + 2 * static_cast<std::size_t>(block) * m, s.routed, n);
            s.out_frames[static_cast<std::size_t>(m)] = n;
            capture_state(s.instance.context, s.states[static_cast<std::size_t>(m + 1)]);
            passed(first + m);
            s.ready.store(static_cast<std::int32_t>(m + 2), std::memory_order_release);
        }
    }
}

// A speculating thread, which needs no block once it is done.
// Its buffers are allocated (and their pages touched) on its own thread, off
// the true encoder's path; the true encoder reads them only once the
// speculation's ready says so.
void speculate(RING& r, SPECULATION& s, const ENCODER_CONTEXT& model, const PARALLEL_SETTINGS& p,
               int t, std::int32_t block) {
    s.states.resize(static_cast<std::size_t>(p.chunk_blocks) + 1);
    s.out.resize(2 * static_cast<std::size_t>(block) * static_cast<std::size_t>(p.chunk_blocks));
    s.out_frames.assign(static_cast<std::size_t>(p.chunk_blocks), 0);
    s.scratch.resize(2 * static_cast<std::size_t>(block));
    if (r.raw_route != nullptr)
        init_mix_storage(s.routed, std::min(block, ROUTED_PIECE));
    speculate_chunks(r, s, model, p, t, block);
    s.need.store(NO_END, std::memory_order_release);
}

// Whether the speculation of chunk j has its state before the chunk's block m,
// waiting for it while it is close behind. Both encode at one speed, so a
// true encoder that goes on alone past a speculation just behind it stays
// ahead of it to the chunk's end, and re-encodes the chunk where the states
// would have met at once: it waits while the speculation is in chunk j's
// warm-up or the chunk itself, and fewer blocks from the one it needs than
// half of what the chunk has left. A speculation further behind, or still on
// an earlier chunk, is not waited for (a tone, which never merges, costs no
// more than half a chunk's wait per chunk where the speculation lags).
bool speculation_at(const SPECULATION& s, std::int64_t j, std::int64_t m, std::int64_t c,
                    std::int64_t warmup) {
    const std::int64_t b = j * c + m;
    const std::int64_t start = std::max<std::int64_t>(0, j * c - warmup);
    for (int spins = 0;; wait_a_little(spins)) {
        if (s.chunk.load(std::memory_order_acquire) == j &&
            s.ready.load(std::memory_order_acquire) > m)
            return true;
        const std::int64_t at = s.next.load(std::memory_order_acquire);
        if (at < start || at > b || 2 * (b - at) > c - m)
            return false;
    }
}

// Whether block b looks like one frame held (digital silence above all):
// its first frame at four more places. Such a block is encoded whole, where
// the silence skip runs through it (the halves have none), once the back
// halves before it are done; a wrong guess costs that wait, not a byte.
bool held_frame(const RING& r, std::int64_t b) {
    const auto i = static_cast<std::size_t>(b % static_cast<std::int64_t>(r.slots));
    const std::int32_t n = r.frames[i];
    if (n < 4 * SILENCE_MIN_RUN)
        return false;
    for (const std::int32_t at : {n / 4, n / 2, n - n / 4, n - 1}) {
        if (r.raw_route != nullptr) {
            const auto channels = static_cast<std::size_t>(r.raw_route->file_channels);
            const std::int16_t* f = slot_frames(r, i);
            if (!std::equal(f, f + channels, f + channels * static_cast<std::size_t>(at)))
                return false;
        } else {
            const MIX_PLANES p = slot_planes(r, i);
            if (!same_frame({p.front, p.center_lfe, p.back, p.back_center}, 0, at))
                return false;
        }
    }
    return true;
}

// The front half of block b into halfway (n frames, set), through own (a
// piece at a time) where the ring holds frames as stored.
void front_half_block(const RING& r, std::int64_t b, BLOCK_KERNEL kernel, ENCODER_CONTEXT& context,
                      const MIX_HALFWAY& halfway, MIX_STORAGE& own, std::int32_t& n) {
    const auto i = static_cast<std::size_t>(b % static_cast<std::int64_t>(r.slots));
    n = r.frames[i];
    if (r.raw_route == nullptr) {
        const MIX_PLANES p = slot_planes(r, i);
        encode_front_half(kernel, context, {p.front, p.center_lfe, p.back, p.back_center}, n,
                          halfway);
        return;
    }
    const std::int16_t* frames = slot_frames(r, i);
    const auto channels = static_cast<std::size_t>(r.raw_route->file_channels);
    for (std::int32_t at = 0; at < n; at += own.capacity) {
        const std::int32_t count = std::min(own.capacity, n - at);
        const auto a = static_cast<std::size_t>(at);
        route_block_16(frames + channels * a, *r.raw_route, count, mix_planes(own));
        if (at + count < n)
            prefetch_piece(frames + channels * (a + static_cast<std::size_t>(count)), channels,
                           std::min(own.capacity, n - at - count));
        encode_front_half(kernel, context, mix_buffers(own), count,
                          {halfway.mixes + 4 * a, halfway.envelopes + 2 * a});
    }
}

// Whether the true encoder's state equals a speculation's. Where the writer
// runs the true encoder's back half, the front half's part is compared first,
// while the writer may still be running back halves, and only where it is
// equal does the true encoder wait for them to finish and compare the rest:
// a stream that does not merge (a tone) keeps both halves running.
bool states_meet(const ENCODER_CONTEXT& context, BLOCK_WRITER& writer,
                 const ENCODER_STATE& speculated) {
    if (writer.back_half == &context &&
        (!same_front_state(context, speculated) || !drain_back_halves(writer)))
        return false;
    ENCODER_STATE now;
    capture_state(context, now);
    return same_state(now, speculated);
}

// The true encoder through the stream; false on a failed read. Where the
// writer runs the back half on context (split), the true encoder runs the
// front half of every block it encodes itself, and hands over the blocks it
// takes from a speculation whole.
bool verify(RING& r, std::vector<SPECULATION>& speculated, ENCODER_CONTEXT& context,
            BLOCK_WRITER& writer, OUTPUT_FILE& output, JOB& job, const PARALLEL_SETTINGS& p,
            std::int32_t block, PARALLEL_REPORT& report) {
    const std::int64_t c = p.chunk_blocks;
    const bool split = writer.back_half == &context;
    MIX_STORAGE routed; // a piece of a block it encodes itself, from a ring of frames
    if (r.raw_route != nullptr)
        init_mix_storage(routed, std::min(block, ROUTED_PIECE));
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
            if (s != nullptr && !merged && speculation_at(*s, j, m, c, p.warmup_blocks)) {
                merged = states_meet(context, writer, s->states[static_cast<std::size_t>(m)]);
                report.merged_chunks += merged ? 1 : 0;
            }
            WRITE_SLOT slot;
            if (!free_slot(writer, slot))
                return true; // stop_writer says why
            std::int32_t n = 0;
            bool whole = true; // handed over encoded, not as a front half
            if (merged) {
                for (int spins = 0; s->ready.load(std::memory_order_acquire) <= m + 1;
                     wait_a_little(spins)) {
                }
                n = s->out_frames[static_cast<std::size_t>(m)];
                std::memcpy(slot.pcm, s->out.data() + 2 * static_cast<std::size_t>(block) * m,
                            2 * sizeof(std::int16_t) * static_cast<std::size_t>(n));
            } else {
                whole = !split || (held_frame(r, b) && drain_back_halves(writer));
                const auto k = static_cast<std::size_t>(b % AHEAD);
                if (r.raw_route != nullptr &&
                    r.ahead_held[k].load(std::memory_order_acquire) == b) {
                    const MIX_BUFFERS in = mix_buffers(r.ahead[k]);
                    n = r.frames[static_cast<std::size_t>(b % static_cast<std::int64_t>(r.slots))];
                    if (whole)
                        encode_mix_block(context, in, n, slot.pcm);
                    else
                        encode_front_half(writer.kernel, context, in, n, slot.halfway);
                } else if (whole) {
                    encode_ring_block(r, b, context, slot.pcm, routed, n);
                } else {
                    front_half_block(r, b, writer.kernel, context, slot.halfway, routed, n);
                }
                ++report.true_blocks;
            }
            hand_over(writer, n, false, output, job, whole);
            r.true_next.store(b + 1, std::memory_order_release);
        }
        if (merged)
            restore_state(s->states[static_cast<std::size_t>(c)], context);
        if (j >= 1)
            r.misses.store(merged ? 0 : r.misses.load() + 1, std::memory_order_release);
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
    r.slots = static_cast<std::size_t>(p.threads) * static_cast<std::size_t>(p.chunk_blocks) +
              static_cast<std::size_t>(std::max(0, p.warmup_blocks - p.chunk_blocks)) + 2;
    r.block = block;
    // 16-bit PCM read in segments at its own level stays as stored; a gain
    // is applied (and its clipping counted) where it is routed, by the readers
    if (readers > 1 && inputs[0]->short_samples && inputs[0]->gain == 1.0)
        r.raw_route = &inputs[0]->route;
    r.slot_bytes = static_cast<std::size_t>(block) *
                   (r.raw_route != nullptr ? static_cast<std::size_t>(r.raw_route->file_channels) *
                                                 sizeof(std::int16_t)
                                           : STREAM_CHANNELS * sizeof(std::int32_t));
    allocate_ring(r.memory, r.slots * r.slot_bytes);
    r.frames.assign(r.slots, 0);
    r.prepared = std::make_unique<std::atomic<int>[]>(r.slots);
    r.held = std::make_unique<std::atomic<std::int64_t>[]>(r.slots);
    for (std::size_t i = 0; i < r.slots; ++i)
        r.held[i].store(-1);
    if (readers > 1) // read in segments: the length is the header's
        r.end.store((source.frames + block - 1) / block);
    std::vector<SPECULATION> speculated(static_cast<std::size_t>(p.threads));
    for (int t = 0; t < p.threads; ++t) {
        SPECULATION& s = speculated[static_cast<std::size_t>(t)];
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
    if (r.raw_route != nullptr) {
        for (MIX_STORAGE& a : r.ahead)
            init_mix_storage(a, block);
        r.ahead_need.store(0);
        reading.emplace_back([&] { route_ahead(r); });
    }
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
    free_ring(r.memory);
    if (!read)
        read_error = r.error;
    if (report != nullptr)
        *report = done;
    return read;
}
