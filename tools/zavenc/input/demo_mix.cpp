// SPDX-License-Identifier: Zlib
#include "demo_mix.h"

#include <cmath>

namespace {

// Synthesises the demo's audio from nothing but the frame position: demo_block turns the position
// into a time, asks chime and lfe_pulse for their values at that time and spreads them over the
// speakers. No oscillator or envelope state is kept between frames, so consecutive calls join
// without a seam however the frames are split into blocks. Each level passes through
// sixteen_bit_sample on its way into the mix buffers.
constexpr double PI = 3.14159265358979323846;

// The path around the room, in the order the chime visits the speakers.
constexpr int RING[] = {STREAM_CENTER,      STREAM_FRONT_RIGHT, STREAM_BACK_RIGHT,
                        STREAM_BACK_CENTER, STREAM_BACK_LEFT,   STREAM_FRONT_LEFT};
constexpr int RING_SIZE = 6;

// A bell-like note every quarter second, climbing a pentatonic scale.
double chime(double t) {
    static const double notes[] = {523.25, 587.33, 659.26, 783.99, 880.00};
    const double note_length = 0.25;
    // At t = 1.3 the index is 5, which wraps to the first note, 0.05 s after its start.
    const auto index = static_cast<long>(t / note_length);
    const double since = t - static_cast<double>(index) * note_length;
    const double f = notes[index % 5];
    const double attack = since < 0.005 ? since / 0.005 : 1.0;
    const double envelope = attack * std::exp(-since / 0.09);
    return envelope *
           (0.6 * std::sin(2 * PI * f * since) + 0.25 * std::sin(2 * PI * 2.76 * f * since) +
            0.15 * std::sin(2 * PI * 5.40 * f * since));
}

// A 45 Hz thump every 1.5 seconds.
double lfe_pulse(double t) {
    const double period = 1.5;
    const double since = t - std::floor(t / period) * period;
    // By 0.8 s the decay is exp(-5.33), about 0.005, so the cut to silence is a tiny step.
    if (since > 0.8)
        return 0.0;
    const double attack = since < 0.01 ? since / 0.01 : 1.0;
    return attack * std::exp(-since / 0.15) * std::sin(2 * PI * 45.0 * since);
}

// A ±1.0 value quantised to 16 bits, as a 16-bit file would hold it, and
// placed on the 2^26 scale.
std::int32_t sixteen_bit_sample(double x) {
    const double clipped = x > 1.0 ? 1.0 : (x < -1.0 ? -1.0 : x);
    // Full scale gives 32767 * 2048 = 67106816, just under 2^26.
    return static_cast<std::int32_t>(std::lround(clipped * 32767.0)) * 2048;
}

} // namespace

std::int32_t demo_block(DEMO_MIX& demo, MIX_STORAGE& mix, std::int32_t count) {
    std::int32_t n = 0;
    for (; n < count && demo.position < DEMO_FRAMES; ++n, ++demo.position) {
        const double t = static_cast<double>(demo.position) / DEMO_RATE;
        // Zeroed for each frame, so the speakers the chime is not between are written as silence.
        double level[STREAM_CHANNELS] = {};
        const double place = std::fmod(t, RING_SIZE);
        const int from = static_cast<int>(place);
        const double frac = place - from;
        const double tone = 0.5 * chime(t);
        // At t = 5.25 the front left gets cos = 0.92 and the centre sin = 0.38, the modulo closing
        // the ring; the squares sum to 1.
        level[RING[from]] = tone * std::cos(frac * PI / 2);
        level[RING[(from + 1) % RING_SIZE]] = tone * std::sin(frac * PI / 2);
        level[STREAM_LFE] = 0.7 * lfe_pulse(t);
        mix.front[2 * n] = sixteen_bit_sample(level[STREAM_FRONT_LEFT]);
        mix.front[2 * n + 1] = sixteen_bit_sample(level[STREAM_FRONT_RIGHT]);
        mix.center_lfe[2 * n] = sixteen_bit_sample(level[STREAM_CENTER]);
        mix.center_lfe[2 * n + 1] = sixteen_bit_sample(level[STREAM_LFE]);
        mix.back[2 * n] = sixteen_bit_sample(level[STREAM_BACK_LEFT]);
        mix.back[2 * n + 1] = sixteen_bit_sample(level[STREAM_BACK_RIGHT]);
        mix.back_center[n] = sixteen_bit_sample(level[STREAM_BACK_CENTER]);
    }
    return n;
}
