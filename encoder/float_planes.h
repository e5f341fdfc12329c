// SPDX-License-Identifier: Zlib
// The encoder over float audio as plug-in hosts hand it: one buffer per
// channel, on the ±1.0 scale, for the LV2 and VST3 plug-ins alike.
//
// Each input sample goes the way the module's samples go: mix_sample brings it
// to the mixer's 2^26 scale, then encode_mix_block_float applies the input
// rule and encode_frame, and the outputs are the encoder's float results,
// unrounded (output_sample rounds them to the module's 16-bit output).
#pragma once

#include <cstdint>

#include "instance.h"
#include "mix_block.h"

// Frames converted to mix-buffer form at a time.
inline constexpr std::int32_t FLOAT_PLANES_BLOCK = 256;

// The scratch mix buffers one piece of FLOAT_PLANES_BLOCK frames goes through,
// and the front pair of the piece as it came in (a bypassed piece's output).
struct FLOAT_PLANES_SCRATCH {
    std::int32_t front[2 * FLOAT_PLANES_BLOCK];
    std::int32_t center_lfe[2 * FLOAT_PLANES_BLOCK];
    std::int32_t back[2 * FLOAT_PLANES_BLOCK];
    std::int32_t back_center[FLOAT_PLANES_BLOCK];
    float front_left[FLOAT_PLANES_BLOCK];
    float front_right[FLOAT_PLANES_BLOCK];
};

// Encodes count frames from seven input planes into the two output planes,
// FLOAT_PLANES_BLOCK frames at a time. All inputs of a piece are read before
// its outputs are written, so outputs may share buffers with any inputs.
// Bypassed, the outputs are the front left and right inputs unchanged while
// the encoder runs on over the same frames, so that a stream switched back
// continues as if it had never been bypassed. Allocates nothing. Runs in the
// encoder's floating-point environment whatever the calling thread has set,
// and hands the caller's back exactly.
//   instance: in/out, advances by count frames
//   scratch:  out, overwritten
//   inputs:   in, STREAM_CHANNEL order, count samples each
//   left, right: out, count samples each
//   bypass:   in, whether the outputs are the front inputs
void encode_float_planes(ENCODER_INSTANCE& instance, FLOAT_PLANES_SCRATCH& scratch,
                         const float* const inputs[STREAM_CHANNELS], std::uint32_t count,
                         float* left, float* right, bool bypass);
