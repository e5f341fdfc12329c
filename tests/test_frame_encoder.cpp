// SPDX-License-Identifier: Zlib
// The frame encoder as a whole: impulse responses of single channels, full
// scale, silence and the steady cases, from a new instance.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "frame_encoder.h"
#include "steering.h"

namespace {

// The enumerators serve as float offsets from front_left in frame_with, so their order has to
// follow the fields of SURROUND_FRAME: C is 4 and reaches the fifth float.
enum CHANNEL { FL, FR, BL, BR, C, LFE, BC };

SURROUND_FRAME frame_with(CHANNEL channel, float value) {
    SURROUND_FRAME f{};
    (&f.front_left)[channel] = value;
    return f;
}

struct OUTPUTS {
    std::vector<float> left, right;
};

// Feeds `first` once, then `later` for the remaining frames.
OUTPUTS run(ENCODER_INSTANCE& e, const SURROUND_FRAME& first, const SURROUND_FRAME& later,
            int frames) {
    OUTPUTS o;
    for (int i = 0; i < frames; ++i) {
        // encode_frame writes into the frame it is given, as FullScaleOnEveryChannel shows, so
        // each call gets a fresh copy of the intended input. The filter state lives in e and
        // carries over from call to call.
        SURROUND_FRAME f = i == 0 ? first : later;
        float out[2];
        encode_frame(f, out, e.context);
        o.left.push_back(out[0]);
        o.right.push_back(out[1]);
    }
    return o;
}

// The comparison loop runs over left.size() and indexes both vectors, so right needs at least as
// many entries as left.
struct IMPULSE_CASE {
    const char* name;
    CHANNEL channel;
    float amplitude;
    std::vector<float> left;  // first outputs, five decimals
    std::vector<float> right; // empty: checked by relation below
};

TEST(FrameEncoder, ImpulseResponses) {
    // The center figures are the front_left ones times 0.5 * 0.71: 0.29197 * 0.355 = 0.10365. The
    // back channels give a pair of opposite signs, the weaker about 0.71 of the stronger.
    const IMPULSE_CASE cases[] = {
        {"front_left",
         FL,
         1.0f,
         {0.29197f, 0.21523f, -0.54053f, -0.02060f, -0.21765f, -0.04426f},
         {0, 0, 0, 0, 0, 0}},
        {"center",
         C,
         0.5f,
         {0.10365f, 0.07641f, -0.19189f, -0.00731f},
         {0.10365f, 0.07641f, -0.19189f, -0.00731f}},
        {"back_left",
         BL,
         0.8f,
         {-0.17123f, 0.31873f, 0.10724f, 0.01201f},
         {0.12181f, -0.22673f, -0.07628f, -0.00854f}},
        {"back_right",
         BR,
         0.8f,
         {-0.12215f, 0.22737f, 0.07650f, 0.00857f},
         {0.17123f, -0.31873f, -0.10724f, -0.01201f}},
    };
    for (const IMPULSE_CASE& c : cases) {
        SCOPED_TRACE(c.name);
        ENCODER_INSTANCE e;
        init_instance(e);
        // Only frame 0 carries a signal; the other 63 outputs come from the filter memory alone.
        const OUTPUTS o = run(e, frame_with(c.channel, c.amplitude), SURROUND_FRAME{}, 64);
        for (std::size_t i = 0; i < c.left.size(); ++i) {
            EXPECT_NEAR(o.left[i], c.left[i], 5e-6) << "left frame " << i;
            EXPECT_NEAR(o.right[i], c.right[i], 5e-6) << "right frame " << i;
        }
        // The exact relations are held over all 64 frames, past the few tabulated ones, and
        // without tolerance.
        for (std::size_t i = 0; i < o.left.size(); ++i) {
            if (c.channel == FL) {
                EXPECT_EQ(o.right[i], 0.0f) << i;
            }
            if (c.channel == C) {
                EXPECT_EQ(o.left[i], o.right[i]) << i;
            }
        }
    }
}

TEST(FrameEncoder, SilenceStaysExactlySilent) {
    ENCODER_INSTANCE e;
    init_instance(e);
    const OUTPUTS o = run(e, SURROUND_FRAME{}, SURROUND_FRAME{}, 100);
    for (std::size_t i = 0; i < o.left.size(); ++i) {
        EXPECT_EQ(o.left[i], 0.0f);
        EXPECT_EQ(o.right[i], 0.0f);
    }
    // The history is read as one run of 26 floats from left_allpass on, so the count must change
    // with the layout of FILTER_MEMORY.
    const float* memory = e.memory.left_allpass;
    for (int k = 0; k < 26; ++k)
        EXPECT_EQ(memory[k], 0.0f) << k;
    EXPECT_EQ(e.context.back_left_envelope, 0.0f);
    EXPECT_EQ(e.context.back_right_envelope, 0.0f);
}

// One table of outputs serves both high-pass settings; only the values encode_frame leaves in the
// frame tell the two cases apart.
TEST(FrameEncoder, FullScaleOnEveryChannel) {
    const SURROUND_FRAME ones{1, 1, 1, 1, 1, 1, 1};
    struct CASE {
        int highpass_enabled;
        float front_after; // front_left/right in the frame after the call
        float other_after; // back_left, back_right, center, back_center
    } cases[] = {{1, 0.70432f, 0.70430f}, {0, 0.71002f, 0.709999979f}};
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.highpass_enabled);
        ENCODER_INSTANCE e;
        init_instance(e);
        // This has to follow init_instance, which leaves the high-pass on.
        e.context.highpass_enabled = c.highpass_enabled;
        const float expected[3][2] = {{-0.19125f, 1.0f}, {1.0f, 0.21307f}, {0.87081f, -0.93175f}};
        for (int i = 0; i < 3; ++i) {
            SURROUND_FRAME f = ones;
            float out[2];
            encode_frame(f, out, e.context);
            EXPECT_NEAR(out[0], expected[i][0], 5e-6) << i;
            EXPECT_NEAR(out[1], expected[i][1], 5e-6) << i;
            // The written-back values are checked for the first frame only, while the filter
            // history is still zero; with the high-pass on, a constant input decays from there.
            if (i == 0) {
                EXPECT_NEAR(f.front_left, c.front_after, 5e-6);
                EXPECT_NEAR(f.front_right, c.front_after, 5e-6);
                for (float v : {f.back_left, f.back_right, f.center, f.back_center})
                    EXPECT_NEAR(v, c.other_after, 5e-6);
                // An lfe of 1 comes back as exactly the gain under both settings, so the high-pass
                // does not touch it.
                EXPECT_EQ(f.lfe, MIX_GAIN);
            }
        }
    }
}

