// SPDX-License-Identifier: Zlib
// zavenc's routing with a gain, two frames at a time, against the scalar
// definition: the same mix-buffer samples and the same count of overs, for
// doubles and for 16-bit samples (which must give what reading them as
// doubles, s / 32768, gives), on full routes, routes with silent inputs and
// file channels left out, odd frame counts, ties, NaN, infinities and
// products beyond the 32-bit range.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "audio_input.h"

namespace {

// Each test runs a reference routine and the routine under test on the same input, then compares
// the two mix stores and the counts of overs. The route table supplies the channel layouts and a
// seeded generator the doubles; the 16-bit test builds its own samples and hands the reference
// their values as doubles. Both tests repeat this for each route and gain with fresh stores and
// counts.
struct ROUTE_CASE {
    const char* name;
    int file_channels;
    int source[STREAM_CHANNELS];
};

// Entry k of a source list is the file channel that feeds stream channel k, and -1 leaves that
// input silent. In the last route stream channel 0 takes file channel 7.
const ROUTE_CASE ROUTES[] = {
    {"6.1 in order", 7, {0, 1, 2, 3, 4, 5, 6}},
    {"5.1, no back centre", 6, {0, 1, 2, 3, 4, 5, -1}},
    {"stereo", 2, {0, 1, -1, -1, -1, -1, -1}},
    {"8 channels, two left out, shuffled", 8, {7, 0, 3, 2, 5, 4, 1}},
};

// About 13 of 20 samples come from the special values, the rest from -1.5 to 1.5. The fixed seed
// makes a failure repeatable.
std::vector<double> unit_samples(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    const double inf = std::numeric_limits<double>::infinity();
    const double specials[] = {0.0,     -0.0,     1.0,
                               -1.0,
                               0x1p-27, // half a step: a tie
                               0x3p-27, -0x3p-27, std::numeric_limits<double>::quiet_NaN(),
                               inf,     -inf,     31.9999999,
                               -32.0,   1e300};
    std::uniform_real_distribution<double> wide(-1.5, 1.5);
    std::uniform_int_distribution<int> pick(0, 19);
    std::vector<double> v(n);
    for (double& x : v) {
        const int p = pick(rng);
        x = p < 13 ? specials[p] : wide(rng);
    }
    return v;
}

// A failed ASSERT leaves only this helper, so the caller still compares the overs.
void expect_same_mix(const MIX_STORAGE& a, const MIX_STORAGE& b) {
    ASSERT_EQ(a.front, b.front);
    ASSERT_EQ(a.center_lfe, b.center_lfe);
    ASSERT_EQ(a.back, b.back);
    ASSERT_EQ(a.back_center, b.back_center);
}

TEST(RouteWithGain, DoublesAsTheScalarDefinition) {
    for (const ROUTE_CASE& r : ROUTES) {
        CHANNEL_ROUTE route{};
        std::copy(r.source, r.source + STREAM_CHANNELS, route.source);
        route.file_channels = r.file_channels;
        // Odd counts leave one frame after the pairs: 7 is three pairs and one more.
        for (const std::int32_t frames : {0, 1, 2, 7, 301}) {
            // Gain 1.0 keeps the ties exact, while 0.5 turns half a step into a quarter.
            for (const double gain : {1.0, 0.5, 1.9952623149688795, -0.7, 1e-300}) {
                // std::to_string prints six decimals, so the gain 1e-300 appears as 0.000000.
                SCOPED_TRACE(std::string(r.name) + ", " + std::to_string(frames) +
                             " frames, gain " + std::to_string(gain));
                const std::vector<double> in =
                    unit_samples(static_cast<std::size_t>(frames * r.file_channels), frames);
                MIX_STORAGE want, got;
                init_mix_storage(want, 301);
                init_mix_storage(got, 301);
                std::int64_t want_overs = 0, got_overs = 0;
                route_block_double_reference(in.data(), route, frames, gain, mix_planes(want),
                                             want_overs);
                route_block_double(in.data(), route, frames, gain, mix_planes(got), got_overs);
                expect_same_mix(got, want);
                EXPECT_EQ(got_overs, want_overs);
            }
        }
    }
}

TEST(RouteWithGain, SixteenBitAsReadAsDoubles) {
    for (const ROUTE_CASE& r : ROUTES) {
        CHANNEL_ROUTE route{};
        std::copy(r.source, r.source + STREAM_CHANNELS, route.source);
        route.file_channels = r.file_channels;
        const std::int32_t frames = 4097;
        std::vector<std::int16_t> shorts(static_cast<std::size_t>(frames * r.file_channels));
        std::mt19937 rng(3);
        // The unsigned subtraction wraps and the cast keeps the low 16 bits, so samples 0 and 1
        // become -32768 and -32767.
        for (std::size_t i = 0; i < shorts.size(); ++i)
            shorts[i] =
                i < 65536 ? static_cast<std::int16_t>(i - 32768) : static_cast<std::int16_t>(rng());
        std::vector<double> doubles(shorts.size());
        // Dividing by a power of two is exact here, so the reference gets no rounding error from
        // the conversion.
        for (std::size_t i = 0; i < shorts.size(); ++i)
            doubles[i] = shorts[i] / 32768.0;
        // Gain -1.0 turns -32768 into +32768, which 16 bits cannot hold.
        for (const double gain : {0.8912509381337456, 2.0, 3.1622776601683795, -1.0}) {
            SCOPED_TRACE(std::string(r.name) + ", gain " + std::to_string(gain));
            MIX_STORAGE want, got;
            init_mix_storage(want, frames);
            init_mix_storage(got, frames);
            std::int64_t want_overs = 0, got_overs = 0;
            route_block_double_reference(doubles.data(), route, frames, gain, mix_planes(want),
                                         want_overs);
            route_block_16_gain(shorts.data(), route, frames, gain, mix_planes(got), got_overs);
            expect_same_mix(got, want);
            EXPECT_EQ(got_overs, want_overs);
        }
    }
}

} // namespace
