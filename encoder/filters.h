// SPDX-License-Identifier: Zlib
// Recursive filter sections of the signal path: first-order all-pass, the
// phase-split pair built from two all-pass cascades, and the biquad.
//
// The sections keep no state of their own; each updates a history its caller
// owns (in the instance's FILTER_MEMORY). Every multiply-add is formed in
// double precision in the order written, clamped whole with clamp_unit (its
// single products are not clamped), and rounded to single when stored.
#pragma once

#include "coefs.h"
#include "saturate.h"

// Two-float state of one biquad_section, in the order it keeps it.
struct BIQUAD_HISTORY {
    float h0;
    float h1;
};
static_assert(sizeof(BIQUAD_HISTORY) == 8);

// Descriptor of one phase-split pair.
struct PHASE_SPLITTER {
    float* history;                      // six consecutive all-pass states, one per section
    const ALLPASS_ROW* section_coefs[6]; // row used by sections 1..6
};

// One all-pass step.
//   row:   in, coefficient pair
//   state: in/out, the section's single float of history, within [-1, 1]
//   x:     in, sample on the ±1.0 scale
// Returns the output, within [-1, 1]. The clamped output feeds the state
// update before it is rounded.
// The block kernel mirrors it lane by lane (allpass_lanes); BlockKernel tests
// in tests/test_block_kernel.cpp and fuzz_mix_block hold the two equal.
inline float allpass_section(const ALLPASS_ROW& row, float& state, float x) {
    const double y = clamp_unit(static_cast<double>(row.c0) * x + state);
    state = static_cast<float>(clamp_unit(static_cast<double>(row.c1) * y + x));
    return static_cast<float>(y);
}

// Runs sections 1-3 over a, then sections 4-6 over b; each section's output is
// rounded to single before it enters the next. Over 0.0019 fs to 0.062 fs the
// result a leads b by 90 ± 5 degrees.
//   splitter: in/out, its six history floats advance one sample
//   a, b:     in/out, replaced by their filtered values
// The block kernel mirrors it, four lanes per section; tests/test_block_kernel.cpp
// and fuzz_mix_block hold the two equal.
inline void phase_split_pair(PHASE_SPLITTER& splitter, float& a, float& b) {
    float* h = splitter.history;
    a = allpass_section(*splitter.section_coefs[0], h[0], a);
    a = allpass_section(*splitter.section_coefs[1], h[1], a);
    a = allpass_section(*splitter.section_coefs[2], h[2], a);
    b = allpass_section(*splitter.section_coefs[3], h[3], b);
    b = allpass_section(*splitter.section_coefs[4], h[4], b);
    b = allpass_section(*splitter.section_coefs[5], h[5], b);
}

// One transposed-direct-form-II biquad step,
// H(z) = (c0 + c2 z^-1 + c4 z^-2) / (1 - c1 z^-1 - c3 z^-2).
//   coefs:   in, five coefficients c0..c4 (LOWPASS_COEFS or HIGHPASS_COEFS)
//   history: in/out, h0 and h1, each kept within [-1, 1]
//   x:       in, sample on the ±1.0 scale
// Returns the output, within [-1, 1].
// The block kernel mirrors it in seven lanes (biquad_step); tests/test_block_kernel.cpp
// and fuzz_mix_block hold the two equal.
inline float biquad_section(const float* coefs, BIQUAD_HISTORY& history, float x) {
    const double xd = x;
    const double y = clamp_unit(static_cast<double>(coefs[0]) * xd + history.h0);
    const float h0 = static_cast<float>(clamp_unit(
        (static_cast<double>(coefs[1]) * y + static_cast<double>(coefs[2]) * xd) + history.h1));
    history.h1 = static_cast<float>(clamp_unit(static_cast<double>(coefs[3]) * y + coefs[4] * xd));
    history.h0 = h0;
    return static_cast<float>(y);
}
