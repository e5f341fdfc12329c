// SPDX-License-Identifier: Zlib
// The steering law: the gain curves at chosen ratios, the limits, the
// envelope followers, and the range of the gains over random input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>

#include "float_bits.h"
#include "steering.h"

namespace {

constexpr std::uint32_t FIXED_GAIN_BITS = 0x3F35C28F; // 0.709999979

// A back-mix magnitude that takes an envelope standing at `target` to exactly
// `target` again in one step: the decay and attack products round separately,
// so the plain magnitude `target` is off by an ulp for some values.
float magnitude_holding(float target) {
    // Searches outward one float at a time in both directions, starting with the target itself.
    // The attack factor is about 0.1, so one step of m moves the sum by only about a tenth of a
    // step, and several may be needed. The range check drops candidates below 0 or above 1, which
    // the walk reaches when the target is at either end.
    float up = target, down = target;
    for (int k = 0; k < 1000; ++k) {
        for (float m : {up, down})
            if (m >= 0.0f && m <= 1.0f &&
                sat_add(sat_mul(target, ENVELOPE_DECAY), sat_mul(m, ENVELOPE_ATTACK)) == target)
                return m;
        up = std::nextafter(up, 2.0f);
        down = std::nextafter(down, -1.0f);
    }
    ADD_FAILURE() << "no magnitude holds the envelope at " << target;
    return target;
}

// steer_gains on a context whose envelopes are left_env and right_env after
// the step.
CROSS_GAINS gains_with_envelopes(float left_env, float right_env) {
    ENCODER_CONTEXT context{};
    context.back_left_envelope = left_env;
    context.back_right_envelope = right_env;
    const CROSS_GAINS g =
        steer_gains(context, magnitude_holding(left_env), -magnitude_holding(right_env));
    // If an envelope had moved, the gains would belong to another ratio than the one the caller
    // asked for.
    EXPECT_EQ(context.back_left_envelope, left_env);
    EXPECT_EQ(context.back_right_envelope, right_env);
    return g;
}

// One gain is exactly 0.709999979, the other matches to five decimals.
void expect_gains(const CROSS_GAINS& g, double steered, bool left_steered) {
    const float fixed = left_steered ? g.right_cross_gain : g.left_cross_gain;
    const float varied = left_steered ? g.left_cross_gain : g.right_cross_gain;
    EXPECT_EQ(bits_of_float(fixed), FIXED_GAIN_BITS)
        << (left_steered ? "right" : "left") << "_cross_gain " << fixed;
    EXPECT_NEAR(varied, steered, 5e-6) << (left_steered ? "left" : "right") << "_cross_gain";
}

// Here r is a quarter of the right envelope over the left: 0.25 and 0.375 give 0.375, and equal
// envelopes give 0.25. At that point the varying gain changes sides, but both gains are close to
// 0.71 there, so neither jumps far: right 0.70400 just below it, left 0.70530 at it.
TEST(SteerGains, GainsAtChosenRatios) {
    // With back_left_envelope 0.25 the divisor is exactly 0.25 (the guard
    // vanishes in the rounding), so r equals back_right_envelope.
    const CROSS_GAINS lower_limit = gains_with_envelopes(0.25f, 0.0625f);
    const CROSS_GAINS upper_limit = gains_with_envelopes(0.25f, RATIO_UPPER_LIMIT);
    struct CASE {
        float left_env, right_env; // r = right_env when left_env is 0.25
        bool left_steered;         // upper curve: left_cross_gain varies
        double steered;
        // Five decimals cannot show that the limit was applied, so ratios beyond it must match the
        // limit's gains exactly. Null where there is nothing to compare.
        const CROSS_GAINS* same_as; // limited: exactly the limit's gains
    } cases[] = {
        {0.25f, 0.0f, false, 0.50506, &lower_limit},
        {0.25f, 0.03f, false, 0.50506, &lower_limit},
        {0.25f, std::nextafter(0.0625f, 0.0f), false, 0.50506, &lower_limit},
        {0.25f, 0.0625f, false, 0.50506, nullptr},
        {0.25f, 0.1f, false, 0.56049, nullptr},
        {0.25f, 0.125f, false, 0.59310, nullptr},
        {0.25f, 0.1875f, false, 0.65941, nullptr},
        {0.25f, 0.2f, false, 0.67007, nullptr},
        {0.25f, 0.2499f, false, 0.70395, nullptr},
        {0.25f, std::nextafter(0.25f, 0.0f), false, 0.70400, nullptr},
        {0.25f, 0.25f, true, 0.70530, nullptr},
        {0.25f, 0.375f, true, 0.64290, nullptr},
        {0.25f, 0.5f, true, 0.59800, nullptr},
        {0.25f, 0.625f, true, 0.56625, nullptr},
        {0.25f, 0.75f, true, 0.54330, nullptr},
        {0.25f, 0.875f, true, 0.52480, nullptr},
        {0.25f, RATIO_UPPER_LIMIT, true, 0.50649, nullptr},
        {0.25f, std::nextafter(RATIO_UPPER_LIMIT, 1.0f), true, 0.50649, &upper_limit},
        {0.25f, 1.0f, true, 0.50649, &upper_limit},
        {0.0f, 0.5f, true, 0.50649, &upper_limit}, // r = 1.25e8
        // equal envelopes of 0.04 or more: r is exactly 0.25
        {0.04f, 0.04f, true, 0.70530, nullptr},
        {0.6f, 0.6f, true, 0.70530, nullptr},
        {0.99999976f, 0.99999976f, true, 0.70530, nullptr},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(testing::Message() << "envelopes " << c.left_env << ", " << c.right_env);
        const CROSS_GAINS g = gains_with_envelopes(c.left_env, c.right_env);
        expect_gains(g, c.steered, c.left_steered);
        if (c.same_as != nullptr) {
            EXPECT_EQ(g.left_cross_gain, c.same_as->left_cross_gain);
            EXPECT_EQ(g.right_cross_gain, c.same_as->right_cross_gain);
        }
    }
}

TEST(SteerGains, FromANewInstance) {
    struct CASE {
        float blm, brm;
        std::uint32_t left_env_bits, right_env_bits;
        bool left_steered;
        double steered;
    } cases[] = {
        {0.0f, 0.0f, 0, 0, false, 0.50506},
        {-1.0f, 0.0f, 0x3DCCCCD0, 0, false, 0.50506},
        {1.0f, 0.0f, 0x3DCCCCD0, 0, false, 0.50506},
        {0.0f, 1.0f, 0, 0x3DCCCCD0, true, 0.50649}, // r about 2.5e7, limited
        {0.5f, -0.5f, 0x3D4CCCD0, 0x3D4CCCD0, true, 0.70530},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(testing::Message() << "BLm " << c.blm << ", BRm " << c.brm);
        ENCODER_INSTANCE e;
        init_instance(e);
        const CROSS_GAINS g = steer_gains(e.context, c.blm, c.brm);
        EXPECT_EQ(bits_of_float(e.context.back_left_envelope), c.left_env_bits);
        EXPECT_EQ(bits_of_float(e.context.back_right_envelope), c.right_env_bits);
        expect_gains(g, c.steered, c.left_steered);
    }
}

// The envelope follows 1 - 0.9^n (0.1, 0.19, 0.271), but rounding stops it at 0x3F7FFFFC, four
// steps below 1.0, or 0.99999976. After 300 frames it must repeat that value exactly, without
// wandering between neighbours.
TEST(SteerGains, SteadyFullScaleEnvelopeStopsBelowOne) {
    ENCODER_INSTANCE e;
    init_instance(e);
    const double first[] = {0.100000024, 0.190000042, 0.271000057, 0.343900084};
    for (int n = 0; n < 400; ++n) {
        steer_gains(e.context, 1.0f, 0.0f);
        const float env = e.context.back_left_envelope;
        if (n < 4) {
            EXPECT_NEAR(env, first[n], 1e-9) << "frame " << n;
        }
        if (n >= 300) {
            ASSERT_EQ(bits_of_float(env), 0x3F7FFFFCu) << "frame " << n << ": " << env;
        }
    }
}

// Both envelopes climb through identical values, from 0.05 on the first frame. That is already
// large enough for the guard in the divisor to round away, so r is exactly 0.25 on every frame;
// slightly less would switch to the lower curve.
TEST(SteerGains, EqualSteadyBackMixesKeepTheUpperCurve) {
    ENCODER_INSTANCE e;
    init_instance(e);
    for (int n = 0; n < 200; ++n) {
        SCOPED_TRACE(n);
        expect_gains(steer_gains(e.context, 0.5f, 0.5f), 0.70530, true);
    }
}

TEST(SteerGains, GainsStayInRangeOverRandomInput) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    const float scales[] = {0.0f, 1e-9f, 1e-4f, 0.05f, 0.3f, 1.0f};
    // Both ends are included, so the range must match the six entries of scales.
    std::uniform_int_distribution<int> pick(0, 5);
    ENCODER_INSTANCE e;
    init_instance(e);
    float scale_left = 1.0f, scale_right = 1.0f;
    int lower_curve = 0, upper_curve = 0;
    for (int n = 0; n < 200000; ++n) {
        // The two scales are drawn separately, so loud and near-silent sides meet and r covers
        // both limits. In 64 frames an old envelope decays to about 0.1 percent (0.9^64), enough
        // to follow the new level.
        if (n % 64 == 0) {
            scale_left = scales[pick(rng)];
            scale_right = scales[pick(rng)];
        }
        const float blm = scale_left * unit(rng), brm = scale_right * unit(rng);
        const CROSS_GAINS g = steer_gains(e.context, blm, brm);
        const bool left_fixed = bits_of_float(g.left_cross_gain) == FIXED_GAIN_BITS;
        const bool right_fixed = bits_of_float(g.right_cross_gain) == FIXED_GAIN_BITS;
        ASSERT_TRUE(left_fixed || right_fixed)
            << "frame " << n << ": " << g.left_cross_gain << ", " << g.right_cross_gain;
        // A fixed left gain means the lower curve, where the right gain varies.
        lower_curve += left_fixed ? 1 : 0;
        upper_curve += left_fixed ? 0 : 1;
        for (float gain : {g.left_cross_gain, g.right_cross_gain}) {
            ASSERT_GE(gain, 0.50506f) << "frame " << n;
            ASSERT_LE(gain, FIXED_CROSS_GAIN) << "frame " << n;
        }
        for (float env : {e.context.back_left_envelope, e.context.back_right_envelope}) {
            ASSERT_GE(env, 0.0f) << "frame " << n;
            ASSERT_LE(env, 1.0f) << "frame " << n;
        }
    }
    // Guards against a run that stays on one curve, which would leave the other's range unchecked.
    EXPECT_GT(lower_curve, 1000);
    EXPECT_GT(upper_curve, 1000);
}

} // namespace
