// SPDX-License-Identifier: Zlib
#include "stream_encoder.h"

#include "fp_environment.h"

// Deinterleaves seven-channel frames into three paired buffers and one mono buffer, either on the
// stack for immediate encoding block by block or in a MIX_STREAM for later calls. The context
// carries the stream's state across blocks, so they must run in order.
void encode_stream(ENCODER_CONTEXT& context, const std::int32_t* frames, std::int64_t count,
                   std::int16_t* out, std::int32_t block_frames) {
    // the encoding itself is in encode_mix_block, which keeps the scope too
    ENCODER_FP_SCOPE fp;
    // Out-of-range sizes, such as 0 or 5000, become 1024, so n never exceeds the stack arrays.
    if (block_frames < 1 || block_frames > STREAM_BLOCK)
        block_frames = STREAM_BLOCK;
    std::int32_t front[2 * STREAM_BLOCK], center_lfe[2 * STREAM_BLOCK], back[2 * STREAM_BLOCK],
        back_center[STREAM_BLOCK];
    const MIX_BUFFERS buffers{front, center_lfe, back, back_center};
    for (std::int64_t done = 0; done < count;) {
        const std::int64_t left = count - done;
        // 2500 frames in blocks of 1024 give 1024, 1024 and 452.
        const std::int32_t n = left < block_frames ? static_cast<std::int32_t>(left) : block_frames;
        split_stream(frames + STREAM_CHANNELS * done, n, front, center_lfe, back, back_center);
        encode_mix_block(context, buffers, n, out + 2 * done);
        done += n;
    }
}

void split_into(const std::int32_t* frames, std::int32_t count, MIX_STREAM& stream) {
    // A negative count would convert to a huge size; it empties the vectors instead.
    const std::size_t n = count > 0 ? static_cast<std::size_t>(count) : 0;
    stream.front.resize(2 * n);
    stream.center_lfe.resize(2 * n);
    stream.back.resize(2 * n);
    stream.back_center.resize(n);
    split_stream(frames, count, stream.front.data(), stream.center_lfe.data(), stream.back.data(),
                 stream.back_center.data());
}

// The result borrows stream's storage, so a later split_into may leave it dangling; first is not
// range-checked.
MIX_BUFFERS mix_buffers_at(const MIX_STREAM& stream, std::int32_t first) {
    const std::size_t at = static_cast<std::size_t>(first);
    return {stream.front.data() + 2 * at, stream.center_lfe.data() + 2 * at,
            stream.back.data() + 2 * at, stream.back_center.data() + at};
}
