#include "stream_encoder.h"

void encode_stream(ENCODER_CONTEXT& context, const std::int32_t* frames, std::int64_t count,
                   std::int16_t* out, std::int32_t block_frames) {
    if (block_frames < 1 || block_frames > STREAM_BLOCK)
        block_frames = STREAM_BLOCK;
    std::int32_t front[2 * STREAM_BLOCK], center_lfe[2 * STREAM_BLOCK], back[2 * STREAM_BLOCK],
        back_center[STREAM_BLOCK];
    const MIX_BUFFERS buffers{front, center_lfe, back, back_center};
    for (std::int64_t done = 0; done < count;) {
        const std::int64_t left = count - done;
        const std::int32_t n = left < block_frames ? static_cast<std::int32_t>(left) : block_frames;
        split_stream(frames + STREAM_CHANNELS * done, n, front, center_lfe, back, back_center);
        encode_mix_block(context, buffers, n, out + 2 * done);
        done += n;
    }
}
