// SPDX-License-Identifier: Zlib
// The block kernel behind encode_mix_block: the frame encoder's arithmetic
// restructured for SIMD, giving exactly the bits of encode_frame.
//
// Internal header, included only by the two kernel translation units
// (block_kernel_sse2.cpp with the SSE2 baseline, block_kernel_avx2.cpp built
// with -mavx2). Everything here has internal linkage, so no AVX2 code can
// leak into the baseline through a shared inline definition.
//
// How the work is laid out, per frame:
//   - the seven biquads run side by side in two vectors of four double
//     lanes, A = (FL, FR, BL, BR) and B = (C, LFE, BC, unused);
//   - the four three-section all-pass cascades run in one vector of four
//     double lanes (FL, FR, BL, BR): left and right splitter, sections 1-3 on
//     the fronts and 4-6 on the backs;
//   - the two steering envelopes are lanes 2 and 3 of a float vector.
// Those are the recurrences; they run frame by frame over a chunk, software
// pipelined so that successive stages work on successive frames. What
// depends only on them (steering ratio and curves, the output mix, the 16-bit
// conversion) then runs across eight frames at a time.
//
// Why the bits are the same:
//   - Every double operation is the one encode_frame performs, on the same
//     operands in the same order (c4 * x is formed as c0 * x, the same
//     product, since block_kernel_applies admits only c4 == c0). SIMD lanes
//     are IEEE operations like scalar ones, and the compiler fuses nothing
//     (-ffp-contract=off). The AVX2 build (which also requires FMA) fuses by
//     hand only where the product is exact: a product of two single-precision
//     values, or a value times 1.0. The fused operation then rounds just the
//     sum, the same bits as the separate multiply and add
//     (d4_exact_product_add, d4_fused_add); products with a full double
//     operand are always rounded on their own.
//   - sat_mul/sat_add form a product or sum of two floats in double, clamp and
//     round once to single. Double's 53 bits exceed twice single's 24 plus
//     two, so that equals the single-precision operation rounded directly, in
//     every rounding mode; the clamp commutes with the rounding because ±1.0
//     are exact. The feed-forward steps therefore run in float lanes. Sums
//     may be written in either operand order (IEEE addition is commutative,
//     signs of zero included), and a - b is a + (-b).
//   - clamp_unit is min(max(x, -1), 1) with the SSE semantics max(a, b) =
//     a > b ? a : b and min(a, b) = a < b ? a : b. For every value but NaN that
//     is clamp_unit exactly; the bounds are not zero, so the sign of a zero
//     passes through unchanged. Where a clamp cannot engage it is left out;
//     each such place states the bounds that make it so. No NaN can arise: block_kernel_applies
//     admits only finite coefficients and gain, histories within [-1, 1] and envelopes within [0,
//     1], the inputs come from input_sample (finite, within [-1, 1]), every stored value is
//     clamped, and the ratio's divisor stays at 1e-9 or more.
//   - The histories live in registers during a call and are stored back at
//     its end, so the instance holds what frame-by-frame encoding leaves.
//
// The same stages also run as two halves (KERNEL_PART): the front half
// (input rule, biquads, fold-down, envelopes) leaves each frame's mixes and
// envelopes in a MIX_HALFWAY; the back half (phase split and feed-forward
// pass) takes them from there. Each half loads and stores only the state it
// advances, so two threads may run them on successive blocks of one stream.
#pragma once

#include <emmintrin.h>
#if defined(__AVX2__)
#include <immintrin.h>
#endif

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "frame_encoder.h"
#include "mix_block.h"
#include "mix_sample_lanes.h"
#include "steering.h"

namespace {

// Frames per chunk: the recurrences write one chunk of intermediate values
// (8 KiB on the stack) before the feed-forward pass consumes it. A multiple
// of the feed-forward pass's eight frames.
constexpr std::int32_t KERNEL_CHUNK = 256;

// ---- float lanes (SSE2 in both builds) ----

inline __m128 splat(float v) {
    return _mm_set1_ps(v);
}

inline __m128 clamp_lanes(__m128 x) {
    return _mm_min_ps(_mm_max_ps(x, _mm_set1_ps(-1.0f)), _mm_set1_ps(1.0f));
}
inline __m128 sat_add_lanes(__m128 a, __m128 b) {
    return clamp_lanes(_mm_add_ps(a, b));
}

// a where mask is set, else b.
inline __m128 select_lanes(__m128 mask, __m128 a, __m128 b) {
    return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}

// Two consecutive 32-bit samples of each of two buffers: (a[0], a[1], b[0], b[1]).
inline __m128i load_pairs(const std::int32_t* a, const std::int32_t* b) {
    return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b)));
}

// The seven input samples of frame i as integers, in the lanes of the two
// biquad vectors: (FL, FR, BL, BR) and (C, LFE, BC, 0).
inline __m128i frame_fronts_backs(const MIX_BUFFERS& b, std::int32_t i) {
    return load_pairs(b.front + 2 * i, b.back + 2 * i);
}
inline __m128i frame_centers(const MIX_BUFFERS& b, std::int32_t i) {
    return _mm_unpacklo_epi64(
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b.center_lfe + 2 * i)),
        _mm_cvtsi32_si128(b.back_center[i]));
}

// The kernel's other sources of input: interleaved seven-channel frames
// (STREAM_CHANNEL order) read in place, as 2^26-scale integers or as floats
// on the ±1.0 scale that mix_sample brings onto it (mix_samples4, the
// integers split_float_stream gives). The same integer lanes as the mix
// buffers that split_stream or split_float_stream would fill, so the same
// bits from there on.
struct STREAM_FRAMES {
    const std::int32_t* frames;
};
struct FLOAT_STREAM_FRAMES {
    const float* frames;
};

