// SPDX-License-Identifier: Zlib
#include "offline_encoder.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <thread>
#include <vector>

#include "encoder_state.h"
#include "interleaved_block.h"

namespace {

// The frames from frame `first` on, in either form.
const std::int32_t* frames_from(const std::int32_t* frames, std::int64_t first) {
    return frames + static_cast<std::ptrdiff_t>(STREAM_CHANNELS) * first;
}
MIX_BUFFERS frames_from(const MIX_BUFFERS& b, std::int64_t first) {
    const auto at = static_cast<std::ptrdiff_t>(first);
    return MIX_BUFFERS{b.front + 2 * at, b.center_lfe + 2 * at, b.back + 2 * at,
                       b.back_center + at};
}

void encode_part(ENCODER_CONTEXT& context, const std::int32_t* frames, std::int32_t n,
                 std::int16_t* out) {
    encode_interleaved(preferred_block_kernel(), context, frames, n, out);
}
void encode_part(ENCODER_CONTEXT& context, const MIX_BUFFERS& buffers, std::int32_t n,
                 std::int16_t* out) {
    encode_mix_block(context, buffers, n, out);
}

// Frames first .. last - 1 into out (at their own place in the stream, or
// all into one stretch's worth of scratch when discard is set), a stretch at a
// time.
template <typename SOURCE>
void encode_range(ENCODER_CONTEXT& context, const SOURCE& source, std::int64_t first,
                  std::int64_t last, std::int32_t stretch, std::int16_t* out, bool discard) {
    for (std::int64_t at = first; at < last;) {
        const std::int64_t left = last - at;
        const std::int32_t n = left < stretch ? static_cast<std::int32_t>(left) : stretch;
        encode_part(context, frames_from(source, at), n,
                    discard ? out : out + 2 * static_cast<std::ptrdiff_t>(at));
        at += n;
    }
}

// One speculative chunk: its instance, its checkpoints (the state at the
// chunk's start, then after each stretch), how many of them are written, and
// its scratch for the warm-up.
//
// The serial pass runs while the chunks are still being encoded: it takes
// checkpoint k (and the output before it) only once ready exceeds k, which
// the chunk's thread stores with release order after writing both. The
// speculation stays ahead of the true encoder (it reaches the chunk's start
// no later than the true encoder, which first encodes the chunks before), so
// the pass rarely waits; where nothing merges, the true encoder runs on from
// the first chunk's end without waiting for the others to finish.
struct CHUNK {
    std::int64_t first, last;
    ENCODER_INSTANCE instance;
    std::vector<ENCODER_STATE> checkpoints;
    std::vector<std::int16_t> scratch;
    std::atomic<std::size_t> ready{0};
};

// Waits until checkpoint k of the chunk is written (no more than a yield
// while the speculation is ahead, as it nearly always is).
void wait_for_checkpoint(const CHUNK& c, std::size_t k) {
    for (int spins = 0; c.ready.load(std::memory_order_acquire) <= k; ++spins) {
        if (spins < 64)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

// The speculation of one chunk, from the zero state warmup frames before it.
template <typename SOURCE>
void speculate(CHUNK& c, const SOURCE& source, std::int64_t warmup, std::int64_t history,
               std::int32_t stretch, std::int16_t* out) {
    // from the zero state warmup frames before the chunk, or as far back as
    // the frames go
    const std::int64_t start = c.first - warmup > -history ? c.first - warmup : -history;
    encode_range(c.instance.context, source, start, c.first, stretch, c.scratch.data(), true);
    capture_state(c.instance.context, c.checkpoints[0]);
    c.ready.store(1, std::memory_order_release);
    std::size_t k = 1;
    for (std::int64_t at = c.first; at < c.last; ++k) {
        const std::int64_t next = c.last - at < stretch ? c.last : at + stretch;
        encode_range(c.instance.context, source, at, next, stretch, out, false);
        capture_state(c.instance.context, c.checkpoints[k]);
        c.ready.store(k + 1, std::memory_order_release);
        at = next;
    }
}

template <typename SOURCE>
void encode_chunked(ENCODER_CONTEXT& context, const SOURCE& source, std::int64_t count,
                    std::int16_t* out, const OFFLINE_SETTINGS& settings, std::int64_t history,
                    OFFLINE_REPORT& report) {
    const std::int32_t stretch = settings.checkpoint_frames > 0 ? settings.checkpoint_frames : 4096;
    const std::int64_t min_chunk = settings.min_chunk_frames > 0 ? settings.min_chunk_frames : 1;
    std::int64_t chunks = settings.threads > 1 ? settings.threads : 1;
    if (count / min_chunk < chunks)
        chunks = count / min_chunk;
    if (chunks < 2) {
        report.chunks = 1;
        encode_range(context, source, 0, count, stretch, out, false);
        return;
    }
    report.chunks = static_cast<std::int32_t>(chunks);
    const std::int64_t warmup = settings.warmup_frames > 0 ? settings.warmup_frames : 0;

    // everything allocated before the first frame is encoded
    std::vector<CHUNK> speculated(static_cast<std::size_t>(chunks - 1));
    for (std::int64_t j = 1; j < chunks; ++j) {
        CHUNK& c = speculated[static_cast<std::size_t>(j - 1)];
        c.first = count * j / chunks;
        c.last = count * (j + 1) / chunks;
        init_speculation(c.instance, context);
        c.checkpoints.resize(
            static_cast<std::size_t>((c.last - c.first + stretch - 1) / stretch + 1));
        c.scratch.resize(2 * static_cast<std::size_t>(stretch));
    }

    std::vector<std::thread> threads;
    threads.reserve(speculated.size());
    for (CHUNK& c : speculated)
        threads.emplace_back([&c, &source, out, warmup, history, stretch] {
            speculate(c, source, warmup, history, stretch, out);
        });
    // the first chunk is the true encoder's own
    encode_range(context, source, 0, speculated[0].first, stretch, out, false);

    // the serial pass: the true state carried over each boundary; a stretch
    // is re-encoded only after the speculation has written it
    for (CHUNK& c : speculated) {
        std::int64_t at = c.first;
        std::size_t m = 0;
        for (;;) {
            wait_for_checkpoint(c, m);
            ENCODER_STATE now;
            capture_state(context, now);
            if (same_state(now, c.checkpoints[m])) {
                // from here the chunk's output is exact, and so is its end
                // state, once the chunk is finished
                wait_for_checkpoint(c, c.checkpoints.size() - 1);
                restore_state(c.checkpoints.back(), context);
                ++(at == c.first ? report.boundaries_met : report.boundaries_repaired);
                break;
            }
            if (at == c.last) {
                ++report.chunks_finished_serially;
                break;
            }
            wait_for_checkpoint(c, m + 1);
            const std::int64_t next = c.last - at < stretch ? c.last : at + stretch;
            encode_range(context, source, at, next, stretch, out, false);
            report.repaired_frames += next - at;
            at = next;
            ++m;
        }
    }
    for (std::thread& t : threads)
        t.join();
}

} // namespace

void init_speculation(ENCODER_INSTANCE& instance, const ENCODER_CONTEXT& context) {
    init_instance(instance);
    ENCODER_CONTEXT& k = instance.context;
    k.highpass_enabled = context.highpass_enabled;
    k.input_gain = context.input_gain;
    k.highpass_coefs = context.highpass_coefs;
    k.lowpass_coefs = context.lowpass_coefs;
    for (int s = 0; s < 6; ++s) {
        k.left_splitter.section_coefs[s] = context.left_splitter.section_coefs[s];
        k.right_splitter.section_coefs[s] = context.right_splitter.section_coefs[s];
    }
}

void encode_offline(ENCODER_CONTEXT& context, const std::int32_t* frames, std::int64_t count,
                    std::int16_t* out, const OFFLINE_SETTINGS& settings, OFFLINE_REPORT* report,
                    std::int64_t history) {
    OFFLINE_REPORT r{};
    if (count > 0)
        encode_chunked(context, frames, count, out, settings, history > 0 ? history : 0, r);
    if (report != nullptr)
        *report = r;
}

void encode_offline(ENCODER_CONTEXT& context, const MIX_BUFFERS& buffers, std::int64_t count,
                    std::int16_t* out, const OFFLINE_SETTINGS& settings, OFFLINE_REPORT* report,
                    std::int64_t history) {
    OFFLINE_REPORT r{};
    if (count > 0)
        encode_chunked(context, buffers, count, out, settings, history > 0 ? history : 0, r);
    if (report != nullptr)
        *report = r;
}
