// SPDX-License-Identifier: Zlib
// The floor kernel of the encoder benchmark (see floor_kernel.cpp).
#pragma once

#include <cstdint>

// Floats per frame of the floor kernel's input and output: seven channels and
// one unused lane.
inline constexpr int FLOOR_LANES = 8;

// Runs the seven biquads over frames frames of input (FLOOR_LANES floats per
// frame, within [-1, 1]) into output (the same layout), from zero histories.
void floor_kernel_sse2(const float* input, std::int32_t frames, float* output);
void floor_kernel_avx2(const float* input, std::int32_t frames, float* output);
