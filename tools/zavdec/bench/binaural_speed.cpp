// SPDX-License-Identifier: Zlib
// Prints how fast the headphone rendering runs through the default responses
// (or those of the SOFA file named) on 20 s of decoded noise on all seven
// channels at 48 kHz, in blocks of 4096 frames (zavdec's), as times real
// time, the fast rendering zavdec runs and the direct convolution it is
// tested against, and the responses' length.
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "binaural.h"

int main(int argc, char** argv) {
    const std::string sofa = argc > 1 ? argv[1] : ZAVDEC_DEFAULT_SOFA;
    constexpr int rate = 48000;
    constexpr std::int64_t frames = 20 * rate;
    constexpr std::int64_t block = 4096;
    static BINAURAL b;
    std::string error;
    if (!init_binaural(b, sofa, rate, error)) {
        std::fprintf(stderr, "binaural_speed: %s\n", error.c_str());
        return 1;
    }
    std::mt19937 rng(5u);
    std::normal_distribution<float> gauss(0.0f, 0.1f);
    std::vector<float> decoded(static_cast<std::size_t>(block) * DECODED_CHANNELS);
    for (float& v : decoded)
        v = gauss(rng);
    std::vector<float> ears(2 * block);
    static BINAURAL_FAST fast;
    init_binaural_fast(fast, b);
    std::printf("%s: %d taps per ear and speaker\n", sofa.c_str(), b.taps);
    for (const bool direct : {false, true}) {
        const auto start = std::chrono::steady_clock::now();
        for (std::int64_t i = 0; i + block <= frames; i += block) {
            if (direct)
                render_binaural(b, decoded.data(), ears.data(), block);
            else
                render_binaural_fast(fast, decoded.data(), ears.data(), block);
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%s: %.1f times real time at 48 kHz (one thread)\n",
                    direct ? "direct convolution" : "fast (zavdec's)   ",
                    static_cast<double>(frames / block * block) / seconds / rate);
    }
    return 0;
}