inline const std::int32_t* stream_frame(const STREAM_FRAMES& s, std::int32_t i) {
    return s.frames + static_cast<std::ptrdiff_t>(STREAM_CHANNELS) * i;
}
inline __m128i frame_fronts_backs(const STREAM_FRAMES& s, std::int32_t i) {
    const std::int32_t* f = stream_frame(s, i);
    return load_pairs(f + STREAM_FRONT_LEFT, f + STREAM_BACK_LEFT);
}
inline __m128i frame_centers(const STREAM_FRAMES& s, std::int32_t i) {
    const std::int32_t* f = stream_frame(s, i);
    return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(f + STREAM_CENTER)),
                              _mm_cvtsi32_si128(f[STREAM_BACK_CENTER]));
}

inline const float* stream_frame(const FLOAT_STREAM_FRAMES& s, std::int32_t i) {
    return s.frames + static_cast<std::ptrdiff_t>(STREAM_CHANNELS) * i;
}
// the pairs at a and b, side by side (__m64 may alias any type)
inline __m128 load_float_pairs(const float* a, const float* b) {
    return _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(a)),
                        reinterpret_cast<const __m64*>(b));
}
// the float samples, in the lanes of the integers below
inline __m128 frame_float_fronts_backs(const FLOAT_STREAM_FRAMES& s, std::int32_t i) {
    const float* f = stream_frame(s, i);
    return load_float_pairs(f + STREAM_FRONT_LEFT, f + STREAM_BACK_LEFT);
}
inline __m128 frame_float_centers(const FLOAT_STREAM_FRAMES& s, std::int32_t i) {
    const float* f = stream_frame(s, i);
    // (C, LFE, BC, 0.0): the unused lane converts to 0, as the mix buffers' does
    const __m128 c =
        _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(f + STREAM_CENTER));
    return _mm_movelh_ps(c, _mm_load_ss(f + STREAM_BACK_CENTER));
}
inline __m128i frame_fronts_backs(const FLOAT_STREAM_FRAMES& s, std::int32_t i) {
    return mix_samples4(frame_float_fronts_backs(s, i));
}
inline __m128i frame_centers(const FLOAT_STREAM_FRAMES& s, std::int32_t i) {
    return mix_samples4(frame_float_centers(s, i));
}

// ---- four double lanes (two SSE2 registers, or one AVX register), and the
// eight input lanes of a frame ----

#if defined(__AVX2__)
struct D4 {
    __m256d v;
};
inline D4 d4_set(double a, double b, double c, double d) {
    return {_mm256_setr_pd(a, b, c, d)};
}
inline D4 d4_splat(double a) {
    return {_mm256_set1_pd(a)};
}
inline void d4_store(D4 x, double (&out)[4]) {
    _mm256_storeu_pd(out, x.v);
}
inline D4 operator+(D4 a, D4 b) {
    return {_mm256_add_pd(a.v, b.v)};
}
inline D4 operator*(D4 a, D4 b) {
    return {_mm256_mul_pd(a.v, b.v)};
}
inline D4 d4_clamp(D4 x) {
    return {_mm256_min_pd(_mm256_max_pd(x.v, _mm256_set1_pd(-1.0)), _mm256_set1_pd(1.0))};
}
inline D4 d4_widen(__m128 f) {
    return {_mm256_cvtps_pd(f)};
}
inline __m128 d4_narrow(D4 x) {
    return _mm256_cvtpd_ps(x.v);
}
inline D4 d4_round_single(D4 x) {
    return {_mm256_cvtps_pd(_mm256_cvtpd_ps(x.v))};
}

// a * b + c, rounded once, where a and b hold single-precision values: their
// product has at most 48 significant bits and an exponent far inside
// double's range, so it is exact in double, and the fused operation's one
// rounding is the rounding of the sum, bit for bit the separate multiply and
// add (signs of zero included). Never used where a or b is a full double.
inline D4 d4_exact_product_add(D4 a, D4 b, D4 c) {
#if defined(__FMA__)
    return {_mm256_fmadd_pd(a.v, b.v, c.v)};
#else
    return a * b + c;
#endif
}

// a + b on the multiply-add units: a * 1.0 is exact, so fma(a, 1.0, b) is the
// sum rounded once. Moves an addition off the pipes that also convert and
// clamp, where the recurrences queue up.
inline D4 d4_fused_add(D4 a, D4 b) {
#if defined(__FMA__)
    return {_mm256_fmadd_pd(a.v, _mm256_set1_pd(1.0), b.v)};
#else
    return a + b;
#endif
}

// input_sample and the input gain on the seven samples of frame i, lanes
// (FL, FR, BL, BR, C, LFE, BC, -). The gain is within [-1, 1]
// (block_kernel_applies), so its product needs no clamp.
// input_sample and the gain on eight lanes, from each sample's integer as a
// float (value) and the lanes whose integer is at or above INPUT_CEILING.
inline void input_lanes(__m256 value, __m256 high, __m128 gain, __m128& fronts_backs,
                        __m128& centers) {
    // below the lower limit the scaled value is -1.0 or less: the max gives -1.0
    const __m256 scaled =
        _mm256_max_ps(_mm256_add_ps(_mm256_mul_ps(value, _mm256_set1_ps(INPUT_SCALE)),
                                    _mm256_set1_ps(INPUT_ADDEND)),
                      _mm256_set1_ps(-1.0f));
    const __m256 x = _mm256_mul_ps(_mm256_blendv_ps(scaled, _mm256_set1_ps(1.0f), high),
                                   _mm256_set_m128(gain, gain));
    fronts_backs = _mm256_castps256_ps128(x);
    centers = _mm256_extractf128_ps(x, 1);
}

template <typename SOURCE>
inline void input_frame(const SOURCE& b, std::int32_t i, __m128 gain, __m128& fronts_backs,
                        __m128& centers) {
    const __m256i s = _mm256_inserti128_si256(_mm256_castsi128_si256(frame_fronts_backs(b, i)),
                                              frame_centers(b, i), 1);
    // the upper limit is no float: compare the integers
    input_lanes(_mm256_cvtepi32_ps(s),
                _mm256_castsi256_ps(_mm256_cmpgt_epi32(s, _mm256_set1_epi32(INPUT_CEILING - 1))),
                gain, fronts_backs, centers);
}

