// SPDX-License-Identifier: Zlib
// Constant coefficient tables of the filter sections, shared read-only by
// every encoder instance. The stored bit patterns bind; the decimals in the
// comments are the exact stored values.
//
// None of the tables depends on the sample rate: every frequency below is a
// fraction of the rate fs at which the encoder runs.
#pragma once

#include "float_bits.h"

// One first-order all-pass section: H(z) = (c0 + z^-1) / (1 - c1 z^-1).
struct ALLPASS_ROW {
    float c0; // feed-forward coefficient
    float c1; // pole; not exactly -c0 (see ALLPASS_COEFS)
};

// Six all-pass rows. Rows 1-3 form the front cascade, rows 4-6 the back
// cascade; their -90 degree points interleave (4, 1, 5, 2, 6, 3 from low to
// high), which keeps the two cascades about 90 degrees apart from 0.0019 fs to
// 0.062 fs. All values are whole multiples of 2^-19, and c0 + c1 is -2^-18
// (rows 1 and 5) or -2^-19 (the others), so the magnitude departs from unity
// by at most 0.0024 dB (row 4 at DC).
//
//   row  pole c1     -90 deg at    at 44.1 kHz
//    1   0.971836    0.0045458 fs    200.5 Hz
//    2   0.785429    0.0380714 fs   1679.0 Hz
//    3  -0.543100    0.4083687 fs  18009.1 Hz
//    4   0.992884    0.0011365 fs     50.1 Hz
//    5   0.917782    0.0136377 fs    601.4 Hz
//    6   0.469725    0.1102186 fs   4860.6 Hz
constexpr ALLPASS_ROW allpass_row(std::uint32_t c0_bits, std::uint32_t c1_bits) {
    return {float_from_bits(c0_bits), float_from_bits(c1_bits)};
}

inline constexpr ALLPASS_ROW ALLPASS_COEFS[6] = {
    //          c0 bits     c1 bits        c0, c1
    allpass_row(0xBF78CA80, 0x3F78CA40), // -0.97183990478515625, 0.971836090087890625
    allpass_row(0xBF491200, 0x3F4911E0), // -0.785430908203125, 0.7854290008544921875
    allpass_row(0x3F0B0880, 0xBF0B08A0), // 0.54309844970703125, -0.5431003570556640625
    allpass_row(0xBF7E2DC0, 0x3F7E2DA0), // -0.992885589599609375, 0.9928836822509765625
    allpass_row(0xBF6AF400, 0x3F6AF3C0), // -0.91778564453125, 0.917781829833984375
    allpass_row(0xBEF08000, 0x3EF07FC0), // -0.4697265625, 0.4697246551513671875
};

// Biquad coefficients in storage order c0..c4 = b0, -a1, b1, -a2, b2 of
// H(z) = (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2): the feedback
// coefficients are stored negated.
//
// Second-order Butterworth low-pass and high-pass by the bilinear transform,
// corner prewarped to 80 Hz at 44 100 Hz (0.0018141 fs), each value rounded to
// nearest single precision:
//   K = tan(pi * 80 / 44100), n = 1 / (1 + sqrt(2) K + K^2)
//   low-pass b0 = K^2 n, high-pass b0 = n, b1 = +-2 b0, b2 = b0,
//   -a1 = 2 (1 - K^2) n, -a2 = -(1 - sqrt(2) K + K^2) n.
// Poles at radius 0.99197274, angle +-2 pi 0.00128325 (Q 0.7072 after
// rounding). Low-pass: 0.99962 at DC, -3.010 dB at 0.0018141 fs, double zero
// at fs/2. High-pass: double zero at DC, -3.010 dB at 0.0018141 fs, 1.00000002
// at fs/2. The generator is scripts/design-biquads.py.

// The corner of both as a fraction of the sample rate (80 Hz at 44.1 kHz).
inline constexpr double FILTER_CORNER = 0.0018141;
inline constexpr float LOWPASS_COEFS[5] = {
    float_from_bits(0x380722DC), // b0   0.000032218973501585423946380615234375
    float_from_bits(0x3FFDEFD0), // -a1  1.9838809967041015625
    float_from_bits(0x388722DC), // b1   0.00006443794700317084789276123046875
    float_from_bits(0xBF7BE813), // -a2 -0.984009921550750732421875
    float_from_bits(0x380722DC), // b2   0.000032218973501585423946380615234375
};

inline constexpr float HIGHPASS_COEFS[5] = {
    float_from_bits(0x3F7DF1ED), // b0   0.991972744464874267578125
    float_from_bits(0x3FFDEFD0), // -a1  1.9838809967041015625
    float_from_bits(0xBFFDF1ED), // b1  -1.98394548892974853515625
    float_from_bits(0xBF7BE813), // -a2 -0.984009921550750732421875
    float_from_bits(0x3F7DF1ED), // b2   0.991972744464874267578125
};

static_assert(LOWPASS_COEFS[2] == 2.0f * LOWPASS_COEFS[0] && LOWPASS_COEFS[4] == LOWPASS_COEFS[0]);
static_assert(HIGHPASS_COEFS[2] == -2.0f * HIGHPASS_COEFS[0] &&
              HIGHPASS_COEFS[4] == HIGHPASS_COEFS[0]);
static_assert(LOWPASS_COEFS[1] == HIGHPASS_COEFS[1] && LOWPASS_COEFS[3] == HIGHPASS_COEFS[3]);
static_assert(ALLPASS_COEFS[0].c0 + ALLPASS_COEFS[0].c1 == -0x1p-18f);
static_assert(ALLPASS_COEFS[3].c0 + ALLPASS_COEFS[3].c1 == -0x1p-19f);
