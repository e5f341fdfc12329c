// SPDX-License-Identifier: Zlib
// Saturating arithmetic of the signal path.
//
// Every value the encoder stores or passes on is single precision on a ±1.0
// full scale. Each product or sum is formed in double precision from its
// single-precision operands, clamped to [-1, 1] while still in double, and
// rounded once to single. Because ±1.0 are exact in single precision the
// clamp and the rounding commute, and because double carries more than twice
// single's precision, the double product or sum of two floats rounded to
// single equals the correctly rounded single result.
#pragma once

#include <cstdint>

// x clamped to [-1, 1]. Both comparisons are strict and false for NaN, so a
// bound comes back unchanged, NaN stays NaN, ±inf become ±1 and -0.0 stays -0.0.
inline double clamp_unit(double x) {
    if (x > 1.0)
        return 1.0;
    if (x < -1.0)
        return -1.0;
    return x;
}

// The block kernel mirrors these three with SIMD min/max and float lanes
// (its header says why the bits agree); tests/test_block_kernel.cpp and
// fuzz_mix_block hold the two equal.

// single(clamp_unit(a * b))
inline float sat_mul(float a, float b) {
    return static_cast<float>(clamp_unit(static_cast<double>(a) * static_cast<double>(b)));
}

// single(clamp_unit(a + b)); a saturating difference is sat_add(a, -b).
inline float sat_add(float a, float b) {
    return static_cast<float>(clamp_unit(static_cast<double>(a) + static_cast<double>(b)));
}
