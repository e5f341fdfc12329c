// SPDX-License-Identifier: Zlib
// The floor kernel: the seven-lane biquad recurrence of the block kernel, its
// two four-lane vectors with their clamps and roundings to single, and
// nothing else. No encoder of these filters can run faster on the same
// machine. Compiled twice, as FLOOR_KERNEL_SSE2 and (with -mavx2)
// FLOOR_KERNEL_AVX2, to match the kernel it is compared with.
#include "floor_kernel.h"

#include "block_kernel.h"

void FLOOR_KERNEL_FUNCTION(const float* input, std::int32_t frames, float* output) {
    BIQUAD_LANES a, b;
    for (int i = 0; i < 4; ++i) {
        a.c[i] = d4_splat(HIGHPASS_COEFS[i]);
        b.c[i] = d4_set(HIGHPASS_COEFS[i], LOWPASS_COEFS[i], HIGHPASS_COEFS[i], HIGHPASS_COEFS[i]);
    }
    a.h0 = a.h1 = b.h0 = b.h1 = d4_splat(0.0);
    for (std::int32_t i = 0; i < frames; ++i) {
        const float* x = input + FLOOR_LANES * i;
        float* y = output + FLOOR_LANES * i;
        _mm_storeu_ps(y, d4_narrow(biquad_step(a, d4_widen(_mm_loadu_ps(x)))));
        _mm_storeu_ps(y + 4, d4_narrow(biquad_step(b, d4_widen(_mm_loadu_ps(x + 4)))));
    }
}