// Float frames, without the integers: r = x * 2^26 rounded to an integer
// (nearest, ties to even, as mix_samples4's CVTPS2DQ in the encoder's
// environment) is mix_sample(x) exactly, as a float: below 2^23 in magnitude
// the integer fits, and from there x * 2^26 is an integer already. So r is the
// float CVTDQ2PS makes of mix_sample(x) (which rounds only from 2^24 up, where
// r has no more bits than a float holds), and r >= INPUT_CEILING exactly where
// mix_sample(x) is. Out of range, r is beyond ±2^31 (or infinite) where
// mix_sample saturates: the ceiling's lane gives 1.0 and the floor's -1.0
// either way. NaN is masked to 0, as mix_sample gives; -0.0 and 0.0 both give
// INPUT_ADDEND.
inline void input_frame(const FLOAT_STREAM_FRAMES& b, std::int32_t i, __m128 gain,
                        __m128& fronts_backs, __m128& centers) {
    const __m256 x = _mm256_insertf128_ps(_mm256_castps128_ps256(frame_float_fronts_backs(b, i)),
                                          frame_float_centers(b, i), 1);
    const __m256 rounded = _mm256_round_ps(_mm256_mul_ps(x, _mm256_set1_ps(67108864.0f)), // 2^26
                                           _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    const __m256 r = _mm256_and_ps(rounded, _mm256_cmp_ps(x, x, _CMP_ORD_Q));
    input_lanes(r, _mm256_cmp_ps(r, _mm256_set1_ps(static_cast<float>(INPUT_CEILING)), _CMP_GE_OQ),
                gain, fronts_backs, centers);
}
#else
struct D4 {
    __m128d lo, hi; // lanes 0-1, 2-3
};
inline D4 d4_set(double a, double b, double c, double d) {
    return {_mm_setr_pd(a, b), _mm_setr_pd(c, d)};
}
inline D4 d4_splat(double a) {
    return {_mm_set1_pd(a), _mm_set1_pd(a)};
}
inline void d4_store(D4 x, double (&out)[4]) {
    _mm_storeu_pd(out, x.lo);
    _mm_storeu_pd(out + 2, x.hi);
}
inline D4 operator+(D4 a, D4 b) {
    return {_mm_add_pd(a.lo, b.lo), _mm_add_pd(a.hi, b.hi)};
}
inline D4 operator*(D4 a, D4 b) {
    return {_mm_mul_pd(a.lo, b.lo), _mm_mul_pd(a.hi, b.hi)};
}
inline __m128d clamp_pair(__m128d x) {
    return _mm_min_pd(_mm_max_pd(x, _mm_set1_pd(-1.0)), _mm_set1_pd(1.0));
}
inline D4 d4_clamp(D4 x) {
    return {clamp_pair(x.lo), clamp_pair(x.hi)};
}
inline D4 d4_widen(__m128 f) {
    return {_mm_cvtps_pd(f), _mm_cvtps_pd(_mm_movehl_ps(f, f))};
}
inline __m128 d4_narrow(D4 x) {
    return _mm_movelh_ps(_mm_cvtpd_ps(x.lo), _mm_cvtpd_ps(x.hi));
}
inline D4 d4_round_single(D4 x) {
    return {_mm_cvtps_pd(_mm_cvtpd_ps(x.lo)), _mm_cvtps_pd(_mm_cvtpd_ps(x.hi))};
}

// a * b + c (see the AVX2 build): the plain multiply and add.
inline D4 d4_exact_product_add(D4 a, D4 b, D4 c) {
    return a * b + c;
}
// a + b (see the AVX2 build).
inline D4 d4_fused_add(D4 a, D4 b) {
    return a + b;
}

// input_sample on four samples, times the gain (as in the AVX2 build).
inline __m128 input_quad(__m128i s, __m128 gain) {
    const __m128 scaled = _mm_max_ps(
        _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(s), splat(INPUT_SCALE)), splat(INPUT_ADDEND)),
        splat(-1.0f));
    const __m128 high = _mm_castsi128_ps(_mm_cmpgt_epi32(s, _mm_set1_epi32(INPUT_CEILING - 1)));
    return _mm_mul_ps(select_lanes(high, splat(1.0f), scaled), gain);
}
template <typename SOURCE>
inline void input_frame(const SOURCE& b, std::int32_t i, __m128 gain, __m128& fronts_backs,
                        __m128& centers) {
    fronts_backs = input_quad(frame_fronts_backs(b, i), gain);
    centers = input_quad(frame_centers(b, i), gain);
}
#endif

// ---- the recurrences ----

// Four biquad sections side by side (biquad_section, lane by lane).
struct BIQUAD_LANES {
    D4 c[4];   // coefficients c0..c3 per lane; c4 is c0 (block_kernel_applies)
    D4 h0, h1; // histories, single-precision values held in double
};

// One step; x is the input as doubles. Returns the clamped output y in
// double, as the history updates see it before rounding. c4 * x is the very
// product c0 * x (formed once where nothing is fused).
inline D4 biquad_step(BIQUAD_LANES& q, D4 x) {
#if defined(__FMA__)
    // The coefficients and x hold single-precision values, so c0 * x and
    // c2 * x are exact and may be fused into their sums; c1 * y and c3 * y
    // (y a full double) are rounded first, as written. Sums commute:
    // c1 * y + c2 * x is fma(c2, x, c1 * y), c3 * y + c4 * x is
    // fma(c0, x, c3 * y); the sum with h1 goes to the multiply-add units.
    const D4 y = d4_clamp(d4_exact_product_add(q.c[0], x, q.h0));
    const D4 h0 =
        d4_round_single(d4_clamp(d4_fused_add(d4_exact_product_add(q.c[2], x, q.c[1] * y), q.h1)));
    q.h1 = d4_round_single(d4_clamp(d4_exact_product_add(q.c[0], x, q.c[3] * y)));
#else
    const D4 c0x = q.c[0] * x;
    const D4 y = d4_clamp(c0x + q.h0);
    const D4 h0 = d4_round_single(d4_clamp((q.c[1] * y + q.c[2] * x) + q.h1));
    q.h1 = d4_round_single(d4_clamp(q.c[3] * y + c0x));
#endif
    q.h0 = h0;
    return y;
}

