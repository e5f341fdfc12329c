// SPDX-License-Identifier: Zlib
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

// mix_sample on two doubles, the two integers in the low lanes (the upper
// two are zero). x * 2^26 is exact in double (or infinite), and CVTPD2DQ
// rounds it to nearest, ties to even. Out of range and for NaN it gives
// 0x80000000: right for -2^31 - 0.5 and below; from 2^31 - 0.5 up (which
// would round to 2^31) the mask of that comparison turns it into 0x7FFFFFFF,
// and NaN is masked to 0. Like mix_samples4, only within the encoder's
// floating-point environment. tests/test_mix_sample_lanes.cpp holds it equal
// to mix_sample.
//   x: in, two samples on the ±1.0 scale
inline __m128i mix_samples2(__m128d x) {
    const __m128d scaled = _mm_mul_pd(x, _mm_set1_pd(67108864.0)); // 2^26
    const __m128i v = _mm_cvtpd_epi32(scaled);
    // the 64-bit lane masks as 32-bit ones in lanes 0 and 1, zero above
    const auto narrow = [](__m128d m) {
        return _mm_and_si128(_mm_shuffle_epi32(_mm_castpd_si128(m), _MM_SHUFFLE(3, 3, 2, 0)),
                             _mm_setr_epi32(-1, -1, 0, 0));
    };
    const __m128i high = narrow(_mm_cmpge_pd(scaled, _mm_set1_pd(2147483647.5)));
    return _mm_and_si128(_mm_xor_si128(v, high), narrow(_mm_cmpord_pd(x, x)));
}

} // namespace
