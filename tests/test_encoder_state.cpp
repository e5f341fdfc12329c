// SPDX-License-Identifier: Zlib
// The state record and its comparison: equal for two instances in the same
// state whatever their addresses, different for a change in any one field's
// bits, a zero's sign included, and for other coefficient tables.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "encoder_state.h"
#include "noise.h"
#include "stream_encoder.h"

namespace {

TEST(EncoderState, TwoInstancesInOneStateCompareEqualThoughTheirBytesDiffer) {
    ENCODER_INSTANCE a, b;
    init_instance(a);
    const auto noise = uniform_noise(3000, 5);
    std::vector<std::int16_t> out(2 * 3000);
    encode_stream(a.context, noise.data(), 3000, out.data());
    copy_instance(a, b);
    EXPECT_TRUE(same_state(a.context, b.context));
    // the pointers into each instance differ, so the bytes do
    EXPECT_NE(std::memcmp(&a, &b, sizeof a), 0);

    // and the one copy continues as the other
    std::vector<std::int16_t> out_a(out.size()), out_b(out.size());
    encode_stream(a.context, noise.data(), 3000, out_a.data());
    encode_stream(b.context, noise.data(), 3000, out_b.data());
    EXPECT_EQ(out_a, out_b);
    EXPECT_TRUE(same_state(a.context, b.context));
}

TEST(EncoderState, AnyFieldsBitsDifferingMakesTheStatesDiffer) {
    ENCODER_INSTANCE a;
    init_instance(a);
    ENCODER_STATE base;
    capture_state(a.context, base);
    constexpr int WORDS = sizeof(ENCODER_STATE) / 4;
    for (int k = 0; k < WORDS; ++k) {
        for (const std::uint32_t flip : {1u, 0x80000000u}) { // lowest bit; sign (-0.0 for 0.0)
            ENCODER_STATE changed = base;
            std::uint32_t w;
            std::memcpy(&w, reinterpret_cast<char*>(&changed) + 4 * k, 4);
            w ^= flip;
            std::memcpy(reinterpret_cast<char*>(&changed) + 4 * k, &w, 4);
            EXPECT_FALSE(same_state(base, changed)) << "word " << k;
            // through an instance too: restore_state puts every field in place
            ENCODER_INSTANCE b;
            init_instance(b);
            restore_state(changed, b.context);
            EXPECT_FALSE(same_state(a.context, b.context)) << "word " << k;
            ENCODER_STATE back;
            capture_state(b.context, back);
            EXPECT_TRUE(same_state(back, changed)) << "word " << k;
            // the front half's part: every word but the splitters' twelve
            // histories (words 0 to 11)
            EXPECT_EQ(same_front_state(b.context, base), k < 12) << "word " << k;
            EXPECT_TRUE(same_front_state(b.context, changed)) << "word " << k;
        }
    }
}

TEST(EncoderState, OtherCoefficientTablesMakeTheStatesDiffer) {
    ENCODER_INSTANCE a, b, c;
    init_instance(a);
    init_instance(b);
    init_instance(c);
    static const float other_lowpass[5] = {};
    b.context.lowpass_coefs = other_lowpass;
    c.context.right_splitter.section_coefs[5] = &ALLPASS_COEFS[0];
    EXPECT_FALSE(same_state(a.context, b.context));
    EXPECT_FALSE(same_state(a.context, c.context));
}

} // namespace
