// SPDX-License-Identifier: Zlib
#include "probe_plan.h"

#include <cmath>
#include <complex>
#include <numbers>

#include "spectrum.h"
#include "stream_encoder.h"

namespace {

constexpr double FULL_SCALE = 67108864.0; // 2^26

// Scales one period to the given peak and stores it as 2^26-scale samples.
void store_period(STIMULUS& stimulus, const std::vector<double>& signal, double peak) {
    double largest = 0.0;
    for (double v : signal)
        largest = std::fmax(largest, std::fabs(v));
    stimulus.period = static_cast<std::int32_t>(signal.size());
    stimulus.samples.resize(signal.size());
    for (std::size_t i = 0; i < signal.size(); ++i)
        stimulus.samples[i] =
            static_cast<std::int32_t>(std::lround(signal[i] / largest * peak * FULL_SCALE));
}

// A periodic exponential sweep built in the frequency domain: every bin from 1
// to n/2 - 1 carries energy, the magnitude falls as 1/sqrt(f) (equal energy
// per octave) and the group delay rises with log f, from 0 at f_low to 0.95 of
// the period at fs/2, so the waveform is a constant-envelope tone gliding up.
void make_sweep(STIMULUS& stimulus, std::int32_t n) {
    constexpr double f_low = 1e-4; // fraction of fs; flat below
    const double span = std::log(0.5 / f_low);
    std::vector<std::complex<double>> half(n / 2 + 1);
    double phase = 0.0;
    for (std::int32_t k = 1; k < n / 2; ++k) {
        const double f = std::fmax(static_cast<double>(k) / n, f_low);
        const double delay = 0.95 * n * std::log(f / f_low) / span; // frames
        phase -= 2.0 * std::numbers::pi * delay / n;
        half[k] = std::polar(1.0 / std::sqrt(f), phase);
    }
    store_period(stimulus, real_signal(half, n), SIGNAL_PEAK);
}

// Equal tones on the given bins with Schroeder phases, which keep the peak of
// the sum low.
void make_tones(STIMULUS& stimulus, std::int32_t n, const std::vector<std::int32_t>& bins) {
    std::vector<std::complex<double>> half(n / 2 + 1);
    const double m = static_cast<double>(bins.size());
    for (std::size_t i = 0; i < bins.size(); ++i) {
        const double index = static_cast<double>(i);
        half[bins[i]] = std::polar(1.0, -std::numbers::pi * index * (index + 1.0) / m);
    }
    stimulus.bins = bins;
    store_period(stimulus, real_signal(half, n), SIGNAL_PEAK);
}

void add_periodic(PROBE_PLAN& plan, SEGMENT_KIND kind, int channel, const STIMULUS& stimulus) {
    const std::int32_t settle = TONE_SETTLE;
    const std::int32_t length = stimulus.period;
    plan.segments.push_back({kind, channel, 0.0, 0, plan.frames, settle, length});
    const std::int64_t total = settle + length;
    const std::size_t base = plan.stream.size();
    plan.stream.resize(base + STREAM_CHANNELS * total, 0);
    for (std::int64_t i = 0; i < total; ++i)
        plan.stream[base + STREAM_CHANNELS * i + channel] = stimulus.samples[i % stimulus.period];
    plan.frames += total;
}

// Back left at level a and back right at level b (polarity +-1), both square
// waves at fs/2: their magnitudes, and so the steering envelopes, are constant.
void add_steering(PROBE_PLAN& plan, double ratio, int polarity) {
    const double louder = STEERING_LEVEL * FULL_SCALE;
    const auto left =
        static_cast<std::int32_t>(std::lround(ratio <= 1.0 ? louder : louder / ratio));
    const auto right =
        static_cast<std::int32_t>(std::lround(ratio <= 1.0 ? louder * ratio : louder));
    const std::int64_t total = STEERING_SETTLE + STEERING_LENGTH;
    plan.segments.push_back({SEGMENT_STEERING, -1, static_cast<double>(right) / left, polarity,
                             plan.frames, STEERING_SETTLE, STEERING_LENGTH});
    const std::size_t base = plan.stream.size();
    plan.stream.resize(base + STREAM_CHANNELS * total, 0);
    for (std::int64_t i = 0; i < total; ++i) {
        const std::int32_t sign = (i % 2 == 0) ? 1 : -1;
        plan.stream[base + STREAM_CHANNELS * i + STREAM_BACK_LEFT] = sign * left;
        plan.stream[base + STREAM_CHANNELS * i + STREAM_BACK_RIGHT] = sign * polarity * right;
    }
    plan.frames += total;
}

} // namespace

std::vector<double> steering_plot_ratios() {
    // 1/16 to 16 in steps of 2^(1/8): 65 ratios, 1 among them.
    std::vector<double> ratios;
    for (int i = -32; i <= 32; ++i)
        ratios.push_back(std::exp2(i / 8.0));
    return ratios;
}

void build_plan(PROBE_PLAN& plan, const std::vector<double>& checked_ratios) {
    plan = PROBE_PLAN{};
    make_sweep(plan.sweep, SWEEP_PERIOD);
    // Bins k / 64000 = 0.0005 fs ... 0.49 fs.
    make_tones(
        plan.phase_tones, PHASE_TONE_PERIOD,
        {32, 64, 96, 128, 192, 320, 640, 1280, 3200, 6400, 12800, 19200, 25600, 28800, 31360});
    // Bins k / 66150 = 20, 40, 80, 160, 400, 1000 Hz at 44 100 Hz.
    make_tones(plan.filter_tones, FILTER_TONE_PERIOD, {30, 60, 120, 240, 600, 1500});

    for (int c = 0; c < STREAM_CHANNELS; ++c)
        add_periodic(plan, SEGMENT_SWEEP, c, plan.sweep);
    for (int c : {STREAM_FRONT_LEFT, STREAM_FRONT_RIGHT, STREAM_CENTER, STREAM_BACK_LEFT,
                  STREAM_BACK_RIGHT, STREAM_BACK_CENTER})
        add_periodic(plan, SEGMENT_PHASE_TONES, c, plan.phase_tones);
    for (int c : {STREAM_FRONT_LEFT, STREAM_LFE})
        add_periodic(plan, SEGMENT_FILTER_TONES, c, plan.filter_tones);
    std::vector<double> ratios = steering_plot_ratios();
    ratios.insert(ratios.end(), checked_ratios.begin(), checked_ratios.end());
    for (double ratio : ratios) {
        add_steering(plan, ratio, 1);
        add_steering(plan, ratio, -1);
    }
}
