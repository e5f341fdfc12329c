// SPDX-License-Identifier: Zlib
// Encoding an interleaved seven-channel stream in blocks: the convenience the
// tools and tests share on top of encode_mix_block.
#pragma once

#include <cstdint>
#include <vector>

#include "mix_block.h"

// Frames per internal block of encode_stream.
inline constexpr std::int32_t STREAM_BLOCK = 1024;

// Encodes count interleaved frames (STREAM_CHANNEL order, 2^26 full scale)
// into 2 * count interleaved 16-bit samples, through encode_mix_block in blocks
// of at most block_frames (1 to STREAM_BLOCK) frames.
void encode_stream(ENCODER_CONTEXT& context, const std::int32_t* frames, std::int64_t count,
                   std::int16_t* out, std::int32_t block_frames = STREAM_BLOCK);

// An interleaved seven-channel stream held in the four mix-buffer layouts, for
// tools, tests and benchmarks that feed encode_mix_block from memory.
struct MIX_STREAM {
    std::vector<std::int32_t> front, center_lfe, back, back_center;
};

// Replaces stream's contents with count interleaved frames (STREAM_CHANNEL
// order) in the four layouts.
//   frames: in, 7 * count samples
//   stream: out, 2 * count samples in front, center_lfe and back, count in back_center
void split_into(const std::int32_t* frames, std::int32_t count, MIX_STREAM& stream);

// The four buffers of stream starting at frame `first`.
MIX_BUFFERS mix_buffers_at(const MIX_STREAM& stream, std::int32_t first);
