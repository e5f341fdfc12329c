// SPDX-License-Identifier: Zlib
// The frame encoder: one frame of seven surround channels in, one left and
// right sample out.
//
// Ignoring saturation, with g the input gain, HP/LP the biquads and A/B the
// front (sections 1-3) and back (sections 4-6) cascades of a side's splitter:
//   FLm = HP(g fl) + 0.71 LP(g lfe) + 0.71 HP(g c)       (FRm likewise)
//   BLm = HP(g bl) + 0.71 HP(g bc)                       (BRm likewise)
//   left  = A(FLm) + 0.71 B(BLm) + left_cross_gain  B(BRm)
//   right = A(FRm) - 0.71 B(BRm) - right_cross_gain B(BLm)
#pragma once

#include "instance.h"

// Seven channels of one frame, ±1.0 full scale. The layout is the element order
// the post-mix stage fills.
struct SURROUND_FRAME {
    float front_left;
    float front_right;
    float back_left;
    float back_right;
    float center;
    float lfe;
    float back_center;
};
static_assert(sizeof(SURROUND_FRAME) == 7 * sizeof(float));

// Encodes one frame and advances the instance by one sample.
//   frame:   in/out, read and used as scratch: on return front_left/right hold
//            their values after gain, high-pass and bass; back_left/right,
//            center and back_center after gain and high-pass; lfe after gain
//   out:     out, out[0] left, out[1] right, each within [-1, 1]
//   context: in/out, histories and envelopes advance
// The block kernel (block_kernel.h) mirrors it across frames;
// tests/test_block_kernel.cpp and fuzz_mix_block hold the two equal.
void encode_frame(SURROUND_FRAME& frame, float (&out)[2], ENCODER_CONTEXT& context);
