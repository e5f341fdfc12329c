// SPDX-License-Identifier: Zlib
// Frequency responses of the filter sections as implemented: each section is
// driven with a small impulse (no clamp engages), and its complex response at
// a frequency f (a fraction of the sample rate) is the direct sum over the
// impulse response, which has decayed far below single precision by its end.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "filters.h"

namespace {

using COMPLEX = std::complex<double>;

constexpr double PI = 3.14159265358979323846;
constexpr float IMPULSE = 0x1p-8f;
constexpr int RESPONSE_LENGTH = 8192;

COMPLEX response_at(const std::vector<float>& impulse_response, double f) {
    COMPLEX sum = 0.0;
    for (std::size_t n = 0; n < impulse_response.size(); ++n)
        sum += static_cast<double>(impulse_response[n]) *
               std::polar(1.0, -2.0 * PI * f * static_cast<double>(n));
    return sum / static_cast<double>(IMPULSE);
}

double decibels(COMPLEX h) {
    return 20.0 * std::log10(std::abs(h));
}

// The impulse responses of the two cascades of one phase_split_pair.
struct SPLIT_RESPONSE {
    std::vector<float> a, b;

    SPLIT_RESPONSE() {
        float history[6] = {};
        PHASE_SPLITTER splitter{history, {}};
        for (int k = 0; k < 6; ++k)
            splitter.section_coefs[k] = &ALLPASS_COEFS[k];
        for (int n = 0; n < RESPONSE_LENGTH; ++n) {
            float x = n == 0 ? IMPULSE : 0.0f, y = x;
            phase_split_pair(splitter, x, y);
            a.push_back(x);
            b.push_back(y);
        }
    }

    // Phase of a minus phase of b, in degrees.
    double difference(double f) const {
        return std::arg(response_at(a, f) * std::conj(response_at(b, f))) * 180.0 / PI;
    }
};

const SPLIT_RESPONSE& split_response() {
    static const SPLIT_RESPONSE response;
    return response;
}

TEST(PhaseSplitResponse, PhaseDifference) {
    struct CASE {
        double f, degrees, tol;
    } cases[] = {
        {0.0005, 38.1, 0.1},
        {0.001, 64.2, 0.1},
        {0.0015, 78.6, 0.1},
        {0.002, 85.8, 0.1},
        {0.003, 90.2, 0.1},
        {0.005, 88.8, 0.1},
        {0.01, 88.0, 0.1},
        {0.02, 92.9, 0.1},
        {0.05, 93.8, 0.1},
        {0.1, 102.4, 0.1},
        {0.2, 116.6, 0.1},
        {0.3, 113.6, 0.1},
        {0.4, 85.2, 0.1},
        {0.45, 51.3, 0.1},
        {0.49, 11.1, 0.1},
        // the in-band ripple's extremes and the peak above the band
        {0.00766, 87.28, 0.01},
        {0.0290, 93.85, 0.01},
        {0.2337, 117.6, 0.1},
    };
    for (const CASE& c : cases)
        EXPECT_NEAR(split_response().difference(c.f), c.degrees, c.tol) << "at " << c.f << " fs";
}

// The frequency between lo and hi at which the difference crosses `degrees`,
// by bisection; the bracket holds one crossing.
double crossing(double degrees, double lo, double hi) {
    const SPLIT_RESPONSE& s = split_response();
    const bool rising = s.difference(lo) < degrees;
    for (int i = 0; i < 40; ++i) {
        const double mid = 0.5 * (lo + hi);
        if ((s.difference(mid) < degrees) == rising)
            lo = mid;
        else
            hi = mid;
    }
    return 0.5 * (lo + hi);
}

TEST(PhaseSplitResponse, BandEdges) {
    // lower and upper: edges to seven decimals of fs, regression values
    // measured from this implementation. design_lower and design_upper: the
    // design's figures to six decimals, the independent check, which the
    // measured edges meet within 1.5e-6 fs (0.07 Hz at 48 kHz).
    struct CASE {
        double within; // band: 90 +- within degrees
        double lower, upper;
        double design_lower, design_upper;
        double lower_bracket[2], upper_bracket[2];
    } cases[] = {
        {5.0, 0.0019250, 0.0617239, 0.001925, 0.061724, {0.0015, 0.003}, {0.05, 0.1}},
        {3.0, 0.0021439, 0.0202907, 0.002145, 0.020290, {0.0015, 0.003}, {0.01, 0.025}},
        {10.0, 0.0015743, 0.0889165, 0.001575, 0.088916, {0.001, 0.002}, {0.05, 0.1}},
    };
    const SPLIT_RESPONSE& s = split_response();
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.within);
        const double lower = crossing(90.0 - c.within, c.lower_bracket[0], c.lower_bracket[1]);
        const double upper = crossing(90.0 + c.within, c.upper_bracket[0], c.upper_bracket[1]);
        EXPECT_NEAR(lower, c.lower, 1e-7) << "lower edge";
        EXPECT_NEAR(upper, c.upper, 1e-7) << "upper edge";
        EXPECT_NEAR(lower, c.design_lower, 1.5e-6) << "lower edge against the design";
        EXPECT_NEAR(upper, c.design_upper, 1.5e-6) << "upper edge against the design";
        // the difference stays in the band between the edges (log-spaced grid)
        const int steps = 60;
        for (int i = 0; i <= steps; ++i) {
            const double f = lower * std::pow(upper / lower, static_cast<double>(i) / steps);
            EXPECT_NEAR(s.difference(f), 90.0, c.within + 1e-6) << "at " << f << " fs";
        }
    }
}

