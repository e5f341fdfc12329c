// SPDX-License-Identifier: Zlib
// zavprobe stems on mixes whose answer is known: band-limited noise on one
// input channel lands in its own decoded output, and the steering points at
// that channel's speaker.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "separation.h"
#include "stem_map.h"

namespace {

constexpr std::int32_t FRAMES = 2 * SEPARATION_RATE;

// Writes a seven-channel WAV (FL FR FC LFE BL BR BC) with noise on channel
// `channel` only, reads it back through zavprobe's measurement.
STEM_MAP stem_map_of(int channel, std::int32_t mode) {
    const std::vector<float> noise = band_noise(FRAMES, 7u, 0.1);
    std::vector<float> frames(static_cast<std::size_t>(FRAMES) * 7, 0.0f);
    for (std::int32_t i = 0; i < FRAMES; ++i)
        frames[static_cast<std::size_t>(i) * 7 + channel] = noise[i];
    const std::string path = "/tmp/zavprobe-stems-" + std::to_string(getpid()) + ".wav";
    SF_INFO info{};
    info.samplerate = SEPARATION_RATE;
    info.channels = 7;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    EXPECT_NE(f, nullptr);
    sf_writef_float(f, frames.data(), FRAMES);
    sf_close(f);
    STEM_MAP map;
    AUDIO_INPUT input{};
    std::string error;
    EXPECT_TRUE(open_input(path.c_str(), nullptr, input, error)) << error;
    EXPECT_TRUE(measure_stem_map(input, mode, map, error)) << error;
    close_input(input);
    unlink(path.c_str());
    return map;
}

double angle_difference(double a, double b) {
    const double d = std::fmod(std::fabs(a - b), 360.0);
    return d > 180.0 ? 360.0 - d : d;
}

struct CASE {
    int channel;
    double margin_db; // every other full-range output at least this far below its own
    double degrees;   // its speaker: 0 front, negative left, 180 behind
};

// The margins the decoder is specified to meet on band-limited noise.
constexpr CASE CASES[] = {
    {DECODED_FRONT_LEFT, 20.0, -30.0}, {DECODED_FRONT_RIGHT, 20.0, 30.0},
    {DECODED_CENTER, 15.0, 0.0},       {DECODED_BACK_LEFT, 15.0, -110.0},
    {DECODED_BACK_RIGHT, 15.0, 110.0}, {DECODED_BACK_CENTER, 10.0, 180.0},
};

TEST(StemMap, OneChannelLandsInItsOwnOutputAndSteersToItsSpeaker) {
    for (const CASE& c : CASES) {
        SCOPED_TRACE(c.channel);
        const STEM_MAP map = stem_map_of(c.channel, DECODE_ACTIVE);
        EXPECT_EQ(map.frames, FRAMES);
        for (int in = 0; in < DECODED_CHANNELS; ++in)
            EXPECT_EQ(map.input_power[in] > 0.0, in == c.channel) << in;
        const double own = stem_share_db(map, c.channel, c.channel);
        EXPECT_GT(own, -0.5); // nearly all of it
        for (int k = 0; k < DECODED_CHANNELS; ++k) {
            if (k != c.channel && k != DECODED_LFE) {
                EXPECT_LT(stem_share_db(map, c.channel, k), own - c.margin_db) << k;
            }
        }
        // The whole mix is this one channel: after the first windows, where
        // the steering settles, it points at its speaker.
        ASSERT_EQ(map.angle.size(), (FRAMES + DOMINANCE_WINDOW - 1) / DOMINANCE_WINDOW);
        for (std::size_t w = 4; w < map.angle.size(); ++w) {
            EXPECT_LT(angle_difference(map.angle[w], c.degrees), 5.0) << w;
            EXPECT_GT(map.focus[w], 0.9) << w;
        }
    }
}

// The passive decode leaks by design: centre reaches each input at g m, the
// front left alone at g, and the passive front left output is the left input
// over g; so centre comes out of front left (and right) at m = 0.71 of its
// own level, 3 dB below it. The table says which decode it shows and which
// inputs were silent.
TEST(StemMap, PassiveCentreLeaksIntoTheFronts) {
    const STEM_MAP map = stem_map_of(DECODED_CENTER, DECODE_PASSIVE);
    const double own = stem_share_db(map, DECODED_CENTER, DECODED_CENTER);
    EXPECT_NEAR(stem_share_db(map, DECODED_CENTER, DECODED_FRONT_LEFT) - own, -3.0, 1.0);
    EXPECT_NEAR(stem_share_db(map, DECODED_CENTER, DECODED_FRONT_RIGHT) - own, -3.0, 1.0);
    const std::string table = stem_table(map, "centre.wav");
    EXPECT_NE(table.find("passive decoder"), std::string::npos);
    EXPECT_NE(table.find("FL      silent"), std::string::npos) << table;
}

} // namespace
