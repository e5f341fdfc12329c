// SPDX-License-Identifier: Zlib
// The encoder on interleaved frames, read in place: seven channels a frame
// in STREAM_CHANNEL order, as 2^26-scale integers or as floats on the ±1.0
// scale (each brought onto the 2^26 scale by mix_sample), into interleaved
// 16-bit stereo or interleaved float results (left, right). The C interface's
// encoding calls.
//
// Each gives exactly what splitting the frames (split_stream,
// split_float_stream) and encoding the mix buffers (encode_mix_block,
// encode_mix_block_float) gives, bytes and instance state, without going
// through a scratch block: the block kernel's input stage reads the frames
// itself (tests/test_interleaved_block.cpp holds the two equal). Instances
// the kernel does not cover (block_kernel_applies) go frame by frame, through
// a split block on the stack.
//
// Like encode_mix_block, each runs in the encoder's floating-point
// environment and hands the caller's back; a frame_count of zero or less
// does nothing.
//   kernel:      in, an available kernel (preferred_block_kernel())
//   context:     in/out, the instance; successive calls encode one stream
//   frames:      in, 7 * frame_count samples (or the mix buffers, each holding
//                frame_count frames)
//   out:         out, exactly 2 * frame_count samples written
#pragma once

#include <cstdint>

#include "mix_block.h"

void encode_interleaved(BLOCK_KERNEL kernel, ENCODER_CONTEXT& context, const std::int32_t* frames,
                        std::int32_t frame_count, std::int16_t* out);
void encode_interleaved(BLOCK_KERNEL kernel, ENCODER_CONTEXT& context, const float* frames,
                        std::int32_t frame_count, std::int16_t* out);
void encode_interleaved(BLOCK_KERNEL kernel, ENCODER_CONTEXT& context, const std::int32_t* frames,
                        std::int32_t frame_count, float* out);
void encode_interleaved(BLOCK_KERNEL kernel, ENCODER_CONTEXT& context, const float* frames,
                        std::int32_t frame_count, float* out);
void encode_interleaved(BLOCK_KERNEL kernel, ENCODER_CONTEXT& context, const MIX_BUFFERS& buffers,
                        std::int32_t frame_count, float* out);
