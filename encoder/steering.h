// SPDX-License-Identifier: Zlib
// Surround steering law: two envelope followers on the unshifted back mixes
// set the two cross-feed gains of every frame, lowering the cross-feed of
// whichever back channel is the louder.
#pragma once

#include "float_bits.h"
#include "instance.h"

// Constants of the law, as stored bit patterns (decimal: the stored value).
inline constexpr float ENVELOPE_DECAY = float_from_bits(0x3F666666); // 0.899999976
inline constexpr float ENVELOPE_ATTACK =
    float_from_bits(0x3DCCCCD0); // 0.100000024 = 1 - 0.9f, not 0.1f
inline constexpr float RATIO_SCALE = float_from_bits(0x3E800000);       // 0.25
inline constexpr float RATIO_GUARD = float_from_bits(0x3089705F);       // 9.99999972e-10
inline constexpr float RATIO_LOWER_LIMIT = float_from_bits(0x3D800000); // 0.0625
inline constexpr float RATIO_UPPER_LIMIT = float_from_bits(0x3F7FD8AE); // 0.99940002
inline constexpr float CURVE_SPLIT = float_from_bits(0x3E800000);       // 0.25
inline constexpr float LOWER_SCALE = float_from_bits(0x40800000);       // 4.0
inline constexpr float LOWER_C0 = float_from_bits(0x3ECA64C3);          // 0.395300001
inline constexpr float LOWER_C1 = float_from_bits(0x3EF70A3D);          // 0.482499987
inline constexpr float LOWER_C2 = float_from_bits(0xBE31F8A1);          // -0.173800007
inline constexpr float UPPER_C0 = float_from_bits(0x3F666666);          // 0.899999976
inline constexpr float UPPER_C1 = float_from_bits(0xBF800000);          // -1.0
inline constexpr float UPPER_C2 = float_from_bits(0x3F7A43FE);          // 0.977599978
inline constexpr float UPPER_C3 = float_from_bits(0xBEBE0DED);          // -0.371199995
inline constexpr float FIXED_CROSS_GAIN = float_from_bits(0x3F35C28F);  // 0.709999979

static_assert(ENVELOPE_DECAY + ENVELOPE_ATTACK == 1.0f);
static_assert(ENVELOPE_ATTACK == 1.0f - 0.9f);

struct CROSS_GAINS {
    float left_cross_gain;  // weight of the shifted back-right mix in the left output
    float right_cross_gain; // weight of the shifted back-left mix in the right output
};

// One step of the law.
//   context:  in/out, only back_left_envelope and back_right_envelope are
//             read and replaced
//   blm, brm: in, the unshifted back mixes of the frame, within [-1, 1]
// Returns two gains within [0.50506, 0.71]; at least one is exactly 0.709999979.
// The block kernel mirrors it (envelopes in fold_frame, curves in
// feed_forward); tests/test_block_kernel.cpp and fuzz_mix_block hold the two
// equal.
CROSS_GAINS steer_gains(ENCODER_CONTEXT& context, float blm, float brm);
