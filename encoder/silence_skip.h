// SPDX-License-Identifier: Zlib
// Runs of identical frames (digital silence above all) encoded without
// running the encoder through them, exactly.
//
// Each step is a function of the state and the frame alone. Inside a run of
// identical frames, once the state before a frame equals the state two frames
// later (a fixed point or a cycle of two, where the filters settle after the
// input stops changing), every later frame of the run repeats the output of
// the frame two before it and the state alternates between those two: the
// rest of the run's output is known without encoding it. A run is encoded a
// stretch at a time with a check between stretches (the state before two
// frames against the state after them, bit for bit: encoder_state.h); once
// the check holds, the run's remaining frames are copied, and an odd frame
// left at the end is encoded, which leaves the instance in the state
// frame-by-frame encoding leaves.
//
// Frames are compared bit for bit in the form the caller gives them (two
// float frames that differ only in a zero's sign or a NaN's payload reach the
// encoder alike, but count as different here: the skip only loses a chance).
// Input without such runs costs one comparison of two frames every
// SILENCE_STRIDE frames, which rarely gets past the first sample.
//
// Header-only and allocation-free: the plug-in module's post-mix entry, the
// C interface and the LV2 plug-in all encode through it.
#pragma once

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "encoder_state.h"
#include "float_bits.h"
#include "mix_buffers.h"
#include <cstddef>
#include <cstdint>

// Runs shorter than this are encoded as they come.
inline constexpr std::int32_t SILENCE_MIN_RUN = 32;
// Frames encoded between two checks of a run whose state has not settled.
inline constexpr std::int32_t SILENCE_CHECK_INTERVAL = 256;

// The buffers from frame first on.
inline MIX_BUFFERS mix_buffers_from(const MIX_BUFFERS& b, std::int32_t first) {
    const std::ptrdiff_t at = first;
    return MIX_BUFFERS{b.front + 2 * at, b.center_lfe + 2 * at, b.back + 2 * at,
                       b.back_center + at};
}

// Whether frames i and j of a source are the same bits.
inline bool same_frame(const MIX_BUFFERS& b, std::int32_t i, std::int32_t j) {
    return b.front[2 * i] == b.front[2 * j] && b.front[2 * i + 1] == b.front[2 * j + 1] &&
           b.back[2 * i] == b.back[2 * j] && b.back[2 * i + 1] == b.back[2 * j + 1] &&
           b.center_lfe[2 * i] == b.center_lfe[2 * j] &&
           b.center_lfe[2 * i + 1] == b.center_lfe[2 * j + 1] &&
           b.back_center[i] == b.back_center[j];
}

inline std::uint32_t sample_bits(std::int32_t s) {
    return static_cast<std::uint32_t>(s);
}
inline std::uint32_t sample_bits(float s) {
    return bits_of_float(s);
}

template <typename SAMPLE>
inline bool same_frame(const SAMPLE* frames, std::int32_t i, std::int32_t j) {
    const SAMPLE* a = frames + static_cast<std::ptrdiff_t>(STREAM_CHANNELS) * i;
    const SAMPLE* b = frames + static_cast<std::ptrdiff_t>(STREAM_CHANNELS) * j;
    // the first sample alone settles nearly every frame of sound
    for (int c = 0; c < STREAM_CHANNELS; ++c)
        if (sample_bits(a[c]) != sample_bits(b[c]))
            return false;
    return true;
}

// The first frame from `from` on (below count) that differs from frame i, or
// count: where a run that holds frame i ends. Four frames a step with SSE2,
// against four copies of frame i; frame by frame for the rest.
#if defined(__SSE2__)
inline __m128i load_words(const void* p) {
    return _mm_loadu_si128(static_cast<const __m128i*>(p));
}
// whether the 32-bit words of a and b are all equal
inline bool all_equal(__m128i a, __m128i b) {
    return _mm_movemask_epi8(_mm_cmpeq_epi32(a, b)) == 0xFFFF;
}
#endif

inline std::int32_t run_end(const MIX_BUFFERS& b, std::int32_t i, std::int32_t from,
                            std::int32_t count) {
    std::int32_t at = from;
#if defined(__SSE2__)
    // two frames of a pair buffer as four words, and four of the back centre
    const auto pairs = [](const std::int32_t* p, std::int32_t k) {
        return _mm_set_epi32(p[2 * k + 1], p[2 * k], p[2 * k + 1], p[2 * k]);
    };
    const __m128i front = pairs(b.front, i), center_lfe = pairs(b.center_lfe, i),
                  back = pairs(b.back, i), back_center = _mm_set1_epi32(b.back_center[i]);
    for (; at + 4 <= count; at += 4) {
        const std::ptrdiff_t w = 2 * static_cast<std::ptrdiff_t>(at);
        if (!all_equal(load_words(b.front + w), front) ||
            !all_equal(load_words(b.front + w + 4), front) ||
            !all_equal(load_words(b.center_lfe + w), center_lfe) ||
            !all_equal(load_words(b.center_lfe + w + 4), center_lfe) ||
            !all_equal(load_words(b.back + w), back) ||
            !all_equal(load_words(b.back + w + 4), back) ||
            !all_equal(load_words(b.back_center + at), back_center))
            break;
    }
#endif
    while (at < count && same_frame(b, at, i))
        ++at;
    return at;
}

