// SPDX-License-Identifier: Zlib
// Prints how fast the decoder runs, in each mode, on 60 s of the encoder's
// output of noise at 48 kHz in blocks of 512 frames, as frames per second and
// times real time, and the size of its state.
#include <chrono>
#include <cstdio>
#include <memory>

#include "separation.h"

int main() {
    constexpr std::int32_t frames = 60 * SEPARATION_RATE;
    constexpr std::int64_t block = 512;
    std::vector<float> channels[7];
    channels[ZAVOSTREL_FRONT_LEFT] = band_noise(frames, 1u, 0.1);
    channels[ZAVOSTREL_BACK_CENTER] = band_noise(frames, 2u, 0.1);
    const std::vector<float> stereo = encode_channels(channels, frames);
    std::vector<float> out(static_cast<std::size_t>(block) * DECODED_CHANNELS);
    auto decoder = std::make_unique<MATRIX_DECODER>();
    std::printf("decoder state: %zu bytes\n", sizeof(MATRIX_DECODER));
    for (std::int32_t mode : {DECODE_ACTIVE, DECODE_PASSIVE}) {
        init_decoder(*decoder, mode);
        const auto start = std::chrono::steady_clock::now();
        for (std::int64_t i = 0; i + block <= frames; i += block)
            decode_block(*decoder, stereo.data() + 2 * i, out.data(), block);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%s: %.0f frames/s, %.0f times real time at 48 kHz (one thread)\n",
                    mode == DECODE_ACTIVE ? "active " : "passive", frames / seconds,
                    frames / seconds / SEPARATION_RATE);
    }
    return 0;
}