// The four all-pass cascades: lanes (FL, FR, BL, BR), three sections each.
struct ALLPASS_LANES {
    D4 c0[3], c1[3]; // per section, the row of each lane's cascade
    D4 s[3];         // per section, each lane's state
};

// Section k over the four lanes; x holds single-precision values. Returns
// the clamped output in double; the state update sees it before rounding.
inline D4 allpass_lanes(ALLPASS_LANES& p, int k, D4 x) {
    // c0 and x hold single-precision values: the product is exact; c1 * y
    // is rounded on its own, then added on the multiply-add units
    const D4 y = d4_clamp(d4_exact_product_add(p.c0[k], x, p.s[k]));
    p.s[k] = d4_round_single(d4_clamp(d4_fused_add(p.c1[k] * y, x)));
    return y;
}

// Everything that carries over between frames, loaded from the instance at
// the start of a call and stored back at its end.
struct KERNEL_STATE {
    BIQUAD_LANES a; // FL, FR, BL, BR high-pass
    BIQUAD_LANES b; // C high-pass, LFE low-pass, BC high-pass, unused
    ALLPASS_LANES split;
    __m128 envelopes; // lanes 2, 3: back_left_envelope, back_right_envelope
    __m128 gain;
};

inline D4 coef_lanes(const float* a, const float* b, const float* c, const float* d, int k) {
    return d4_set(a[k], b[k], c[k], d[k]);
}

inline void load_splitters(const ENCODER_CONTEXT& context, KERNEL_STATE& k) {
    const PHASE_SPLITTER& l = context.left_splitter;
    const PHASE_SPLITTER& r = context.right_splitter;
    for (int s = 0; s < 3; ++s) {
        k.split.c0[s] = d4_set(l.section_coefs[s]->c0, r.section_coefs[s]->c0,
                               l.section_coefs[s + 3]->c0, r.section_coefs[s + 3]->c0);
        k.split.c1[s] = d4_set(l.section_coefs[s]->c1, r.section_coefs[s]->c1,
                               l.section_coefs[s + 3]->c1, r.section_coefs[s + 3]->c1);
        k.split.s[s] = d4_set(l.history[s], r.history[s], l.history[s + 3], r.history[s + 3]);
    }
}

inline void store_splitters(const KERNEL_STATE& k, ENCODER_CONTEXT& context) {
    float* l = context.left_splitter.history;
    float* r = context.right_splitter.history;
    for (int s = 0; s < 3; ++s) {
        double v[4];
        d4_store(k.split.s[s], v);
        l[s] = static_cast<float>(v[0]);
        r[s] = static_cast<float>(v[1]);
        l[s + 3] = static_cast<float>(v[2]);
        r[s + 3] = static_cast<float>(v[3]);
    }
}

// Which stages a call runs, and so which state it loads and stores.
enum KERNEL_PART {
    PART_WHOLE, // every stage
    PART_FRONT, // input rule, biquads, fold-down and envelopes: the biquad histories, envelopes
    PART_BACK,  // phase split and feed-forward pass: the splitter histories
};

inline void load_state(const ENCODER_CONTEXT& context, KERNEL_PART part, KERNEL_STATE& k) {
    if (part != PART_FRONT)
        load_splitters(context, k);
    if (part == PART_BACK)
        return;
    const FILTER_MEMORY& m = *context.memory;
    const float* hp = context.highpass_coefs;
    const float* lp = context.lowpass_coefs;
    for (int i = 0; i < 4; ++i) {
        k.a.c[i] = coef_lanes(hp, hp, hp, hp, i);
        k.b.c[i] = coef_lanes(hp, lp, hp, hp, i);
    }
    k.a.h0 = d4_set(m.highpass[HP_FRONT_LEFT].h0, m.highpass[HP_FRONT_RIGHT].h0,
                    m.highpass[HP_BACK_LEFT].h0, m.highpass[HP_BACK_RIGHT].h0);
    k.a.h1 = d4_set(m.highpass[HP_FRONT_LEFT].h1, m.highpass[HP_FRONT_RIGHT].h1,
                    m.highpass[HP_BACK_LEFT].h1, m.highpass[HP_BACK_RIGHT].h1);
    k.b.h0 = d4_set(m.highpass[HP_CENTER].h0, m.lowpass.h0, m.highpass[HP_BACK_CENTER].h0, 0.0);
    k.b.h1 = d4_set(m.highpass[HP_CENTER].h1, m.lowpass.h1, m.highpass[HP_BACK_CENTER].h1, 0.0);
    k.envelopes = _mm_setr_ps(0.0f, 0.0f, context.back_left_envelope, context.back_right_envelope);
    k.gain = splat(context.input_gain);
}

inline void store_state(const KERNEL_STATE& k, KERNEL_PART part, ENCODER_CONTEXT& context) {
    if (part != PART_FRONT)
        store_splitters(k, context);
    if (part == PART_BACK)
        return;
    FILTER_MEMORY& m = *context.memory;
    double h0[4], h1[4];
    d4_store(k.a.h0, h0);
    d4_store(k.a.h1, h1);
    const HIGHPASS_CHANNEL lanes_a[4] = {HP_FRONT_LEFT, HP_FRONT_RIGHT, HP_BACK_LEFT,
                                         HP_BACK_RIGHT};
    for (int i = 0; i < 4; ++i)
        m.highpass[lanes_a[i]] = {static_cast<float>(h0[i]), static_cast<float>(h1[i])};
    d4_store(k.b.h0, h0);
    d4_store(k.b.h1, h1);
    m.highpass[HP_CENTER] = {static_cast<float>(h0[0]), static_cast<float>(h1[0])};
    m.highpass[HP_BACK_CENTER] = {static_cast<float>(h0[2]), static_cast<float>(h1[2])};
    m.lowpass = {static_cast<float>(h0[1]), static_cast<float>(h1[1])};
    alignas(16) float e[4];
    _mm_store_ps(e, k.envelopes);
    context.back_left_envelope = e[2];
    context.back_right_envelope = e[3];
}

