#include "mix_block.h"

void encode_mix_block(ENCODER_CONTEXT& context, const MIX_BUFFERS& buffers,
                      std::int32_t frame_count, std::int16_t* out) {
    for (std::int32_t i = 0; i < frame_count; ++i) {
        SURROUND_FRAME frame;
        frame.front_left = input_sample(buffers.front[2 * i]);
        frame.front_right = input_sample(buffers.front[2 * i + 1]);
        frame.back_left = input_sample(buffers.back[2 * i]);
        frame.back_right = input_sample(buffers.back[2 * i + 1]);
        frame.center = input_sample(buffers.center_lfe[2 * i]);
        frame.lfe = input_sample(buffers.center_lfe[2 * i + 1]);
        frame.back_center = input_sample(buffers.back_center[i]);
        float result[2];
        encode_frame(frame, result, context);
        out[2 * i] = output_sample(result[0]);
        out[2 * i + 1] = output_sample(result[1]);
    }
}

void split_stream(const std::int32_t* frames, std::int32_t count, std::int32_t* front,
                  std::int32_t* center_lfe, std::int32_t* back, std::int32_t* back_center) {
    for (std::int32_t i = 0; i < count; ++i) {
        const std::int32_t* f = frames + STREAM_CHANNELS * i;
        front[2 * i] = f[STREAM_FRONT_LEFT];
        front[2 * i + 1] = f[STREAM_FRONT_RIGHT];
        center_lfe[2 * i] = f[STREAM_CENTER];
        center_lfe[2 * i + 1] = f[STREAM_LFE];
        back[2 * i] = f[STREAM_BACK_LEFT];
        back[2 * i + 1] = f[STREAM_BACK_RIGHT];
        back_center[i] = f[STREAM_BACK_CENTER];
    }
}
