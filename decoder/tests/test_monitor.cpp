// SPDX-License-Identifier: Zlib
// The monitor's steering display, on stems whose direction is known by
// construction: band-limited noise on chosen channels, encoded by the
// library, run through the monitor for a second.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "monitor.h"
#include "separation.h"

namespace {

constexpr std::int32_t FRAMES = SEPARATION_RATE;

MONITOR_STEERING steering_of(const std::vector<float> (&channels)[7], std::int32_t mode) {
    const std::vector<float> stereo = encode_channels(channels, FRAMES);
    std::vector<float> left(FRAMES), right(FRAMES);
    for (std::int32_t i = 0; i < FRAMES; ++i) {
        left[i] = stereo[2 * i];
        right[i] = stereo[2 * i + 1];
    }
    std::vector<float> planes[DECODED_CHANNELS];
    float* outputs[DECODED_CHANNELS];
    for (int c = 0; c < DECODED_CHANNELS; ++c) {
        planes[c].resize(FRAMES);
        outputs[c] = planes[c].data();
    }
    static DECODER_MONITOR monitor; // large: kept off the stack
    init_monitor(monitor, mode);
    run_monitor(monitor, left.data(), right.data(), outputs, MONITOR_6_1, mode, false, FRAMES);
    return monitor_steering(monitor);
}

// The angle's distance, in degrees, on the circle.
float angle_between(float a, float b) {
    const float d = std::fabs(a - b);
    return d > 180.0f ? 360.0f - d : d;
}

// The active decode puts each stem whole into its own output, so the display
// reads its speaker's direction with a dominance of 1; two at once read the
// bisector of their directions, with the dominance cos(half the angle between
// them) (equal powers at -30 and -110: -70 degrees, cos 40 = 0.766), and
// opposite ones (centre and back centre) nearly none. (Front left and right
// at once are left out: uncorrelated and equal, they are centre and back
// centre at once as much, and the decoder may split them either way.)
TEST(MonitorSteering, ReadsTheDirectionOfStemsPannedByConstruction) {
    const struct CASE {
        const char* name;
        std::vector<int> channels;
        float angle; // degrees; ignored where dominance is below 0.1
        float dominance;
        float tolerance;
    } cases[] = {
        {"FL", {ZAVOSTREL_FRONT_LEFT}, -30.0f, 1.0f, 0.01f},
        {"FR", {ZAVOSTREL_FRONT_RIGHT}, 30.0f, 1.0f, 0.01f},
        {"C", {ZAVOSTREL_CENTER}, 0.0f, 1.0f, 0.01f},
        {"BL", {ZAVOSTREL_BACK_LEFT}, -110.0f, 1.0f, 0.01f},
        {"BR", {ZAVOSTREL_BACK_RIGHT}, 110.0f, 1.0f, 0.01f},
        {"BC", {ZAVOSTREL_BACK_CENTER}, 180.0f, 1.0f, 0.01f},
        {"FR+BR", {ZAVOSTREL_FRONT_RIGHT, ZAVOSTREL_BACK_RIGHT}, 70.0f, 0.766f, 0.05f},
        {"FL+BL", {ZAVOSTREL_FRONT_LEFT, ZAVOSTREL_BACK_LEFT}, -70.0f, 0.766f, 0.05f},
        {"C+BC", {ZAVOSTREL_CENTER, ZAVOSTREL_BACK_CENTER}, 0.0f, 0.0f, 0.1f},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> channels[7];
        unsigned seed = 1;
        for (int channel : c.channels)
            channels[channel] = band_noise(FRAMES, seed++, 0.1);
        const MONITOR_STEERING s = steering_of(channels, DECODE_ACTIVE);
        EXPECT_NEAR(s.dominance, c.dominance, c.tolerance);
        if (c.dominance >= 0.1f) {
            EXPECT_LT(angle_between(s.angle, c.angle), 3.0f) << s.angle;
        }
    }
}

// Silence reads as no direction; the passive decode spreads a centre stem
// over centre, front and back pairs (by its table: 0, -3, -3, 0 and 0 dB),
// which reads ahead with little dominance (by hand: (1 + 2 cos 30 / 2 +
// 2 cos 110) / 4 = 0.296).
TEST(MonitorSteering, ReadsSilenceAsNothingAndThePassiveSpread) {
    std::vector<float> channels[7];
    const MONITOR_STEERING silent = steering_of(channels, DECODE_ACTIVE);
    EXPECT_EQ(silent.angle, 0.0f);
    EXPECT_EQ(silent.dominance, 0.0f);
    channels[ZAVOSTREL_CENTER] = band_noise(FRAMES, 3u, 0.1);
    const MONITOR_STEERING passive = steering_of(channels, DECODE_PASSIVE);
    EXPECT_LT(angle_between(passive.angle, 0.0f), 1.0f);
    EXPECT_NEAR(passive.dominance, 0.296f, 0.02f);
}

} // namespace
