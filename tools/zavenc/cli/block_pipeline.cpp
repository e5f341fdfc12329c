// SPDX-License-Identifier: Zlib
// The reading and writing threads of one job (block_pipeline.h).
#include "block_pipeline.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Waits for the next block in order. Its buffers stay valid until
// release_block.
FILLED_BLOCK next_block(BLOCK_READER& r) {
    std::unique_lock<std::mutex> hold(r.lock);
    wait_until(hold, r.changed, r.spin, [&] { return r.filled[r.next].load(); });
    return {r.frames[r.next], mix_buffers(r.blocks[r.next]), r.error[r.next], r.preroll[r.next]};
}

// Hands the block next_block returned back to the reading thread.
void release_block(BLOCK_READER& r) {
    {
        const std::lock_guard<std::mutex> hold(r.lock);
        r.filled[r.next] = false;
        r.next ^= 1;
    }
    r.changed.notify_all();
}

// Stops the reading thread (wherever it is) and waits for it.
void stop_reader(BLOCK_READER& r) {
    {
        const std::lock_guard<std::mutex> hold(r.lock);
        r.stopping = true;
    }
    r.changed.notify_all();
    r.thread.join();
}

namespace {

MIX_HALFWAY halfway_of(BLOCK_WRITER& w, int i) {
    return {w.mixes[i].data(), w.envelopes[i].data()};
}

// Output samples at full scale, ±32767: what every result that the encoder
// clamps at ±1.0 gives. A pass over each 16-bit block on the writing thread,
// eight samples an instruction, so that it stays within the noise of the
// encoding it follows.
std::int64_t full_scale_samples(const std::int16_t* pcm, std::int32_t frames) {
    const std::int32_t count = 2 * frames;
    std::int32_t i = 0;
    std::int64_t n = 0;
#if defined(__SSE2__)
    const __m128i top = _mm_set1_epi16(32767);
    const __m128i bottom = _mm_set1_epi16(-32767);
    const __m128i minus_one = _mm_set1_epi16(-1);
    __m128i sums = _mm_setzero_si128(); // four 32-bit counts
    for (; i + 8 <= count; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pcm + i));
        const __m128i hit = _mm_or_si128(_mm_cmpeq_epi16(v, top), _mm_cmpeq_epi16(v, bottom));
        sums = _mm_add_epi32(sums, _mm_madd_epi16(hit, minus_one)); // -1 * -1 per hit
    }
    alignas(16) std::int32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), sums);
    n = static_cast<std::int64_t>(lanes[0]) + lanes[1] + lanes[2] + lanes[3];
#endif
    for (; i < count; ++i)
        n += static_cast<int>(pcm[i] == 32767) + static_cast<int>(pcm[i] == -32767);
    return n;
}

// Appends pcm[i], frames frames, to output and counts it in job.done, unless
// it is a pre-roll block (discard, counted in job.preroll_done); returns false
// with error set when the write fails.
bool write_pcm(BLOCK_WRITER& w, int i, std::int32_t frames, bool discard, OUTPUT_FILE& output,
               JOB& job, std::string& error) {
    if (discard) {
        job.preroll_done += frames;
        return true;
    }
    if (!write_output(output, w.pcm[i].data(), frames, error))
        return false;
    w.full_scale += full_scale_samples(w.pcm[i].data(), frames);
    job.done += frames;
    return true;
}

// Appends one handed-over block to output (after its back half, where this
// writer runs it), as write_pcm.
bool write_block(BLOCK_WRITER& w, int i, OUTPUT_FILE& output, JOB& job, std::string& error) {
    if (w.back_half != nullptr && !w.whole[i])
        encode_back_half(w.kernel, *w.back_half, halfway_of(w, i), w.frames[i], w.pcm[i].data());
    return write_pcm(w, i, w.frames[i], w.discard[i], output, job, error);
}

// Records the outcome of a write under the lock and wakes the other threads.
void note_written(BLOCK_WRITER& w, std::atomic<bool>& pending, bool written,
                  const std::string& error) {
    {
        const std::lock_guard<std::mutex> hold(w.lock);
        pending = false;
        w.failed = !written;
        w.error = error;
    }
    w.changed.notify_all();
}

// Runs work(i) on the two buffers in turn, each once ready(i) holds, until
// ready(i) does not hold where ended(i) does, or work returns false.
// ready and ended read atomics only (they may run without the lock).
template <typename READY, typename ENDED, typename WORK>
void in_turn(BLOCK_WRITER& w, READY ready, ENDED ended, WORK work) {
    for (int i = 0;; i ^= 1) {
        {
            std::unique_lock<std::mutex> hold(w.lock);
            wait_until(hold, w.changed, w.spin, [&] { return ready(i) || ended(i); });
            if (!ready(i))
                return;
        }
        if (!work(i))
            return;
    }
}

// The writing thread: the blocks handed over, in order, each written after
// its back half where this thread runs it, until every block handed over is
// written or a write fails.
void write_blocks(BLOCK_WRITER& w, OUTPUT_FILE& output, JOB& job) {
    in_turn(
        w, [&](int i) { return w.full[i].load(); }, [&](int) { return w.stopping.load(); },
        [&](int i) {
            std::string error;
            const bool written = write_block(w, i, output, job, error);
            note_written(w, w.full[i], written, error);
            return written;
        });
}