TEST(PhaseSplitResponse, BothCascadesKeepUnitMagnitude) {
    const SPLIT_RESPONSE& s = split_response();
    for (int i = 0; i <= 100; ++i) {
        const double f = 0.0001 * std::pow(4990.0, i / 100.0); // 0.0001 fs to 0.499 fs
        EXPECT_NEAR(decibels(response_at(s.a, f)), 0.0, 0.003) << "a at " << f << " fs";
        EXPECT_NEAR(decibels(response_at(s.b, f)), 0.0, 0.003) << "b at " << f << " fs";
    }
}

std::vector<float> biquad_impulse_response(const float* coefs) {
    BIQUAD_HISTORY history{};
    std::vector<float> response;
    for (int n = 0; n < RESPONSE_LENGTH; ++n)
        response.push_back(biquad_section(coefs, history, n == 0 ? IMPULSE : 0.0f));
    return response;
}

TEST(BiquadResponse, Magnitudes) {
    // The single-precision recursion adds its own rounding to the response of
    // the stored coefficients; it is largest for the high-pass at 0.00045 fs
    // (about 0.007 dB).
    const std::vector<float> lowpass = biquad_impulse_response(LOWPASS_COEFS);
    const std::vector<float> highpass = biquad_impulse_response(HIGHPASS_COEFS);
    struct CASE {
        double f, lowpass_db, highpass_db, tol;
    } cases[] = {
        {0.0004535, -0.020, -24.103, 0.01}, {0.0009070, -0.266, -12.307, 0.01},
        {0.0018141, -3.010, -3.010, 0.01},  {0.0036281, -12.304, -0.263, 0.01},
        {0.0090703, -27.970, -0.007, 0.01}, {0.0226757, -43.906, -0.0002, 0.01},
    };
    for (const CASE& c : cases) {
        EXPECT_NEAR(decibels(response_at(lowpass, c.f)), c.lowpass_db, c.tol)
            << "low-pass at " << c.f << " fs";
        EXPECT_NEAR(decibels(response_at(highpass, c.f)), c.highpass_db, c.tol)
            << "high-pass at " << c.f << " fs";
    }
}

// Steady gain at DC (constant input) or fs/2 (alternating input) of amplitude
// 0.25, measured on the settled output.
double steady_gain(const float* coefs, bool alternating) {
    BIQUAD_HISTORY history{};
    float x = 0.25f, y = 0.0f;
    for (int n = 0; n < 20000; ++n) {
        x = alternating && n % 2 == 1 ? -0.25f : 0.25f;
        y = biquad_section(coefs, history, x);
    }
    return static_cast<double>(y) / x;
}

TEST(BiquadResponse, GainsAtDcAndHalfTheRate) {
    struct CASE {
        const char* name;
        const float* coefs;
        bool alternating;
        double gain, tol;
    } cases[] = {
        {"low-pass at DC", LOWPASS_COEFS, false, 0.99962, 5e-6},
        {"low-pass at fs/2", LOWPASS_COEFS, true, 0.0, 1e-6},
        {"high-pass at DC", HIGHPASS_COEFS, false, 0.0, 1e-4}, // the recursion's rounding residue
        {"high-pass at fs/2", HIGHPASS_COEFS, true, 1.00000002, 1e-6},
    };
    for (const CASE& c : cases)
        EXPECT_NEAR(steady_gain(c.coefs, c.alternating), c.gain, c.tol) << c.name;
}

} // namespace
