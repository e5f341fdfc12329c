// SPDX-License-Identifier: Zlib
#include "steering.h"

#include <cmath>

// Advances the two back-channel envelopes by one frame, then turns their ratio into a pair of
// cross gains. Each envelope is its decayed previous value plus a share of the new magnitude, so
// frames must arrive in order, once each. The limited ratio picks one of two polynomials; that
// curve sets one gain while the other stays fixed.
CROSS_GAINS steer_gains(ENCODER_CONTEXT& context, float blm, float brm) {
    const float ml = static_cast<float>(clamp_unit(std::fabs(blm)));
    const float mr = static_cast<float>(clamp_unit(std::fabs(brm)));

    const float left_env =
        sat_add(sat_mul(context.back_left_envelope, ENVELOPE_DECAY), sat_mul(ml, ENVELOPE_ATTACK));
    const float right_env =
        sat_add(sat_mul(context.back_right_envelope, ENVELOPE_DECAY), sat_mul(mr, ENVELOPE_ATTACK));
    context.back_left_envelope = left_env;
    context.back_right_envelope = right_env;

    // A quarter of the envelope ratio back-right to back-left: 0.25 means equal.
    // The guard keeps the divisor at 1e-9 or more, so r is finite and unclamped.
    float r = static_cast<float>(static_cast<double>(sat_mul(right_env, RATIO_SCALE)) /
                                 static_cast<double>(sat_add(left_env, RATIO_GUARD)));

    bool lower;
    // A ratio outside the limits is pinned and its curve settled here; only one within them is
    // compared with CURVE_SPLIT, and equality there takes the upper curve.
    if (r < RATIO_LOWER_LIMIT) {
        r = RATIO_LOWER_LIMIT;
        lower = true;
    } else if (r > RATIO_UPPER_LIMIT) {
        r = RATIO_UPPER_LIMIT;
        lower = false;
    } else {
        lower = r < CURVE_SPLIT;
    }

    if (lower) {
        const float d = sat_mul(r, LOWER_SCALE);
        const float d2 = sat_mul(d, d);
        // Each product and sum clamps and rounds to single, so regrouping the terms, as in Horner
        // form, could change the output bits.
        const float g = sat_add(sat_add(sat_mul(d, LOWER_C1), sat_mul(d2, LOWER_C2)), LOWER_C0);
        return {FIXED_CROSS_GAIN, g};
    }
    const float r2 = sat_mul(r, r);
    const float r3 = sat_mul(r2, r);
    const float g = sat_add(
        sat_add(sat_add(sat_mul(r, UPPER_C1), sat_mul(r2, UPPER_C2)), sat_mul(r3, UPPER_C3)),
        UPPER_C0);
    return {g, FIXED_CROSS_GAIN};
}
