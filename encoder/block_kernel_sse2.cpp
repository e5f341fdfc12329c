// SPDX-License-Identifier: Zlib
// The block kernel on the SSE2 baseline: every build can run it.
#include "block_kernel.h"

// Forwards each call unchanged to the shared kernels in block_kernel.h, so arithmetic edits belong
// there and reach the AVX2 entries too. The first two entries go from mix buffers to 16-bit or
// float output in one call; the front and back entries divide that path, with MIX_HALFWAY between
// them.
void run_block_kernel_sse2(ENCODER_CONTEXT& context, const MIX_BUFFERS& buffers,
                           std::int32_t frame_count, std::int16_t* out) {
    run_block_kernel(context, buffers, frame_count, out);
}

void run_block_kernel_float_sse2(ENCODER_CONTEXT& context, const MIX_BUFFERS& buffers,
                                 std::int32_t frame_count, float* left, float* right) {
    run_block_kernel_float(context, buffers, frame_count, left, right);
}

void run_front_kernel_sse2(ENCODER_CONTEXT& context, const MIX_BUFFERS& buffers,
                           std::int32_t frame_count, const MIX_HALFWAY& halfway) {
    run_front_kernel(context, buffers, frame_count, halfway);
}

void run_back_kernel_sse2(ENCODER_CONTEXT& context, const MIX_HALFWAY& halfway,
                          std::int32_t frame_count, std::int16_t* out) {
    run_back_kernel(context, halfway, frame_count, out);
}
