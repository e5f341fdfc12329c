// mix_sample on several samples at once: four floats (the C interface's float
// input, within the encoder's floating-point environment) and two doubles (the
// tools' block conversions of ±1.0-scale audio after a gain, or resampled).
//
// Every function here has internal linkage: the AVX2 kernel's translation
// unit includes them too, and a shared inline definition built with AVX2
// could otherwise stand in for the baseline's.
#pragma once

#include <emmintrin.h>

namespace {

// mix_sample on four floats. x * 2^26 is exact in single precision too (a
// power of two; a float of magnitude 2^102 or more becomes infinite, which
// saturates as it should), and CVTPS2DQ rounds it to nearest, ties to even.
// Out of range and for NaN it gives 0x80000000: right for -2^31 and below;
// from +2^31 up the mask of that comparison turns it into 0x7FFFFFFF, and NaN
// is masked to 0. CVTPS2DQ rounds as MXCSR says: only within the encoder's
// floating-point environment (an ENCODER_FP_SCOPE). tests/test_mix_block.cpp
// holds it (through split_float_stream) equal to mix_sample.
inline __m128i mix_samples4(__m128 x) {
    const __m128 scaled = _mm_mul_ps(x, _mm_set1_ps(67108864.0f)); // 2^26
    __m128i v = _mm_cvtps_epi32(scaled);
    v = _mm_xor_si128(v, _mm_castps_si128(_mm_cmpge_ps(scaled, _mm_set1_ps(2147483648.0f))));
    return _mm_and_si128(v, _mm_castps_si128(_mm_cmpord_ps(x, x)));
}

// mix_sample on two doubles: the same integers, lane by lane, by the same
// exact operations: x * 2^26, truncation, and a correction of the exact
// fraction left over, ties to even; saturated to 32 bits; NaN gives 0. Like
// mix_sample it gives these integers in any rounding mode and with
// flush-to-zero or denormals-are-zero set (CVTTPD2DQ truncates whatever MXCSR
// says). tests/test_mix_sample_lanes.cpp holds it equal to mix_sample.
// x: in, two samples on the ±1.0 scale. Returns the two mix-buffer samples in
// the low two 32-bit lanes (the upper two are zero).
inline __m128i mix_samples2(__m128d x) {
    const __m128d scaled = _mm_mul_pd(x, _mm_set1_pd(67108864.0)); // 2^26: exact, or infinite
    const __m128d low = _mm_cmple_pd(scaled, _mm_set1_pd(-2147483648.0)); // false for NaN
    const __m128d high = _mm_cmpge_pd(scaled, _mm_set1_pd(2147483647.0));
    const __m128d outside = _mm_or_pd(_mm_or_pd(low, high), _mm_cmpunord_pd(scaled, scaled));
    // within (-2^31, 2^31 - 1) truncation fits and the fraction is exact; the
    // lanes outside are worked on as 0 and replaced below
    const __m128d t = _mm_andnot_pd(outside, scaled);
    const __m128i whole = _mm_cvttpd_epi32(t);
    const __m128d fraction = _mm_sub_pd(t, _mm_cvtepi32_pd(whole));
    const __m128i one = _mm_set1_epi32(1);
    const __m128d odd = _mm_castsi128_pd(_mm_cmpeq_epi32(
        _mm_and_si128(_mm_shuffle_epi32(whole, _MM_SHUFFLE(1, 1, 0, 0)), one), one));
    const __m128d half = _mm_set1_pd(0.5);
    const __m128d minus_half = _mm_set1_pd(-0.5);
    const __m128d up =
        _mm_or_pd(_mm_cmpgt_pd(fraction, half), _mm_and_pd(_mm_cmpeq_pd(fraction, half), odd));
    const __m128d down = _mm_or_pd(_mm_cmplt_pd(fraction, minus_half),
                                   _mm_and_pd(_mm_cmpeq_pd(fraction, minus_half), odd));
    // a 64-bit lane mask as a 32-bit one in lanes 0 and 1
    const auto narrow = [](__m128d m) {
        return _mm_shuffle_epi32(_mm_castpd_si128(m), _MM_SHUFFLE(3, 3, 2, 0));
    };
    const __m128i keep = _mm_setr_epi32(-1, -1, 0, 0);
    // a mask is -1: whole - up + down
    __m128i r = _mm_add_epi32(_mm_sub_epi32(whole, narrow(up)), narrow(down));
    r = _mm_andnot_si128(narrow(_mm_or_pd(low, high)), r);
    r = _mm_or_si128(r, _mm_and_si128(narrow(high), _mm_set1_epi32(0x7FFFFFFF)));
    r = _mm_or_si128(r, _mm_and_si128(narrow(low), _mm_set1_epi32(static_cast<int>(0x80000000u))));
    return _mm_and_si128(r, keep);
}

} // namespace