// Per frame of a chunk, what the feed-forward pass needs.
struct CHUNK_VALUES {
    __m128 shifted[KERNEL_CHUNK];   // FLs, FRs, BLs, BRs
    __m128 envelopes[KERNEL_CHUNK]; // lanes 2, 3: the envelopes after the frame
};

// The seven biquads of one frame: (FL, FR, BL, BR) and (C, LFE, BC, -) in,
// the same lanes out as floats. (An instance with the high-pass disabled goes
// frame by frame: block_kernel_applies.)
__attribute__((always_inline)) inline void filter_frame(KERNEL_STATE& k, __m128 xa, __m128 xb,
                                                        __m128& fa, __m128& fb) {
    fa = d4_narrow(biquad_step(k.a, d4_widen(xa)));
    fb = d4_narrow(biquad_step(k.b, d4_widen(xb)));
}

// The fold-down of one filtered frame and the steering envelopes' step.
// Returns (FLm, FRm, BLm, BRm).
inline __m128 fold_frame(KERNEL_STATE& k, __m128 fa, __m128 fb, __m128& envelopes) {
    // p = (C, LFE, BC, -) * 0.71 = (Cm, bass, BCm, -), within (-1, 1) without
    // a clamp; then w = (bass + FL, bass + FR, BCm + BL, BCm + BR), and Cm
    // into the fronts
    const __m128 p = _mm_mul_ps(fb, splat(MIX_GAIN));
    const __m128 w = sat_add_lanes(fa, _mm_shuffle_ps(p, p, _MM_SHUFFLE(2, 2, 1, 1)));
    const __m128 fronts = sat_add_lanes(w, _mm_shuffle_ps(p, p, _MM_SHUFFLE(0, 0, 0, 0)));
    const __m128 mixes = _mm_shuffle_ps(fronts, w, _MM_SHUFFLE(3, 2, 1, 0));

    // steering envelopes on |BLm|, |BRm|. With envelopes and magnitudes
    // within [0, 1] no clamp engages: e * 0.9 <= 0.9 and m * 0.100000024 <=
    // 0.100000024, whose sum is exactly 1.0, and rounding is monotonic.
    const __m128 magnitude = _mm_and_ps(mixes, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF)));
    k.envelopes = _mm_add_ps(_mm_mul_ps(k.envelopes, splat(ENVELOPE_DECAY)),
                             _mm_mul_ps(magnitude, splat(ENVELOPE_ATTACK)));
    envelopes = k.envelopes;
    return mixes;
}

// The recurrences over frames [first, first + n) of a call, software
// pipelined in six stages: at step t the input rule runs on frame t, the
// biquads on frame t - 1, the fold-down and envelopes on frame t - 2, and
// sections 1, 2 and 3 of the phase split on frames t - 3, t - 4 and t - 5.
// Each stage uses only what the step before produced, so the pieces of one
// step are independent and the processor overlaps them; every filter state
// still advances once per frame, in frame order. The front half runs stages
// 0 to 2 and leaves the fold-down's results in halfway; the back half runs
// stages 3 to 5 on them, three steps deep.
// Always inlined: out of line (as GCC leaves it once two blocks share it, the
// 16-bit and the float results) the state goes through memory, about 5
// percent slower.
template <KERNEL_PART PART, typename SOURCE>
__attribute__((always_inline)) inline void
run_recurrences(KERNEL_STATE& state, const SOURCE& caller_buffers, std::int32_t first,
                std::int32_t n, CHUNK_VALUES& values, const MIX_HALFWAY& caller_halfway) {
    // Local copies of the pointers: a store of an __m128 may alias anything,
    // and would otherwise make every step reload them.
    const SOURCE buffers = caller_buffers;
    const MIX_HALFWAY halfway = caller_halfway;
    constexpr int FIRST = PART == PART_BACK ? 3 : 0; // the first stage this part runs
    constexpr int LAST = PART == PART_FRONT ? 2 : 5; // and the last
    constexpr std::int32_t DEPTH = LAST - FIRST + 1;
    KERNEL_STATE k = state; // a local copy the compiler can keep in registers
    // what each stage hands to the next
    __m128 xa = _mm_setzero_ps(), xb = xa, fa = xa, fb = xa;
    D4 x1{}, x2{}, x3{};
    // FULL: every stage runs (steps DEPTH - 1 to n - 1); otherwise a stage
    // runs only for frames that exist (filling and draining the pipeline).
    const auto step = [&](auto full, std::int32_t t) __attribute__((always_inline)) {
        constexpr bool FULL = decltype(full)::value;
        // stage runs this step, on frame t - lag(stage)
        const auto lag = [&](int stage) { return stage - FIRST; };
        const auto has = [&](int stage) {
            return stage >= FIRST && stage <= LAST &&
                   (FULL || (t >= lag(stage) && t - lag(stage) < n));
        };
        if (has(5))
            values.shifted[t - lag(5)] = d4_narrow(allpass_lanes(k.split, 2, x3));
        if (has(4))
            x3 = d4_round_single(allpass_lanes(k.split, 1, x2));
        if (has(3)) {
            if (PART == PART_BACK)
                x1 = d4_widen(_mm_loadu_ps(halfway.mixes + 4 * (first + t)));
            x2 = d4_round_single(allpass_lanes(k.split, 0, x1));
        }
        if (has(2)) {
            if (PART == PART_FRONT) {
                __m128 envelopes;
                const __m128 mixes = fold_frame(k, fa, fb, envelopes);
                _mm_storeu_ps(halfway.mixes + 4 * (first + t - 2), mixes);
                // lanes 2 and 3 only: the back half needs nothing else
                _mm_storeh_pi(reinterpret_cast<__m64*>(halfway.envelopes + 2 * (first + t - 2)),
                              envelopes);
            } else {
                x1 = d4_widen(fold_frame(k, fa, fb, values.envelopes[t - 2]));
            }
        }
        if (has(1))
            filter_frame(k, xa, xb, fa, fb);
        if (has(0))
            input_frame(buffers, first + t, k.gain, xa, xb);
    };
    std::int32_t t = 0;
    for (; t < DEPTH - 1; ++t)
        step(std::false_type{}, t);
    for (; t < n; ++t)
        step(std::true_type{}, t);
    for (; t < n + DEPTH - 1; ++t)
        step(std::false_type{}, t);
    state = k;
}

