// SPDX-License-Identifier: Zlib
// Saturating arithmetic and the three filter sections, step by step: exact
// results where every digit is known, and the cases where a clamp engages.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "filters.h"
#include "float_bits.h"

namespace {

// Works upward from the clamp to the filters: clamp_unit, then sat_mul and sat_add, then single
// all-pass sections, the pair of cascades and the biquad. A section's memory belongs to the test
// and changes with each call, so every case starts with its own state and feeds its samples in
// order. Single-precision results are widened to double before exact comparison, which loses
// nothing. Values reached only after thousands of samples are mostly compared within a tolerance.
constexpr double INF = std::numeric_limits<double>::infinity();

TEST(Saturate, ClampUnit) {
    struct CASE {
        double x, expected;
    } cases[] = {
        {1.5, 1.0},   {-1.5, -1.0},        {1.0, 1.0},
        {-1.0, -1.0}, {0.25, 0.25},        {INF, 1.0},
        {-INF, -1.0}, {1.0000000001, 1.0}, {-0.9999999, -0.9999999},
    };
    for (const CASE& c : cases)
        EXPECT_EQ(clamp_unit(c.x), c.expected) << "clamp_unit(" << c.x << ")";
    // NaN compares unequal even to itself, so it cannot be a row of the table above.
    EXPECT_TRUE(std::isnan(clamp_unit(std::numeric_limits<double>::quiet_NaN())));
    const double negative_zero = clamp_unit(-0.0);
    // EXPECT_EQ takes -0.0 and 0.0 as equal; only the signbit check below tells them apart.
    EXPECT_EQ(negative_zero, 0.0);
    EXPECT_TRUE(std::signbit(negative_zero)) << "-0.0 keeps its sign";
}

// Results are compared as bit patterns, so a zero of the wrong sign or a last-place error fails.
// For example, sat_add(1, -1) must give +0, and 0.5 + 2^-30 must return 0.5 because the addend is
// far below half a step (2^-25) at 0.5.
TEST(Saturate, SatMulAndSatAdd) {
    struct CASE {
        const char* name;
        float result, expected;
    } cases[] = {
        {"sat_add(0.75, 0.5)", sat_add(0.75f, 0.5f), 1.0f},
        {"sat_add(-0.75, -0.5)", sat_add(-0.75f, -0.5f), -1.0f},
        {"sat_add(1, -1)", sat_add(1.0f, -1.0f), 0.0f},
        {"sat_add(0.5, 2^-30)", sat_add(0.5f, 0x1p-30f), 0.5f},
        {"sat_mul(0.5, 0.5)", sat_mul(0.5f, 0.5f), 0.25f},
        {"sat_mul(-1, 1)", sat_mul(-1.0f, 1.0f), -1.0f},
        {"sat_mul(4, 0.3)", sat_mul(4.0f, 0.3f), 1.0f},
        {"sat_mul(-4, 0.3)", sat_mul(-4.0f, 0.3f), -1.0f},
        {"sat_mul(inf, 0.5)", sat_mul(std::numeric_limits<float>::infinity(), 0.5f), 1.0f},
        // rounded once to nearest: 0.1f = 13421773 * 2^-27, the exact product
        // 180143990463529 * 2^-54 lies nearest 10737419 * 2^-30 (by hand), one
        // step above 0.01f (0x3C23D70A)
        {"sat_mul(0.1, 0.1)", sat_mul(0.1f, 0.1f), float_from_bits(0x3C23D70B)},
        // 2^-149 * 0.5 is halfway to zero: rounds to even (0)
        {"sat_mul(2^-149, 0.5)", sat_mul(0x1p-149f, 0.5f), 0.0f},
    };
    for (const CASE& c : cases)
        EXPECT_EQ(bits_of_float(c.result), bits_of_float(c.expected))
            << c.name << " = " << c.result << ", expected " << c.expected;
    EXPECT_TRUE(std::signbit(sat_mul(-0.0f, 0.5f)));
    EXPECT_TRUE(std::signbit(sat_add(-0.0f, -0.0f)));
    EXPECT_TRUE(std::isnan(sat_add(std::numeric_limits<float>::quiet_NaN(), 0.5f)));
    // Infinity times 0.5 clamps to 1, but infinity times zero is NaN, and the clamp must let it
    // through.
    EXPECT_TRUE(std::isnan(sat_mul(std::numeric_limits<float>::infinity(), 0.0f)));
}

TEST(AllpassSection, Steps) {
    struct CASE {
        const char* name;
        int row; // 0-based index into ALLPASS_COEFS
        // State before the first sample; starting at 1.0 reaches the clamps in one step.
        float state;
        std::vector<float> input;
        std::vector<double> output; // exact single-precision values
        // NaN marks a case whose final state is not compared.
        double final_state;         // exact
    } cases[] = {
        {"row 1 impulse",
         0,
         0.0f,
         {1.0f, 0.0f, 0.0f, 0.0f},
         {-0.9718399047851562, 0.05553090572357178, 0.0539669394493103, 0.05244702100753784},
         std::nan("")},
        {"row 1 first state", 0, 0.0f, {1.0f}, {-0.9718399047851562}, 0.05553090572357178},
        // c1 y + x is about 1.0274: the state stays clamped
        {"row 1 saturated state", 0, 1.0f, {1.0f}, {0.02816009521484375}, 1.0},
        // c0 x + s is about 1.5431: the output clamps, and the clamped y feeds the state
        {"row 3 saturated output", 2, 1.0f, {1.0f}, {1.0}, 0.45689964294433594},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy, since the section overwrites its state and the table is const. With zero input
        // the output is just the state left by the previous sample: the impulse's second output,
        // 0.0555309, is the final state of the "first state" case.
        float state = c.state;
        for (std::size_t i = 0; i < c.input.size(); ++i) {
            const float y = allpass_section(ALLPASS_COEFS[c.row], state, c.input[i]);
            EXPECT_EQ(static_cast<double>(y), c.output[i]) << "sample " << i;
        }
        if (!std::isnan(c.final_state)) {
            EXPECT_EQ(static_cast<double>(state), c.final_state);
        }
    }
}

TEST(AllpassSection, ConstantInputAboveTheStateLimitSaturates) {
    // Row 1 fed 0.6: the state climbs to 1.0 on the 66th sample and stays; the
    // output then sits at c0 * 0.6 + 1 instead of following the input.
    const ALLPASS_ROW& row = ALLPASS_COEFS[0];
    float state = 0.0f;
    // Computed in double and rounded once, to match the section's result bit for bit: 1 - 0.97184
    // * 0.6 is about 0.416896.
    const float held = static_cast<float>(static_cast<double>(row.c0) * 0.6f + 1.0);
    ASSERT_EQ(static_cast<double>(held), 0.4168960452079773);
    for (int n = 1; n <= 2000; ++n) {
        const float y = allpass_section(row, state, 0.6f);
        if (n < 66) {
            ASSERT_LT(state, 1.0f) << "sample " << n;
        } else {
            ASSERT_EQ(state, 1.0f) << "sample " << n;
        }
        // Sample 66 is left out: its output still uses the state from sample 65, which is below
        // 1.0. The clamped state first reaches the output on sample 67.
        if (n > 66) {
            ASSERT_EQ(y, held) << "sample " << n;
        }
    }
}

// The settled state, about 1.9717 times 0.5, stays just under 1.0, so no clamp engages. Inputs
// above roughly 0.507 would cross the limit.
TEST(AllpassSection, ConstantInputBelowTheStateLimitStaysLinear) {
    float state = 0.0f;
    float y = 0.0f;
    for (int n = 0; n < 5000; ++n) {
        y = allpass_section(ALLPASS_COEFS[0], state, 0.5f);
        ASSERT_LT(state, 1.0f) << "sample " << n;
    }
    EXPECT_NEAR(y, 0.49993, 5e-6);
    EXPECT_NEAR(state, 0.98585, 5e-6);
}

// The splitter works on the caller's array, so the array must outlive it and start at zero for a
// fresh run. Sections 0 to 5 take the coefficient rows in table order.
PHASE_SPLITTER splitter_over(float (&history)[6]) {
    PHASE_SPLITTER s{history, {}};
    for (int k = 0; k < 6; ++k)
        s.section_coefs[k] = &ALLPASS_COEFS[k];
    return s;
}

TEST(PhaseSplitPair, ImpulseOnBoth) {
    const double expected[3][2] = {{0.4145541787147522, -0.4280412197113037},
                                   {0.3122791051864624, 0.7898440957069397},
                                   {-0.7558081150054932, 0.2739534080028534}};
    float history[6] = {};
    PHASE_SPLITTER splitter = splitter_over(history);
    for (int n = 0; n < 3; ++n) {
        // Both channels get the same impulse and are overwritten in place, so the differing
        // outputs come from the two cascades' coefficients alone.
        float a = n == 0 ? 1.0f : 0.0f, b = a;
        phase_split_pair(splitter, a, b);
        EXPECT_EQ(static_cast<double>(a), expected[n][0]) << "a, sample " << n;
        EXPECT_EQ(static_cast<double>(b), expected[n][1]) << "b, sample " << n;
    }
}

// In the two constant-input cases the settled output equals the first output plus h0: 0.00003 +
// 0.99959 = 0.99962 for the low-pass, and 0.99197 - 0.99200, about 0, for the high-pass. This ties
// the expected history to the expected output.
TEST(BiquadSection, Steps) {
    struct CASE {
        const char* name;
        const float* coefs;
        bool alternating;            // input 1, -1, 1, ... instead of a constant 1.0
        std::vector<double> first;   // exact first outputs
        double settled, h0, h1, tol; // after 20000 samples (NaN: not checked)
    } cases[] = {
        {"low-pass step",
         LOWPASS_COEFS,
         false,
         {3.2218973501585424e-05, 0.00016057552420534194, 0.00041573483031243086},
         0.99962,
         0.99959,
         -0.98361,
         5e-6},
        {"high-pass step",
         HIGHPASS_COEFS,
         false,
         {0.9919727444648743, 0.9759831428527832, 0.9601233601570129},
         0.0,
         -0.99200,
         0.99200,
         5e-5},
        // every output after the first is clamped
        {"high-pass alternating",
         HIGHPASS_COEFS,
         true,
         {0.9919727444648743, -1.0, 1.0, -1.0, 1.0},
         std::nan(""),
         std::nan(""),
         std::nan(""),
         0.0},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        BIQUAD_HISTORY history{};
        float y = 0.0f;
        for (int n = 0; n < 20000; ++n) {
            const float x = c.alternating && n % 2 == 1 ? -1.0f : 1.0f;
            y = biquad_section(c.coefs, history, x);
            if (n < static_cast<int>(c.first.size())) {
                EXPECT_EQ(static_cast<double>(y), c.first[n]) << "sample " << n;
            } else if (c.alternating) {
                // Past the listed outputs the clamped high-pass must reproduce its full-scale
                // input exactly. ASSERT stops at the first mismatch instead of reporting
                // thousands.
                ASSERT_EQ(y, x) << "sample " << n;
            }
        }
        if (!std::isnan(c.settled)) {
            EXPECT_NEAR(y, c.settled, c.tol) << "output";
            EXPECT_NEAR(history.h0, c.h0, c.tol) << "h0";
            EXPECT_NEAR(history.h1, c.h1, c.tol) << "h1";
        }
    }
}

} // namespace
