// SPDX-License-Identifier: Zlib
// mix_samples2 against mix_sample, whose integers tests/test_mix_block.cpp
// works out by hand: ties and the values next to them, the saturation
// thresholds, NaN, infinities, denormals and a sweep over every exponent, in
// both lanes, within the encoder's floating-point environment whatever the
// caller's rounding mode.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "fp_environment.h"
#include "mix_block.h"
#include "mix_sample_lanes.h"

namespace {

std::vector<double> edge_values() {
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> v = {0.0,
                             -0.0,
                             1.0,
                             -1.0,
                             inf,
                             -inf,
                             std::numeric_limits<double>::quiet_NaN(),
                             -std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::denorm_min(),
                             -std::numeric_limits<double>::denorm_min(),
                             std::numeric_limits<double>::max(),
                             32.0,  // 2^31 after scaling: saturated
                             -32.0, // -2^31 fits
                             2147483647.0 / 67108864.0,
                             2147483647.5 / 67108864.0,
                             2147483646.5 / 67108864.0,
                             -2147483647.5 / 67108864.0,
                             -2147483648.5 / 67108864.0};
    // every half step between integers near zero, near the ±1.0 scale and
    // near the 32-bit limits, and the doubles on either side of each
    for (const double base : {0.0, 67108864.0, -67108864.0, 2147483640.0, -2147483640.0}) {
        for (int k = -8; k <= 8; ++k) {
            const double tie = (base + k + 0.5) / 67108864.0;
            v.push_back(tie);
            v.push_back(std::nextafter(tie, inf));
            v.push_back(std::nextafter(tie, -inf));
        }
    }
    // one value of every exponent and sign, random mantissas
    std::mt19937_64 rng(7);
    for (std::uint64_t e = 0; e < 2048; ++e) {
        for (const std::uint64_t sign : {0ull, 1ull}) {
            const std::uint64_t bits = sign << 63 | e << 52 | (rng() >> 12);
            double d;
            std::memcpy(&d, &bits, sizeof d);
            v.push_back(d);
        }
    }
    return v;
}

TEST(MixSampleLanes, EqualsMixSampleInEveryLaneWithinTheEncodersEnvironment) {
    const std::vector<double> values = edge_values();
    const int saved = std::fegetround();
    for (const int mode : {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
        std::fesetround(mode);
        for (std::size_t i = 0; i < values.size(); ++i) {
            // each value in lane 0 and in lane 1, beside a neighbour
            const double other = values[(i * 7 + 3) % values.size()];
            for (const bool first : {true, false}) {
                const __m128d x =
                    first ? _mm_setr_pd(values[i], other) : _mm_setr_pd(other, values[i]);
                alignas(16) std::int32_t got[4];
                {
                    ENCODER_FP_SCOPE fp;
                    _mm_store_si128(reinterpret_cast<__m128i*>(got), mix_samples2(x));
                }
                std::fesetround(FE_TONEAREST);
                const std::int32_t want = mix_sample(values[i]);
                const std::int32_t want_other = mix_sample(other);
                std::fesetround(mode);
                ASSERT_EQ(got[first ? 0 : 1], want) << values[i] << " in mode " << mode;
                ASSERT_EQ(got[first ? 1 : 0], want_other) << other << " in mode " << mode;
                ASSERT_EQ(got[2] | got[3], 0);
            }
        }
    }
    std::fesetround(saved);
}

} // namespace