// ---- the feed-forward pass, eight frames at a time ----

#if defined(__AVX2__)
struct F8 {
    __m256 v; // one lane per frame
};
inline F8 f8_splat(float a) {
    return {_mm256_set1_ps(a)};
}
inline F8 operator+(F8 a, F8 b) {
    return {_mm256_add_ps(a.v, b.v)};
}
inline F8 operator-(F8 a, F8 b) {
    return {_mm256_sub_ps(a.v, b.v)};
}
inline F8 operator*(F8 a, F8 b) {
    return {_mm256_mul_ps(a.v, b.v)};
}
inline F8 operator/(F8 a, F8 b) {
    return {_mm256_div_ps(a.v, b.v)};
}
inline F8 f8_min(F8 a, F8 b) {
    return {_mm256_min_ps(a.v, b.v)};
}
inline F8 f8_max(F8 a, F8 b) {
    return {_mm256_max_ps(a.v, b.v)};
}
inline F8 f8_less(F8 a, F8 b) {
    return {_mm256_cmp_ps(a.v, b.v, _CMP_LT_OQ)};
}
// a where mask is set, else b.
inline F8 f8_select(F8 mask, F8 a, F8 b) {
    return {_mm256_blendv_ps(b.v, a.v, mask.v)};
}

// Eight frames' four-lane values q[0..7] as four vectors of eight frames:
// out[c] holds lane c of every frame, in frame order.
inline void f8_transpose(const __m128* q, F8 (&out)[4]) {
    const __m256 r0 = _mm256_set_m128(q[4], q[0]), r1 = _mm256_set_m128(q[5], q[1]);
    const __m256 r2 = _mm256_set_m128(q[6], q[2]), r3 = _mm256_set_m128(q[7], q[3]);
    const __m256 t0 = _mm256_unpacklo_ps(r0, r1), t1 = _mm256_unpackhi_ps(r0, r1);
    const __m256 t2 = _mm256_unpacklo_ps(r2, r3), t3 = _mm256_unpackhi_ps(r2, r3);
    out[0] = {_mm256_shuffle_ps(t0, t2, 0x44)};
    out[1] = {_mm256_shuffle_ps(t0, t2, 0xEE)};
    out[2] = {_mm256_shuffle_ps(t1, t3, 0x44)};
    out[3] = {_mm256_shuffle_ps(t1, t3, 0xEE)};
}
#else
struct F8 {
    __m128 lo, hi; // frames 0-3, 4-7
};
inline F8 f8_splat(float a) {
    return {splat(a), splat(a)};
}
inline F8 operator+(F8 a, F8 b) {
    return {_mm_add_ps(a.lo, b.lo), _mm_add_ps(a.hi, b.hi)};
}
inline F8 operator-(F8 a, F8 b) {
    return {_mm_sub_ps(a.lo, b.lo), _mm_sub_ps(a.hi, b.hi)};
}
inline F8 operator*(F8 a, F8 b) {
    return {_mm_mul_ps(a.lo, b.lo), _mm_mul_ps(a.hi, b.hi)};
}
inline F8 operator/(F8 a, F8 b) {
    return {_mm_div_ps(a.lo, b.lo), _mm_div_ps(a.hi, b.hi)};
}
inline F8 f8_min(F8 a, F8 b) {
    return {_mm_min_ps(a.lo, b.lo), _mm_min_ps(a.hi, b.hi)};
}
inline F8 f8_max(F8 a, F8 b) {
    return {_mm_max_ps(a.lo, b.lo), _mm_max_ps(a.hi, b.hi)};
}
inline F8 f8_less(F8 a, F8 b) {
    return {_mm_cmplt_ps(a.lo, b.lo), _mm_cmplt_ps(a.hi, b.hi)};
}
inline F8 f8_select(F8 mask, F8 a, F8 b) {
    return {select_lanes(mask.lo, a.lo, b.lo), select_lanes(mask.hi, a.hi, b.hi)};
}
inline void f8_transpose(const __m128* q, F8 (&out)[4]) {
    __m128 a0 = q[0], a1 = q[1], a2 = q[2], a3 = q[3];
    __m128 b0 = q[4], b1 = q[5], b2 = q[6], b3 = q[7];
    _MM_TRANSPOSE4_PS(a0, a1, a2, a3);
    _MM_TRANSPOSE4_PS(b0, b1, b2, b3);
    out[0] = {a0, b0};
    out[1] = {a1, b1};
    out[2] = {a2, b2};
    out[3] = {a3, b3};
}
#endif

inline F8 f8_clamp(F8 x) {
    return f8_min(f8_max(x, f8_splat(-1.0f)), f8_splat(1.0f));
}

#if !defined(__AVX2__)
// output_sample on four results, in order: r * 32767 exactly in double,
// rounded to an integer by adding and removing ROUND_MAGIC.
inline __m128i output_quad(__m128 r) {
    const __m128d scale = _mm_set1_pd(32767.0);
    const __m128d magic = _mm_set1_pd(ROUND_MAGIC);
    const __m128d a = _mm_mul_pd(_mm_cvtps_pd(r), scale);
    const __m128d b = _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(r, r)), scale);
    return _mm_unpacklo_epi64(_mm_cvttpd_epi32(_mm_sub_pd(_mm_add_pd(a, magic), magic)),
                              _mm_cvttpd_epi32(_mm_sub_pd(_mm_add_pd(b, magic), magic)));
}
#endif

// output_sample on four results already in double (exactly): r * 32767 is
// exact in double, and adding and removing ROUND_MAGIC rounds it to an integer.
#if defined(__AVX2__)
inline __m128i output_quad_wide(__m256d r) {
    const __m256d magic = _mm256_set1_pd(ROUND_MAGIC);
    const __m256d scaled = _mm256_mul_pd(r, _mm256_set1_pd(32767.0));
    return _mm256_cvttpd_epi32(_mm256_sub_pd(_mm256_add_pd(scaled, magic), magic));
}
#endif

