// SPDX-License-Identifier: Zlib
#include "float_planes.h"

#include "fp_environment.h"

namespace {

// The work of encode_float_planes, out of line so that none of it can be
// moved outside its floating-point scope.
[[gnu::noinline]] void encode_pieces(ENCODER_INSTANCE& instance, FLOAT_PLANES_SCRATCH& scratch,
                                     const float* const in[STREAM_CHANNELS], std::uint32_t count,
                                     float* left, float* right, bool bypass) {
    // One set of buffers serves every pass, because it refers to the scratch arrays that the loop
    // refills.
    const MIX_BUFFERS buffers{scratch.front, scratch.center_lfe, scratch.back, scratch.back_center};
    for (std::uint32_t done = 0; done < count;) {
        // The comparison is made unsigned, and only a remainder below the block size is narrowed,
        // so a count above the signed range is handled. A count of two and a half blocks gives two
        // full passes and one half pass; zero gives none.
        const std::uint32_t remaining = count - done;
        const std::int32_t n = remaining < static_cast<std::uint32_t>(FLOAT_PLANES_BLOCK)
                                   ? static_cast<std::int32_t>(remaining)
                                   : FLOAT_PLANES_BLOCK;
        for (std::int32_t i = 0; i < n; ++i) {
            const std::uint32_t t = done + static_cast<std::uint32_t>(i);
            // The unconverted front samples are saved before the encoder writes its output, so
            // bypass can still return them when left or right is the same plane as an input.
            scratch.front_left[i] = in[STREAM_FRONT_LEFT][t];
            scratch.front_right[i] = in[STREAM_FRONT_RIGHT][t];
            scratch.front[2 * i] = mix_sample(in[STREAM_FRONT_LEFT][t]);
            scratch.front[2 * i + 1] = mix_sample(in[STREAM_FRONT_RIGHT][t]);
            scratch.center_lfe[2 * i] = mix_sample(in[STREAM_CENTER][t]);
            scratch.center_lfe[2 * i + 1] = mix_sample(in[STREAM_LFE][t]);
            scratch.back[2 * i] = mix_sample(in[STREAM_BACK_LEFT][t]);
            scratch.back[2 * i + 1] = mix_sample(in[STREAM_BACK_RIGHT][t]);
            scratch.back_center[i] = mix_sample(in[STREAM_BACK_CENTER][t]);
        }
        // The encoder runs under bypass too, so the instance's state keeps following the input and
        // is current when bypass ends.
        encode_mix_block_float(instance.context, buffers, n, left + done, right + done);
        if (bypass)
            for (std::int32_t i = 0; i < n; ++i) {
                left[done + static_cast<std::uint32_t>(i)] = scratch.front_left[i];
                right[done + static_cast<std::uint32_t>(i)] = scratch.front_right[i];
            }
        done += static_cast<std::uint32_t>(n);
    }
}

} // namespace

// Each input and output plane must hold count samples. State stays in the instance, so successive
// calls continue one stream.
void encode_float_planes(ENCODER_INSTANCE& instance, FLOAT_PLANES_SCRATCH& scratch,
                         const float* const inputs[STREAM_CHANNELS], std::uint32_t count,
                         float* left, float* right, bool bypass) {
    // A host may run plug-ins with its own rounding mode or flush-to-zero.
    ENCODER_FP_SCOPE fp;
    encode_pieces(instance, scratch, inputs, count, left, right, bypass);
}
