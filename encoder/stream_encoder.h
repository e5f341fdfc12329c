// Encoding an interleaved seven-channel stream in blocks: the convenience the
// tools and tests share on top of encode_mix_block.
#pragma once

#include <cstdint>

#include "mix_block.h"

// Frames per internal block of encode_stream.
inline constexpr std::int32_t STREAM_BLOCK = 1024;

// Encodes count interleaved frames (STREAM_CHANNEL order, 2^26 full scale)
// into 2 * count interleaved 16-bit samples, through encode_mix_block in blocks
// of at most block_frames (1 to STREAM_BLOCK) frames.
void encode_stream(ENCODER_CONTEXT& context, const std::int32_t* frames, std::int64_t count,
                   std::int16_t* out, std::int32_t block_frames = STREAM_BLOCK);