// Interleaves eight frames' left and right results as sixteen 16-bit samples.
inline void store_samples(F8 left, F8 right, std::int16_t* out) {
#if defined(__AVX2__)
    const __m256 lo = _mm256_unpacklo_ps(left.v, right.v); // frames 0, 1 | 4, 5
    const __m256 hi = _mm256_unpackhi_ps(left.v, right.v); // frames 2, 3 | 6, 7
    const __m256 f0123 = _mm256_permute2f128_ps(lo, hi, 0x20);
    const __m256 f4567 = _mm256_permute2f128_ps(lo, hi, 0x31);
    const auto eight_samples = [](__m256 four_frames) {
        return _mm_packs_epi32(
            output_quad_wide(_mm256_cvtps_pd(_mm256_castps256_ps128(four_frames))),
            output_quad_wide(_mm256_cvtps_pd(_mm256_extractf128_ps(four_frames, 1))));
    };
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), eight_samples(f0123));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), eight_samples(f4567));
#else
    const __m128i f0123 = _mm_packs_epi32(output_quad(_mm_unpacklo_ps(left.lo, right.lo)),
                                          output_quad(_mm_unpackhi_ps(left.lo, right.lo)));
    const __m128i f4567 = _mm_packs_epi32(output_quad(_mm_unpacklo_ps(left.hi, right.hi)),
                                          output_quad(_mm_unpackhi_ps(left.hi, right.hi)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), f0123);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), f4567);
#endif
}

// Eight frames of output (sixteen samples) from their shifted mixes and
// envelopes: steer_gains' ratio and curves, the output mix and output_sample.
//
// Clamps are written only where they can engage. The envelopes lie within
// [0, 1] and the shifted mixes within [-1, 1], so: every product of two
// values within [-1, 1] stays within it; the ratio's numerator lies within
// [0, 0.25] and its divisor within [1e-9, 1] (1 + 1e-9 rounds to 1). On the
// lower curve, taken for a limited ratio below 0.25, d lies within
// [0.25, 1), d * 0.4825 within [0, 0.4825), d2 * -0.1738 within (-0.1738, 0],
// so both sums stay within (-1, 1). On the upper curve, taken for a limited
// ratio r within [0.25, 0.9994], -r + 0.9776 r^2 lies within [-0.26, -0.02],
// adding -0.3712 r^3 keeps it above -0.63, and adding 0.9 gives [0.27, 0.9].
// Each curve is computed on all eight frames and chosen per frame; the values
// of the curve not chosen (with d up to 4) are finite and discarded. What
// remains are the sums of the output mix, which do reach beyond ±1.
__attribute__((always_inline)) inline void
feed_forward(const __m128* shifted, const __m128* envelopes, F8& left, F8& right) {
    F8 s[4], e[4];
    f8_transpose(shifted, s);
    f8_transpose(envelopes, e);
    const F8 fls = s[0], frs = s[1], bls = s[2], brs = s[3];
    const F8 left_env = e[2], right_env = e[3];

    const F8 r = (right_env * f8_splat(RATIO_SCALE)) / (left_env + f8_splat(RATIO_GUARD));
    const F8 limited = f8_min(f8_max(r, f8_splat(RATIO_LOWER_LIMIT)), f8_splat(RATIO_UPPER_LIMIT));
    const F8 lower = f8_less(limited, f8_splat(CURVE_SPLIT));

    const F8 d = limited * f8_splat(LOWER_SCALE);
    const F8 d2 = d * d;
    const F8 g_lower = (d * f8_splat(LOWER_C1) + d2 * f8_splat(LOWER_C2)) + f8_splat(LOWER_C0);
    const F8 r2 = limited * limited;
    const F8 r3 = r2 * limited;
    const F8 g_upper =
        ((limited * f8_splat(UPPER_C1) + r2 * f8_splat(UPPER_C2)) + r3 * f8_splat(UPPER_C3)) +
        f8_splat(UPPER_C0);
    const F8 fixed = f8_splat(FIXED_CROSS_GAIN);
    const F8 left_cross = f8_select(lower, fixed, g_upper);
    const F8 right_cross = f8_select(lower, g_lower, fixed);

    const F8 mix = f8_splat(MIX_GAIN);
    const F8 left_back = f8_clamp(bls * mix + left_cross * brs);
    const F8 right_back = f8_clamp(brs * mix + right_cross * bls);
    left = f8_clamp(fls + left_back);
    right = f8_clamp(frs - right_back);
}

// Where a block's results go: interleaved 16-bit samples (output_sample), or
// the results themselves as floats, left and right apart.
struct FLOAT_RESULTS {
    float* left;
    float* right;
};

// Eight frames' results stored for frames at .. at + 7.
inline void store_results(F8 left, F8 right, std::int16_t* out, std::int32_t at) {
    store_samples(left, right, out + 2 * at);
}

inline void store_results(F8 left, F8 right, const FLOAT_RESULTS& out, std::int32_t at) {
#if defined(__AVX2__)
    _mm256_storeu_ps(out.left + at, left.v);
    _mm256_storeu_ps(out.right + at, right.v);
#else
    _mm_storeu_ps(out.left + at, left.lo);
    _mm_storeu_ps(out.left + at + 4, left.hi);
    _mm_storeu_ps(out.right + at, right.lo);
    _mm_storeu_ps(out.right + at + 4, right.hi);
#endif
}

// The results as floats, interleaved as left, right pairs (the C interface's
// float output).
struct INTERLEAVED_RESULTS {
    float* frames;
};

