// SPDX-License-Identifier: Zlib
#include "frame_encoder.h"

#include "steering.h"

// Each filter call stores its new history as it returns, so frames have to come in stream order
// and each exactly once. A repeated or skipped frame changes the output of those after it.
void encode_frame(SURROUND_FRAME& frame, float (&out)[2], ENCODER_CONTEXT& context) {
    FILTER_MEMORY& memory = *context.memory;
    const float gain = context.input_gain;

    // input gain
    frame.front_left = sat_mul(frame.front_left, gain);
    frame.front_right = sat_mul(frame.front_right, gain);
    frame.center = sat_mul(frame.center, gain);
    frame.back_left = sat_mul(frame.back_left, gain);
    frame.back_right = sat_mul(frame.back_right, gain);
    frame.back_center = sat_mul(frame.back_center, gain);
    // The lfe takes the same gain as the others but no high-pass; its one filter is the low-pass
    // in the bass term below.
    frame.lfe = sat_mul(frame.lfe, gain);

    // high-pass of the six full-range channels
    if (context.highpass_enabled != 0) {
        // While the flag is zero these six histories stand still, so switching it on in mid-stream
        // resumes from old values.
        const float* hp = context.highpass_coefs;
        frame.front_left = biquad_section(hp, memory.highpass[HP_FRONT_LEFT], frame.front_left);
        frame.front_right = biquad_section(hp, memory.highpass[HP_FRONT_RIGHT], frame.front_right);
        frame.center = biquad_section(hp, memory.highpass[HP_CENTER], frame.center);
        frame.back_left = biquad_section(hp, memory.highpass[HP_BACK_LEFT], frame.back_left);
        frame.back_right = biquad_section(hp, memory.highpass[HP_BACK_RIGHT], frame.back_right);
        frame.back_center = biquad_section(hp, memory.highpass[HP_BACK_CENTER], frame.back_center);
    }

    // fold-down: bass and centre into the fronts, back centre into the backs
    const float bass =
        sat_mul(biquad_section(context.lowpass_coefs, memory.lowpass, frame.lfe), MIX_GAIN);
    // Bass goes in before centre, and each sum saturates, so the order shows in the result. A
    // front of 0.8 with bass 0.5 and centre term -0.4 gives 1.0, then 0.6; centre first would give
    // 0.9.
    frame.front_left = sat_add(bass, frame.front_left);
    frame.front_right = sat_add(bass, frame.front_right);
    const float flm = sat_add(frame.front_left, sat_mul(frame.center, MIX_GAIN));
    const float frm = sat_add(frame.front_right, sat_mul(frame.center, MIX_GAIN));
    const float blm = sat_add(sat_mul(frame.back_center, MIX_GAIN), frame.back_left);
    const float brm = sat_add(sat_mul(frame.back_center, MIX_GAIN), frame.back_right);

    // phase split: fronts through sections 1-3, backs through sections 4-6
    float fls = flm, bls = blm;
    // The split works on copies, because steer_gains below needs the backs as they were before it.
    phase_split_pair(context.left_splitter, fls, bls);
    float frs = frm, brs = brm;
    phase_split_pair(context.right_splitter, frs, brs);

    const CROSS_GAINS gains = steer_gains(context, blm, brm);

    // outputs: the two back terms saturated one by one, then summed, then the front
    const float left_back = sat_add(sat_mul(bls, MIX_GAIN), sat_mul(gains.left_cross_gain, brs));
    const float right_back = sat_add(sat_mul(brs, MIX_GAIN), sat_mul(gains.right_cross_gain, bls));
    // The front joins in double precision with a single clamp. The right side subtracts its back
    // term, so equal backs with equal cross gains come out in opposite polarity on the two sides.
    out[0] = static_cast<float>(clamp_unit(static_cast<double>(fls) + left_back));
    out[1] = static_cast<float>(clamp_unit(static_cast<double>(frs) - right_back));
}
