// SPDX-License-Identifier: Zlib
// Separation measurements shared by the decoder's tests and its benchmark:
// band-limited noise on chosen input channels, encoded by the library,
// decoded with the latency taken out, and the power of every output.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "matrix_decoder.h"
#include "zavostrel/zavostrel.h"

inline constexpr std::int32_t SEPARATION_RATE = 48000;

// Gaussian noise band-limited to 200 Hz - 2 kHz by a 1023-tap windowed-sinc
// band-pass (Blackman window: the stop band is more than 70 dB down from
// 100 Hz below 200 Hz and above 2 kHz), scaled to an RMS of rms.
inline std::vector<float> band_noise(std::int32_t frames, unsigned seed, double rms) {
    constexpr int taps = 1023;
    constexpr int half = taps / 2;
    const double f1 = 200.0 / SEPARATION_RATE, f2 = 2000.0 / SEPARATION_RATE;
    std::vector<double> h(taps);
    for (int n = 0; n < taps; ++n) {
        const double t = n - half;
        const double ideal = t == 0.0 ? 2.0 * (f2 - f1)
                                      : (std::sin(2.0 * std::numbers::pi * f2 * t) -
                                         std::sin(2.0 * std::numbers::pi * f1 * t)) /
                                            (std::numbers::pi * t);
        const double x = 2.0 * std::numbers::pi * n / (taps - 1);
        h[n] = ideal * (0.42 - 0.5 * std::cos(x) + 0.08 * std::cos(2.0 * x));
    }
    std::mt19937 rng(seed);
    std::normal_distribution<double> gauss(0.0, 1.0);
    std::vector<double> white(static_cast<std::size_t>(frames) + taps);
    for (double& w : white)
        w = gauss(rng);
    std::vector<double> y(frames);
    double sum = 0.0;
    for (std::int32_t i = 0; i < frames; ++i) {
        double acc = 0.0;
        for (int n = 0; n < taps; ++n)
            acc += h[n] * white[static_cast<std::size_t>(i) + n];
        y[i] = acc;
        sum += acc * acc;
    }
    const double gain = rms / std::sqrt(sum / frames);
    std::vector<float> out(frames);
    for (std::int32_t i = 0; i < frames; ++i)
        out[i] = static_cast<float>(y[i] * gain);
    return out;
}

// The library's 16-bit encoding of seven channels (zavostrel_channel order,
// any of them empty for silence), as floats s / 32767.
inline std::vector<float> encode_channels(const std::vector<float> (&channels)[7],
                                          std::int32_t frames) {
    std::vector<float> in(static_cast<std::size_t>(frames) * 7, 0.0f);
    for (int c = 0; c < 7; ++c)
        for (std::size_t i = 0; i < channels[c].size(); ++i)
            in[i * 7 + c] = channels[c][i];
    std::vector<std::int16_t> stereo(static_cast<std::size_t>(frames) * 2);
    zavostrel_encoder* encoder = nullptr;
    if (zavostrel_create(&encoder) != ZAVOSTREL_OK)
        return {};
    zavostrel_encode_f32(encoder, in.data(), frames, stereo.data());
    zavostrel_destroy(encoder);
    std::vector<float> out(stereo.size());
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<float>(stereo[i] / 32767.0);
    return out;
}

// Decodes frames of stereo and takes the latency out: frame i of the result
// is the decode of input frame i, and the result is as long as the input.
//   block: frames per decode_block call
inline std::vector<float> decode_aligned(const std::vector<float>& stereo, std::int32_t mode,
                                         std::int64_t block = 4096) {
    const std::int64_t frames = static_cast<std::int64_t>(stereo.size() / 2);
    std::vector<float> padded(stereo);
    padded.resize(static_cast<std::size_t>(frames + DECODER_LATENCY) * 2, 0.0f);
    std::vector<float> decoded(static_cast<std::size_t>(frames + DECODER_LATENCY) *
                               DECODED_CHANNELS);
    static MATRIX_DECODER decoder; // large: kept off the stack
    init_decoder(decoder, mode);
    const std::int64_t total = frames + DECODER_LATENCY;
    for (std::int64_t i = 0; i < total; i += block) {
        const std::int64_t n = total - i < block ? total - i : block;
        decode_block(decoder, padded.data() + 2 * i, decoded.data() + DECODED_CHANNELS * i, n);
    }
    decoded.erase(decoded.begin(), decoded.begin() + DECODER_LATENCY * DECODED_CHANNELS);
    return decoded;
}

// Power of each decoded channel from frame `from` on.
inline void channel_powers(const std::vector<float>& decoded, std::int64_t from,
                           double (&power)[DECODED_CHANNELS]) {
    const std::int64_t frames = static_cast<std::int64_t>(decoded.size() / DECODED_CHANNELS);
    for (double& p : power)
        p = 0.0;
    for (std::int64_t i = from; i < frames; ++i)
        for (int c = 0; c < DECODED_CHANNELS; ++c) {
            const double v = decoded[static_cast<std::size_t>(i) * DECODED_CHANNELS + c];
            power[c] += v * v;
        }
    for (double& p : power)
        p /= static_cast<double>(frames - from);
}

inline double decibels(double power_ratio) {
    return 10.0 * std::log10(power_ratio);
}