inline void store_results(F8 left, F8 right, const INTERLEAVED_RESULTS& out, std::int32_t at) {
    float* f = out.frames + 2 * static_cast<std::ptrdiff_t>(at);
#if defined(__AVX2__)
    const __m256 lo = _mm256_unpacklo_ps(left.v, right.v); // frames 0, 1 | 4, 5
    const __m256 hi = _mm256_unpackhi_ps(left.v, right.v); // frames 2, 3 | 6, 7
    _mm256_storeu_ps(f, _mm256_permute2f128_ps(lo, hi, 0x20));
    _mm256_storeu_ps(f + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
#else
    _mm_storeu_ps(f, _mm_unpacklo_ps(left.lo, right.lo));
    _mm_storeu_ps(f + 4, _mm_unpackhi_ps(left.lo, right.lo));
    _mm_storeu_ps(f + 8, _mm_unpacklo_ps(left.hi, right.hi));
    _mm_storeu_ps(f + 12, _mm_unpackhi_ps(left.hi, right.hi));
#endif
}

// Eight frames' results of which only the first n (1 to 7) are real, stored
// for frames at .. at + n - 1: nothing beyond them is written.
template <typename SINK>
inline void store_partial_results(F8 left, F8 right, SINK out, std::int32_t at, std::int32_t n);

template <>
inline void store_partial_results(F8 left, F8 right, std::int16_t* out, std::int32_t at,
                                  std::int32_t n) {
    std::int16_t tail[16];
    store_samples(left, right, tail);
    std::memcpy(out + 2 * at, tail, sizeof(std::int16_t) * 2 * static_cast<std::size_t>(n));
}

template <>
inline void store_partial_results(F8 left, F8 right, FLOAT_RESULTS out, std::int32_t at,
                                  std::int32_t n) {
    float tail_left[8], tail_right[8];
    store_results(left, right, FLOAT_RESULTS{tail_left, tail_right}, 0);
    std::memcpy(out.left + at, tail_left, sizeof(float) * static_cast<std::size_t>(n));
    std::memcpy(out.right + at, tail_right, sizeof(float) * static_cast<std::size_t>(n));
}

template <>
inline void store_partial_results(F8 left, F8 right, INTERLEAVED_RESULTS out, std::int32_t at,
                                  std::int32_t n) {
    float tail[16];
    store_results(left, right, INTERLEAVED_RESULTS{tail}, 0);
    std::memcpy(out.frames + 2 * static_cast<std::ptrdiff_t>(at), tail,
                sizeof(float) * 2 * static_cast<std::size_t>(n));
}

// One call of a part over frame_count frames, state carried in and out of
// the instance: the whole encoder from buffers to out, the front half from
// buffers to halfway, or the back half from halfway to out.
template <KERNEL_PART PART, typename SOURCE, typename SINK>
inline void run_block(ENCODER_CONTEXT& context, const SOURCE& buffers, std::int32_t frame_count,
                      SINK out, const MIX_HALFWAY& halfway) {
    KERNEL_STATE k;
    load_state(context, PART, k);
    alignas(32) CHUNK_VALUES values;
    for (std::int32_t first = 0; first < frame_count; first += KERNEL_CHUNK) {
        const std::int32_t n =
            frame_count - first < KERNEL_CHUNK ? frame_count - first : KERNEL_CHUNK;
        run_recurrences<PART>(k, buffers, first, n, values, halfway);
        if (PART == PART_FRONT)
            continue;
        if (PART == PART_BACK)
            for (std::int32_t t = 0; t < n; ++t)
                values.envelopes[t] = _mm_loadh_pi(
                    _mm_setzero_ps(),
                    reinterpret_cast<const __m64*>(halfway.envelopes + 2 * (first + t)));
        const __m128* envelopes = values.envelopes;
        std::int32_t j = 0;
        for (; j + 8 <= n; j += 8) {
            F8 left, right;
            feed_forward(values.shifted + j, envelopes + j, left, right);
            store_results(left, right, out, first + j);
        }
        if (j < n) {
            // the last one to seven frames, padded with silent frames
            __m128 shifted[8], tail_envelopes[8];
            for (std::int32_t t = 0; t < 8; ++t) {
                const bool real = j + t < n;
                shifted[t] = real ? values.shifted[j + t] : _mm_setzero_ps();
                tail_envelopes[t] = real ? envelopes[j + t] : _mm_setzero_ps();
            }
            F8 left, right;
            feed_forward(shifted, tail_envelopes, left, right);
            store_partial_results(left, right, out, first + j, n - j);
        }
    }
    store_state(k, PART, context);
}

// The whole encoder, for an instance with the high-pass enabled
// (block_kernel_applies).
inline void run_block_kernel(ENCODER_CONTEXT& context, const MIX_BUFFERS& buffers,
                             std::int32_t frame_count, std::int16_t* out) {
    const MIX_HALFWAY none{nullptr, nullptr};
    run_block<PART_WHOLE>(context, buffers, frame_count, out, none);
}

// The same with the results kept as floats (encode_mix_block_float).
inline void run_block_kernel_float(ENCODER_CONTEXT& context, const MIX_BUFFERS& buffers,
                                   std::int32_t frame_count, float* left, float* right) {
    const MIX_HALFWAY none{nullptr, nullptr};
    run_block<PART_WHOLE>(context, buffers, frame_count, FLOAT_RESULTS{left, right}, none);
}

// The whole encoder from any source (MIX_BUFFERS, STREAM_FRAMES,
// FLOAT_STREAM_FRAMES) into any sink (16-bit samples, FLOAT_RESULTS,
// INTERLEAVED_RESULTS).
template <typename SOURCE, typename SINK>
inline void run_interleaved_kernel(ENCODER_CONTEXT& context, const SOURCE& source,
                                   std::int32_t frame_count, SINK out) {
    const MIX_HALFWAY none{nullptr, nullptr};
    run_block<PART_WHOLE>(context, source, frame_count, out, none);
}

// The two halves (see MIX_HALFWAY).
inline void run_front_kernel(ENCODER_CONTEXT& context, const MIX_BUFFERS& buffers,
                             std::int32_t frame_count, const MIX_HALFWAY& halfway) {
    run_block<PART_FRONT>(context, buffers, frame_count, static_cast<std::int16_t*>(nullptr),
                          halfway);
}

inline void run_back_kernel(ENCODER_CONTEXT& context, const MIX_HALFWAY& halfway,
                            std::int32_t frame_count, std::int16_t* out) {
    const MIX_BUFFERS none{nullptr, nullptr, nullptr, nullptr};
    run_block<PART_BACK>(context, none, frame_count, out, halfway);
}

} // namespace