// With own_writer, the back half's thread: each block handed over, in order, into
// pcm[i] once the writes have taken what was there, for the thread that
// writes it; until every block handed over is encoded, or nothing more is
// written.
void encode_back_halves(BLOCK_WRITER& w) {
    in_turn(
        w, [&](int i) { return w.full[i] && !w.encoded[i] && !w.failed; },
        [&](int i) { return w.failed || (w.stopping && !w.full[i]); },
        [&](int i) {
            if (w.whole[i])
                std::memcpy(w.pcm[i].data(), w.whole_pcm[i].data(),
                            2 * sizeof(std::int16_t) * static_cast<std::size_t>(w.frames[i]));
            else
                encode_back_half(w.kernel, *w.back_half, halfway_of(w, i), w.frames[i],
                                 w.pcm[i].data());
            {
                const std::lock_guard<std::mutex> hold(w.lock);
                w.encoded_frames[i] = w.frames[i];
                w.encoded_discard[i] = w.discard[i];
                w.encoded[i] = true;
                w.full[i] = false;
            }
            w.changed.notify_all();
            return true;
        });
    {
        const std::lock_guard<std::mutex> hold(w.lock);
        w.back_done = true;
    }
    w.changed.notify_all();
}

// With own_writer, the thread that writes what the back half's thread encoded,
// until all of it is written or a write fails.
void write_encoded(BLOCK_WRITER& w, OUTPUT_FILE& output, JOB& job) {
    in_turn(
        w, [&](int i) { return w.encoded[i].load(); }, [&](int) { return w.back_done.load(); },
        [&](int i) {
            std::string error;
            const bool written =
                write_pcm(w, i, w.encoded_frames[i], w.encoded_discard[i], output, job, error);
            note_written(w, w.encoded[i], written, error);
            return written;
        });
}

} // namespace

// Prepares writing output, on a thread of its own when threaded: it appends
// the blocks handed to it in order, counting them in job.done, and output
// belongs to it until stop_writer. With back_half (threaded only) it also
// runs their back halves on that instance, which the job's thread then
// advances with encode_front_half only; with own_writer as well, the back halves
// and the writes run on two threads.
void start_writer(BLOCK_WRITER& w, OUTPUT_FILE& output, JOB& job, std::int32_t block, bool threaded,
                  bool spin, ENCODER_CONTEXT* back_half, bool own_writer) {
    w.threaded = threaded;
    w.spin = threaded && spin;
    w.back_half = threaded ? back_half : nullptr;
    w.own_writer = w.back_half != nullptr && own_writer;
    w.kernel = preferred_block_kernel();
    const auto samples = 2 * static_cast<std::size_t>(block);
    w.pcm[0].assign(samples, 0);
    if (!threaded)
        return;
    w.pcm[1].assign(samples, 0);
    if (w.back_half != nullptr)
        for (int i = 0; i < 2; ++i) {
            w.mixes[i].resize(4 * static_cast<std::size_t>(block));
            w.envelopes[i].resize(2 * static_cast<std::size_t>(block));
        }
    if (w.own_writer) {
        w.whole_pcm[0].assign(samples, 0);
        w.whole_pcm[1].assign(samples, 0);
        w.thread = std::thread([&w] { encode_back_halves(w); });
        w.write_thread = std::thread([&w, &output, &job] { write_encoded(w, output, job); });
    } else {
        w.thread = std::thread([&w, &output, &job] { write_blocks(w, output, job); });
    }
}

// Waits until the next buffer is free, or a write has failed (false). The job
// encodes its next block into it: the whole encoding into pcm (2 * block
// samples), or with a back-half writer the front half into halfway.
bool free_slot(BLOCK_WRITER& w, WRITE_SLOT& slot) {
    std::unique_lock<std::mutex> hold(w.lock);
    wait_until(hold, w.changed, w.spin, [&] { return !w.full[w.next] || w.failed; });
    if (w.failed)
        return false;
    slot.pcm = w.own_writer ? w.whole_pcm[w.next].data() : w.pcm[w.next].data();
    slot.halfway = w.back_half != nullptr ? halfway_of(w, w.next) : MIX_HALFWAY{nullptr, nullptr};
    return true;
}

// Hands the buffer free_slot returned, now holding frames frames, to the
// writing thread, or writes it; a discarded block is only encoded.
void hand_over(BLOCK_WRITER& w, std::int32_t frames, bool discard, OUTPUT_FILE& output, JOB& job,
               bool whole) {
    if (!w.threaded) {
        w.frames[0] = frames;
        w.discard[0] = discard;
        w.failed = !write_block(w, 0, output, job, w.error);
        return;
    }
    {
        const std::lock_guard<std::mutex> hold(w.lock);
        w.frames[w.next] = frames;
        w.discard[w.next] = discard;
        w.whole[w.next] = whole;
        w.full[w.next] = true;
        w.next ^= 1;
    }
    w.changed.notify_all();
}

bool drain_back_halves(BLOCK_WRITER& w) {
    if (!w.threaded)
        return !w.failed;
    std::unique_lock<std::mutex> hold(w.lock);
    // a buffer is no longer full once its back half has run (and, without
    // own_writer, once it is written too)
    wait_until(hold, w.changed, w.spin, [&] { return (!w.full[0] && !w.full[1]) || w.failed; });
    return !w.failed;
}

// Lets the writing thread write what it was handed and waits for it. Returns
// false with error set when a write failed.
bool stop_writer(BLOCK_WRITER& w, std::string& error) {
    if (w.threaded) {
        {
            const std::lock_guard<std::mutex> hold(w.lock);
            w.stopping = true;
        }
        w.changed.notify_all();
        w.thread.join();
        if (w.own_writer)
            w.write_thread.join();
    }
    error = w.error;
    return !w.failed;
}
