// SPDX-License-Identifier: Zlib
#include "monitor.h"

#include <cmath>
#include <numbers>

namespace {

// The full-range outputs the display weighs, and their directions.
constexpr int STEERING_OUTPUT[SPEAKERS] = {DECODED_FRONT_LEFT, DECODED_FRONT_RIGHT,
                                           DECODED_CENTER,     DECODED_BACK_LEFT,
                                           DECODED_BACK_RIGHT, DECODED_BACK_CENTER};
// Index s pairs each angle with the output in STEERING_OUTPUT and with steering_power[s], so the
// three must keep one order.
constexpr double STEERING_DEGREES[SPEAKERS] = {-30.0, 30.0, 0.0, -110.0, 110.0, 180.0};
constexpr double STEERING_POLE = 1.0 - 1.0 / MONITOR_STEERING_FRAMES;

// Leaves the decoder alone, which init_monitor sets up first. The stereo and decoded buffers need
// no clearing, as run_monitor fills them before reading them.
void reset_monitor(DECODER_MONITOR& monitor) {
    monitor.delay_position = 0;
    monitor.fade = MONITOR_FADE;
    for (double& p : monitor.steering_power)
        p = 0.0;
    for (auto& frame : monitor.delay)
        frame[0] = frame[1] = 0.0f;
}

} // namespace

void init_monitor(DECODER_MONITOR& monitor, std::int32_t mode) {
    init_decoder(monitor.decoder, mode);
    reset_monitor(monitor);
}

void fold_to_5_1(const float* in, float* out) {
    for (int c = 0; c < 6; ++c)
        out[c] = in[c];
    // run_monitor passes the same frame as in and out. That works because the back centre lies
    // past the six samples written, so it is still unmodified here.
    out[DECODED_BACK_LEFT] += BACK_CENTER_FOLD * in[DECODED_BACK_CENTER];
    out[DECODED_BACK_RIGHT] += BACK_CENTER_FOLD * in[DECODED_BACK_CENTER];
}

void run_monitor(DECODER_MONITOR& monitor, const float* left, const float* right,
                 float* const* outputs, std::int32_t layout, std::int32_t mode, bool bypassed,
                 std::int64_t count) {
    // Only the mode field changes; calling init_decoder here would restart the stream at each
    // call.
    monitor.decoder.mode = mode;
    for (std::int64_t done = 0; done < count;) {
        // The last block may be short: a count of 600 runs as 256, 256 and 88.
        const std::int32_t n =
            count - done < MONITOR_BLOCK ? static_cast<std::int32_t>(count - done) : MONITOR_BLOCK;
        for (std::int32_t i = 0; i < n; ++i) {
            monitor.stereo[2 * i] = left[done + i];
            monitor.stereo[2 * i + 1] = right[done + i];
        }
        decode_block(monitor.decoder, monitor.stereo, monitor.decoded, n);
        for (std::int32_t i = 0; i < n; ++i) {
            float* frame = monitor.decoded + DECODED_CHANNELS * i;
            for (int s = 0; s < SPEAKERS; ++s) {
                const double v = frame[STEERING_OUTPUT[s]];
                monitor.steering_power[s] =
                    STEERING_POLE * monitor.steering_power[s] + (1.0 - STEERING_POLE) * v * v;
            }
            if (layout == MONITOR_5_1)
                fold_to_5_1(frame, frame);
            // The delay line gives the input of DECODER_LATENCY frames ago.
            float* slot = monitor.delay[monitor.delay_position];
            // The slot must be read before the current input replaces it, since the same slot
            // comes round again after DECODER_LATENCY frames.
            const float dry_left = slot[0], dry_right = slot[1];
            slot[0] = monitor.stereo[2 * i];
            slot[1] = monitor.stereo[2 * i + 1];
            monitor.delay_position = (monitor.delay_position + 1) % DECODER_LATENCY;
            // The fade moves one step a frame and stops at either end, so a switch flipped halfway
            // turns back from the present weight without a jump.
            if (bypassed && monitor.fade > 0)
                --monitor.fade;
            else if (!bypassed && monitor.fade < MONITOR_FADE)
                ++monitor.fade;
            // A fade of 384 gives 0.75: three quarters decode, one quarter delayed input.
            const float wet = static_cast<float>(monitor.fade) / MONITOR_FADE;
            // The layout's value is also its plane count, so 5.1 never touches a seventh plane.
            for (int c = 0; c < layout; ++c) {
                const float dry = c == DECODED_FRONT_LEFT
                                      ? dry_left
                                      : (c == DECODED_FRONT_RIGHT ? dry_right : 0.0f);
                outputs[c][done + i] = wet * frame[c] + (1.0f - wet) * dry;
            }
        }
        done += n;
    }
}

MONITOR_STEERING monitor_steering(const DECODER_MONITOR& monitor) {
    double x = 0.0, y = 0.0, total = 0.0;
    for (int s = 0; s < SPEAKERS; ++s) {
        const double radians = STEERING_DEGREES[s] * (std::numbers::pi / 180.0);
        x += monitor.steering_power[s] * std::sin(radians);
        y += monitor.steering_power[s] * std::cos(radians);
        total += monitor.steering_power[s];
    }
    // This zero reading is also returned when the total is NaN, because the test below is negated.
    MONITOR_STEERING reading{0.0f, 0.0f};
    // Below the 16-bit floor (-100 dB) nothing is taken to play.
    if (!(total > 1e-10))
        return reading;
    // x holds the sines, so atan2 takes it first and 0 degrees lies ahead. Equal power in front
    // left and centre gives x = -0.5, y = 1.866: angle -15, dominance about 0.97.
    reading.angle = static_cast<float>(std::atan2(x, y) * (180.0 / std::numbers::pi));
    const double length = std::sqrt(x * x + y * y) / total;
    // Rounding can put the ratio just above 1, hence the clamp.
    reading.dominance = static_cast<float>(length < 1.0 ? length : 1.0);
    return reading;
}
