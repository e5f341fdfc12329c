// SPDX-License-Identifier: Zlib
// The block kernel with AVX2: the double lanes in 256-bit registers. Built
// with -mavx2 -mfma (FMA only where written, see block_kernel.h); called only
// where the processor has both.
#include "block_kernel.h"

#if !defined(__AVX2__) || !defined(__FMA__)
#error "block_kernel_avx2.cpp must be compiled with -mavx2 -mfma"
#endif

void run_block_kernel_avx2(ENCODER_CONTEXT& context, const MIX_BUFFERS& buffers,
                           std::int32_t frame_count, std::int16_t* out) {
    run_block_kernel(context, buffers, frame_count, out);
}

void run_block_kernel_float_avx2(ENCODER_CONTEXT& context, const MIX_BUFFERS& buffers,
                                 std::int32_t frame_count, float* left, float* right) {
    run_block_kernel_float(context, buffers, frame_count, left, right);
}

void run_front_kernel_avx2(ENCODER_CONTEXT& context, const MIX_BUFFERS& buffers,
                           std::int32_t frame_count, const MIX_HALFWAY& halfway) {
    run_front_kernel(context, buffers, frame_count, halfway);
}

void run_back_kernel_avx2(ENCODER_CONTEXT& context, const MIX_HALFWAY& halfway,
                          std::int32_t frame_count, std::int16_t* out) {
    run_back_kernel(context, halfway, frame_count, out);
}