TEST(FrameEncoder, BackChannelsReachBothSidesWithOppositeSign) {
    for (CHANNEL channel : {BL, BR}) {
        ENCODER_INSTANCE e;
        init_instance(e);
        // a slow sine keeps the envelope well above the guard
        for (int i = 0; i < 2000; ++i) {
            // The input is +0.5 for 100 frames, then -0.5 for 100, giving ten periods in 2000
            // frames.
            SURROUND_FRAME f =
                frame_with(channel, 0.5f * static_cast<float>(i % 200 < 100 ? 1 : -1));
            float out[2];
            encode_frame(f, out, e.context);
            // The stronger side is the divisor, and exact zeros are skipped to avoid dividing by
            // them. The two ratios differ by 0.002, twenty times the tolerance, so swapped sides
            // would fail.
            if (channel == BL && out[0] != 0.0f) {
                EXPECT_NEAR(out[1] / out[0], -0.71136f, 1e-4) << i;
            }
            if (channel == BR && out[1] != 0.0f) {
                EXPECT_NEAR(out[0] / out[1], -0.71337f, 1e-4) << i;
            }
        }
    }
}

TEST(FrameEncoder, ConstantInputs) {
    // lfe: both outputs equal, settling near 0.5 * 0.71 * 0.71 * 0.99962
    {
        ENCODER_INSTANCE e;
        init_instance(e);
        const OUTPUTS o = run(e, frame_with(LFE, 0.5f), frame_with(LFE, 0.5f), 20000);
        for (std::size_t i = 0; i < o.left.size(); ++i)
            ASSERT_EQ(o.left[i], o.right[i]) << i;
        EXPECT_NEAR(o.left.back(), 0.252f, 5e-4);
    }
    // front_left with and without the high-pass; right stays exactly 0
    {
        ENCODER_INSTANCE e;
        init_instance(e);
        const OUTPUTS o = run(e, frame_with(FL, 0.5f), frame_with(FL, 0.5f), 3000);
        int below3 = -1, below4 = -1;
        // Scanning from the end finds the last frame at or above each limit, so an earlier dip
        // below it does not count. The index stored is the one after that frame: 828 means frame
        // 829 counted from 1. A limit that was not reached leaves -1, which fails the equality
        // checks below.
        for (int i = static_cast<int>(o.left.size()) - 1; i >= 0; --i) {
            if (below3 < 0 && std::fabs(o.left[i]) >= 1e-3f)
                below3 = i + 1;
            if (below4 < 0 && std::fabs(o.left[i]) >= 1e-4f)
                below4 = i + 1;
        }
        // Frame numbers counted from 1. The design says below 1e-3 from frame
        // 830 on and below 1e-4 from frame 1130 on: the independent check.
        EXPECT_LE(below3 + 1, 830) << "below 1e-3 from";
        EXPECT_LE(below4 + 1, 1130) << "below 1e-4 from";
        // Regression values, this implementation's own: it is below them from
        // frames 829 and 1118 (1130 is a bound the design states, not 1118
        // rounded).
        EXPECT_EQ(below3 + 1, 829) << "below 1e-3 from";
        EXPECT_EQ(below4 + 1, 1118) << "below 1e-4 from";
        for (float r : o.right)
            ASSERT_EQ(r, 0.0f);
    }
    {
        ENCODER_INSTANCE e;
        init_instance(e);
        // Without the high-pass the constant passes through and settles just under 0.5 * 0.71 =
        // 0.355.
        e.context.highpass_enabled = 0;
        const OUTPUTS o = run(e, frame_with(FL, 0.5f), frame_with(FL, 0.5f), 30000);
        EXPECT_NEAR(o.left.back(), 0.35495f, 5e-5);
        for (float r : o.right)
            ASSERT_EQ(r, 0.0f);
    }
}

} // namespace
