// SPDX-License-Identifier: Zlib
// Seeded noise for the tests and benchmarks: interleaved frames of seven
// 32-bit samples (the encoder's inputs, STREAM_CHANNEL order), the same for a
// seed on every build (std::mt19937 is fully specified; the integer
// distribution is libstdc++'s on every build here).
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

inline constexpr int NOISE_CHANNELS = 7;

// Uniform over -scale to scale (by default the 2^26 full scale of the mix
// buffers), sample after sample.
inline std::vector<std::int32_t> uniform_noise(std::int32_t frames, unsigned seed,
                                               std::int32_t scale = 1 << 26) {
    std::vector<std::int32_t> v(static_cast<std::size_t>(frames) * NOISE_CHANNELS);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<std::int32_t> sample(-scale, scale);
    for (std::int32_t& s : v)
        s = sample(rng);
    return v;
}

// Noise whose loudness changes every stretch frames in each channel: a level
// drawn from scales (0 for silence), then samples uniform within it, so that
// silence, quiet passages and saturation all reach the encoder.
//   scales: count levels, each at most INT32_MAX
template <std::size_t N>
std::vector<std::int32_t> stretch_noise(std::int32_t frames, unsigned seed,
                                        const std::int32_t (&scales)[N],
                                        std::int32_t stretch = 500) {
    std::vector<std::int32_t> v(static_cast<std::size_t>(frames) * NOISE_CHANNELS);
    std::mt19937 rng(seed);
    std::int32_t scale[NOISE_CHANNELS] = {};
    for (std::size_t i = 0; i < v.size(); ++i) {
        const std::size_t c = i % NOISE_CHANNELS;
        if (i / NOISE_CHANNELS % static_cast<std::size_t>(stretch) == 0)
            scale[c] = scales[rng() % N];
        v[i] = std::uniform_int_distribution<std::int32_t>(-scale[c], scale[c])(rng);
    }
    return v;
}