template <typename SAMPLE>
inline std::int32_t run_end(const SAMPLE* frames, std::int32_t i, std::int32_t from,
                            std::int32_t count) {
    static_assert(sizeof(SAMPLE) == 4);
    std::int32_t at = from;
#if defined(__SSE2__)
    // four frames are seven vectors of four samples; so are four copies of frame i
    std::uint32_t copies[4 * STREAM_CHANNELS];
    const SAMPLE* f = frames + static_cast<std::ptrdiff_t>(STREAM_CHANNELS) * i;
    for (int k = 0; k < 4 * STREAM_CHANNELS; ++k)
        copies[k] = sample_bits(f[k % STREAM_CHANNELS]);
    __m128i pattern[STREAM_CHANNELS];
    for (int v = 0; v < STREAM_CHANNELS; ++v)
        pattern[v] = load_words(copies + 4 * v);
    for (; at + 4 <= count; at += 4) {
        const SAMPLE* g = frames + static_cast<std::ptrdiff_t>(STREAM_CHANNELS) * at;
        __m128i same = _mm_cmpeq_epi32(load_words(g), pattern[0]);
        for (int v = 1; v < STREAM_CHANNELS; ++v)
            same = _mm_and_si128(same, _mm_cmpeq_epi32(load_words(g + 4 * v), pattern[v]));
        if (_mm_movemask_epi8(same) != 0xFFFF)
            break;
    }
#endif
    while (at < count && same_frame(frames, at, i))
        ++at;
    return at;
}

// Where the output goes: interleaved pairs (16-bit samples or floats), or
// left and right apart.
template <typename SAMPLE> struct PAIR_OUTPUT {
    SAMPLE* samples; // frame i at 2i, 2i + 1
};
struct SPLIT_OUTPUT {
    float* left;
    float* right;
};

// Frames at .. at + count - 1 as copies of the frames two before each.
// Copies of the `period` values before p into the count values from p on
// (count a multiple of period): the copied stretch doubles up to a piece of
// PIECE values, which is then copied whole, so every copy is a block copy.
template <typename T> inline void repeat_values(T* p, std::ptrdiff_t period, std::ptrdiff_t count) {
    constexpr std::ptrdiff_t PIECE = 1024;
    T* const source = p - period;
    std::ptrdiff_t have = period; // values from source on that repeat the pattern
    std::ptrdiff_t done = 0;      // values written from p on
    while (done < count) {
        std::ptrdiff_t n = have < PIECE ? have : PIECE - PIECE % period;
        if (n > count - done)
            n = count - done;
        std::memcpy(p + done, source, sizeof(T) * static_cast<std::size_t>(n));
        done += n;
        if (have < PIECE)
            have = period + done;
    }
}

template <typename SAMPLE>
inline void repeat_two_frames(const PAIR_OUTPUT<SAMPLE>& out, std::int32_t at, std::int32_t count) {
    repeat_values(out.samples + 2 * static_cast<std::ptrdiff_t>(at), 4, 2 * count);
}

inline void repeat_two_frames(const SPLIT_OUTPUT& out, std::int32_t at, std::int32_t count) {
    repeat_values(out.left + at, 2, count);
    repeat_values(out.right + at, 2, count);
}

// Frames first .. last - 1 of a run of identical frames, encoded by encode
// until the state repeats, then copied.
template <typename OUTPUT, typename ENCODE>
void encode_identical_run(ENCODER_CONTEXT& context, std::int32_t first, std::int32_t last,
                          const OUTPUT& out, ENCODE& encode) {
    std::int32_t at = first;
    while (last - at > 8) {
        ENCODER_STATE before, after;
        capture_state(context, before);
        encode(at, 2);
        capture_state(context, after);
        if (same_state(before, after)) {
            const std::int32_t rest = last - (at + 2);
            repeat_two_frames(out, at + 2, rest & ~1);
            // after an even number of copied frames the state is where it
            // stands now; an odd last frame takes it one step on
            if ((rest & 1) != 0)
                encode(last - 1, 1);
            return;
        }
        at += 2;
        const std::int32_t n =
            last - at < SILENCE_CHECK_INTERVAL ? last - at : SILENCE_CHECK_INTERVAL;
        encode(at, n);
        at += n;
    }
    if (at < last)
        encode(at, last - at);
}

// Frames apart in the search for runs: every run of SILENCE_MIN_RUN frames
// holds two frames this far apart at multiples of it, so comparing only
// those pairs finds every run, at one comparison per SILENCE_STRIDE frames
// of sound.
inline constexpr std::int32_t SILENCE_STRIDE = SILENCE_MIN_RUN / 2;
static_assert(SILENCE_MIN_RUN == 2 * SILENCE_STRIDE);

// Encodes frames 0 .. count - 1 of source into out: encode(first, n) encodes
// n frames from first on (each call continuing the instance, the output at
// frame first of out); runs of at least SILENCE_MIN_RUN identical frames go
// through encode_identical_run.
template <typename SOURCE, typename OUTPUT, typename ENCODE>
void encode_skipping_silence(ENCODER_CONTEXT& context, const SOURCE& source, std::int32_t count,
                             const OUTPUT& out, ENCODE encode) {
    std::int32_t done = 0; // frames encoded so far
    for (std::int32_t i = SILENCE_STRIDE; i < count;) {
        if (!same_frame(source, i, i - SILENCE_STRIDE)) {
            i += SILENCE_STRIDE;
            continue;
        }
        // the whole run of frames equal to frame i, within what is left
        std::int32_t first = i;
        while (first > done && same_frame(source, first - 1, i))
            --first;
        const std::int32_t last = run_end(source, i, i + 1, count);
        if (last - first >= SILENCE_MIN_RUN) {
            if (first > done)
                encode(done, first - done);
            encode_identical_run(context, first, last, out, encode);
            done = last;
        }
        // a later run starts at last or after, and holds the pair whose
        // second frame is the second multiple of the stride from last on
        i = (last + SILENCE_STRIDE - 1) / SILENCE_STRIDE * SILENCE_STRIDE + SILENCE_STRIDE;
    }
    if (done < count)
        encode(done, count - done);
}
