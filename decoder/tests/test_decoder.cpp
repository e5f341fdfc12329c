// SPDX-License-Identifier: Zlib
// The decoder on the encoder's own output: band-limited noise (200 Hz to
// 2 kHz, 10 s at 48 kHz) on one input channel at a time and on pairs, encoded
// by the library, decoded with the latency taken out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "separation.h"

namespace {

constexpr std::int32_t FRAMES = 10 * SEPARATION_RATE;
constexpr double NOISE_RMS = 0.1;
// The steering settles within a few spectra; the first 0.1 s is left out of
// the powers.
constexpr std::int64_t SETTLE = SEPARATION_RATE / 10;

constexpr int FULL_RANGE[6] = {DECODED_FRONT_LEFT, DECODED_FRONT_RIGHT, DECODED_CENTER,
                               DECODED_BACK_LEFT,  DECODED_BACK_RIGHT,  DECODED_BACK_CENTER};
const char* const NAMES[DECODED_CHANNELS] = {"FL", "FR", "C", "LFE", "BL", "BR", "BC"};

// Encoder input channel (zavostrel_channel) of each decoded output.
int input_of(int decoded) {
    switch (decoded) {
    case DECODED_FRONT_LEFT:
        return ZAVOSTREL_FRONT_LEFT;
    case DECODED_FRONT_RIGHT:
        return ZAVOSTREL_FRONT_RIGHT;
    case DECODED_CENTER:
        return ZAVOSTREL_CENTER;
    case DECODED_BACK_LEFT:
        return ZAVOSTREL_BACK_LEFT;
    case DECODED_BACK_RIGHT:
        return ZAVOSTREL_BACK_RIGHT;
    case DECODED_BACK_CENTER:
        return ZAVOSTREL_BACK_CENTER;
    default:
        return ZAVOSTREL_LFE;
    }
}

std::string table(const double (&power)[DECODED_CHANNELS], double reference) {
    std::string s;
    char cell[32];
    for (int c = 0; c < DECODED_CHANNELS; ++c) {
        std::snprintf(cell, sizeof cell, " %s %.1f", NAMES[c], decibels(power[c] / reference));
        s += cell;
    }
    return s;
}

struct Decoded {
    std::vector<float> source[2]; // the noise of each driven channel
    std::vector<float> output;    // aligned decode, DECODED_CHANNELS per frame
};

Decoded run(std::int32_t mode, int first, int second = -1) {
    Decoded d;
    std::vector<float> channels[7];
    d.source[0] = band_noise(FRAMES, 11u + static_cast<unsigned>(first), NOISE_RMS);
    channels[input_of(first)] = d.source[0];
    if (second >= 0) {
        d.source[1] = band_noise(FRAMES, 101u + static_cast<unsigned>(second), NOISE_RMS);
        channels[input_of(second)] = d.source[1];
    }
    d.output = decode_aligned(encode_channels(channels, FRAMES), mode);
    return d;
}

// Cross-correlation of a source with a decoded channel at a lag (output
// frame i + lag against source frame i).
double correlation(const std::vector<float>& source, const std::vector<float>& output, int channel,
                   int lag) {
    double acc = 0.0;
    for (std::int64_t i = SETTLE; i + lag < FRAMES && i < FRAMES; ++i)
        acc += static_cast<double>(source[i]) *
               output[static_cast<std::size_t>(i + lag) * DECODED_CHANNELS + channel];
    return acc;
}

// The peak of the correlation by a parabola through lags -1, 0 and 1: within
// a quarter sample of 0 when the output is aligned with its source. (The band
// stops at 2 kHz, so the correlation's peak is broad and a one-sample slip
// moves the vertex by a whole sample.)
double peak_lag(const std::vector<float>& source, const std::vector<float>& output, int channel) {
    const double m = correlation(source, output, channel, -1);
    const double z = correlation(source, output, channel, 0);
    const double p = correlation(source, output, channel, 1);
    return 0.5 * (m - p) / (m - 2.0 * z + p);
}

struct SingleCase {
    int channel;
    double min_separation_db; // every other full-range output at least this much lower
};

// What the issue asks of the active decoder, channel by channel.
constexpr SingleCase SINGLE_CASES[] = {
    {DECODED_FRONT_LEFT, 20.0}, {DECODED_FRONT_RIGHT, 20.0}, {DECODED_CENTER, 15.0},
    {DECODED_BACK_LEFT, 15.0},  {DECODED_BACK_RIGHT, 15.0},  {DECODED_BACK_CENTER, 10.0},
};

class ActiveSingle : public testing::TestWithParam<SingleCase> {};

TEST_P(ActiveSingle, LoudestInItsOwnOutputAndAligned) {
    const SingleCase c = GetParam();
    const Decoded d = run(DECODE_ACTIVE, c.channel);
    double power[DECODED_CHANNELS];
    channel_powers(d.output, SETTLE, power);
    const double own = power[c.channel];
    SCOPED_TRACE(table(power, own));
    // It comes back at its own level (the encoder's high-pass is 0.3 dB down
    // at 200 Hz and flat above).
    EXPECT_NEAR(decibels(own / (NOISE_RMS * NOISE_RMS)), 0.0, 0.5);
    for (int other : FULL_RANGE) {
        if (other != c.channel) {
            EXPECT_LE(decibels(power[other] / own), -c.min_separation_db) << NAMES[other];
        }
    }
    EXPECT_NEAR(peak_lag(d.source[0], d.output, c.channel), 0.0, 0.25);
}

INSTANTIATE_TEST_SUITE_P(Channels, ActiveSingle, testing::ValuesIn(SINGLE_CASES),
                         [](const testing::TestParamInfo<SingleCase>& param) {
                             return std::string(NAMES[param.param.channel]);
                         });

struct PairCase {
    int first, second;
};

constexpr PairCase PAIR_CASES[] = {
    {DECODED_CENTER, DECODED_BACK_CENTER},
    {DECODED_FRONT_LEFT, DECODED_BACK_LEFT},
    {DECODED_FRONT_RIGHT, DECODED_BACK_RIGHT},
};

class ActivePair : public testing::TestWithParam<PairCase> {};

// Two at once come out in their two outputs within 3 dB of each other and
// above every other full-range output.
TEST_P(ActivePair, BothInTheirOutputsAboveTheRest) {
    const PairCase c = GetParam();
    const Decoded d = run(DECODE_ACTIVE, c.first, c.second);
    double power[DECODED_CHANNELS];
    channel_powers(d.output, SETTLE, power);
    SCOPED_TRACE(table(power, NOISE_RMS * NOISE_RMS));
    EXPECT_LE(std::fabs(decibels(power[c.first] / power[c.second])), 3.0);
    const double quieter = std::fmin(power[c.first], power[c.second]);
    for (int other : FULL_RANGE) {
        if (other != c.first && other != c.second) {
            EXPECT_LT(power[other], quieter) << NAMES[other];
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Pairs, ActivePair, testing::ValuesIn(PAIR_CASES),
                         [](const testing::TestParamInfo<PairCase>& param) {
                             return std::string(NAMES[param.param.first]) + "_" +
                                    NAMES[param.param.second];
                         });

// The passive decode by hand, from the encoder's equations with g = m = 0.71
// and the back centre's steady cross gains cl = 0.7053, cr = 0.71: outputs
// FL = L / g, FR = R / g, C = (L + R) / 2gm, BL = L / gm, BR = -R / gm,
// BC = (L - R) / gm(2m + cl + cr). A channel alone then gives, in dB
// relative to itself (NaN: silent, below -100 dB; the encoder's 16-bit output
// adds a floor near -80 dB where a channel gets nothing, checked as below -40):
//   FL: FL 0, FR silent, C 20 log 1/2m = -3.0, BL 20 log 1/m = +3.0,
//       BR silent, BC 20 log 1/m(2m + cl + cr) = -6.1
//   C:  FL and FR 20 log m = -3.0, C 0, BL and BR 0, BC silent
//   BC: FL and FR 20 log m(m + cl) = 0.0, C 20 log |cl - cr| / 2 < -40,
//       BL and BR 20 log (m + cl) = +3.0, BC 0
struct PassiveCase {
    int channel;
    double expected_db[DECODED_CHANNELS]; // LFE not checked
};

constexpr double SILENT = -100.0;
constexpr double BELOW_40 = -40.0;

constexpr PassiveCase PASSIVE_CASES[] = {
    {DECODED_FRONT_LEFT, {0.0, SILENT, -3.05, 0.0, 2.97, SILENT, -6.08}},
    {DECODED_CENTER, {-2.97, -2.97, 0.0, 0.0, 0.0, 0.0, SILENT}},
    {DECODED_BACK_CENTER, {0.04, 0.04, BELOW_40, 0.0, 3.02, 3.02, 0.0}},
};

TEST(PassiveDecoder, SumsAndDifferencesAsDerived) {
    for (const PassiveCase& c : PASSIVE_CASES) {
        const Decoded d = run(DECODE_PASSIVE, c.channel);
        double power[DECODED_CHANNELS];
        channel_powers(d.output, SETTLE, power);
        SCOPED_TRACE(table(power, power[c.channel]));
        EXPECT_NEAR(decibels(power[c.channel] / (NOISE_RMS * NOISE_RMS)), 0.0, 0.5);
        for (int other : FULL_RANGE) {
            const double db = decibels(power[other] / power[c.channel]);
            const double want = c.expected_db[other];
            if (want == SILENT)
                EXPECT_LT(db, SILENT) << NAMES[other];
            else if (want == BELOW_40)
                EXPECT_LT(db, BELOW_40) << NAMES[other];
            else
                EXPECT_NEAR(db, want, 0.1) << NAMES[other];
        }
        EXPECT_NEAR(peak_lag(d.source[0], d.output, c.channel), 0.0, 0.25);
    }
}

// The same output bits whatever the block sizes, in both modes, a NaN or
// infinity taken as a zero, and exact silence for silence.
TEST(Decoder, BlockSizesDamagedSamplesAndSilence) {
    constexpr std::int32_t frames = SEPARATION_RATE;
    std::vector<float> channels[7];
    channels[ZAVOSTREL_BACK_LEFT] = band_noise(frames, 5u, NOISE_RMS);
    channels[ZAVOSTREL_FRONT_RIGHT] = band_noise(frames, 6u, NOISE_RMS);
    const std::vector<float> stereo = encode_channels(channels, frames);
    for (std::int32_t mode : {DECODE_ACTIVE, DECODE_PASSIVE}) {
        const std::vector<float> whole = decode_aligned(stereo, mode, frames + DECODER_LATENCY);
        for (std::int64_t block : {1, 7, 255, 256, 1000}) {
            const std::vector<float> part = decode_aligned(stereo, mode, block);
            EXPECT_EQ(0, std::memcmp(whole.data(), part.data(), whole.size() * sizeof(float)))
                << "mode " << mode << " block " << block;
        }
        // A NaN or infinity decodes as a zero would.
        std::vector<float> damaged = stereo, zeroed = stereo;
        for (std::size_t at : {std::size_t{1000}, std::size_t{20001}, std::size_t{40000}}) {
            damaged[at] = at % 2 == 0 ? std::nanf("") : -INFINITY;
            zeroed[at] = 0.0f;
        }
        const std::vector<float> from_damaged = decode_aligned(damaged, mode);
        const std::vector<float> from_zeroed = decode_aligned(zeroed, mode);
        EXPECT_EQ(0, std::memcmp(from_damaged.data(), from_zeroed.data(),
                                 from_zeroed.size() * sizeof(float)))
            << "mode " << mode;
        const std::vector<float> quiet = decode_aligned(std::vector<float>(2 * frames, 0.0f), mode);
        for (float v : quiet)
            ASSERT_EQ(v, 0.0f);
    }
}

// Every build gives the same bits: the native, win32 and win64 builds decode
// the same 3 s of pseudo-random stereo to the same output. The hashes
// (FNV-1a 64 over the output floats' bytes) are a regression pin, copied from
// the native build's output and matched by the Windows builds when pinned.
// The unit circle the tables are built from, against the system's cos and
// sin in long double: within 3e-16 (about 2 ulp of 1) at every angle, any k.
TEST(Decoder, UnitCircleIsCosAndSin) {
    double worst = 0.0;
    for (std::int32_t k = -FFT_SIZE; k < 2 * FFT_SIZE; ++k) {
        const long double angle = 2.0L * 3.141592653589793238462643383279502884L * k / FFT_SIZE;
        const COMPLEX p = unit_circle(k);
        worst = std::max({worst, static_cast<double>(std::fabs(p.re - std::cos(angle))),
                          static_cast<double>(std::fabs(p.im - std::sin(angle)))});
    }
    EXPECT_LT(worst, 3e-16);
    EXPECT_EQ(unit_circle(0).re, 1.0);
    EXPECT_EQ(unit_circle(FFT_SIZE / 4).im, 1.0);
    EXPECT_EQ(unit_circle(FFT_SIZE / 2).re, -1.0);
}

TEST(Decoder, SameBitsOnEveryBuild) {
    constexpr std::int64_t frames = SEPARATION_RATE;
    static float in[2 * frames], out[DECODED_CHANNELS * frames];
    std::uint32_t x = 1;
    for (float& v : in) {
        x = x * 1664525u + 1013904223u;
        v = static_cast<float>(static_cast<int>(x >> 8) - (1 << 23)) / static_cast<float>(1 << 25);
    }
    constexpr std::uint64_t pinned[2] = {0x91f2b379f183184cull, 0x2b9f7aab495bc428ull};
    static MATRIX_DECODER decoder;
    for (std::int32_t mode : {DECODE_ACTIVE, DECODE_PASSIVE}) {
        init_decoder(decoder, mode);
        std::uint64_t h = 1469598103934665603ull;
        for (int round = 0; round < 3; ++round) {
            decode_block(decoder, in, out, frames);
            const auto* p = reinterpret_cast<const unsigned char*>(out);
            for (std::size_t i = 0; i < sizeof out; ++i)
                h = (h ^ p[i]) * 1099511628211ull;
        }
        EXPECT_EQ(h, pinned[mode]) << "mode " << mode;
    }
}

} // namespace
