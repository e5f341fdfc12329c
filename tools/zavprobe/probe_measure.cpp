// SPDX-License-Identifier: Zlib
#include "probe_measure.h"

#include <cmath>
#include <limits>
#include <numbers>

#include "frame_encoder.h"
#include "spectrum.h"
#include "stream_encoder.h"

namespace {

using complex = std::complex<double>;

constexpr double NOT_MEASURED = std::numeric_limits<double>::quiet_NaN();
constexpr double INPUT_SCALE = 1.0 / 67108864.0; // 2^-26
constexpr double OUTPUT_SCALE = 1.0 / 32767.0;
// Plotted points per decade of frequency.
constexpr double POINTS_PER_DECADE = 120.0;
// A response bin counts as resolved when its output stands this far (dB) above
// the rounding noise of the 16-bit output.
constexpr double RESOLVED_MARGIN_DB = 40.0;

double degrees(double radians) {
    return radians * 180.0 / std::numbers::pi;
}

double decibels(double magnitude) {
    return 20.0 * std::log10(magnitude);
}

// The analysed stretch of one segment: the driven input on the +-1 scale and
// the two outputs on the +-1 scale.
struct SEGMENT_SIGNALS {
    std::vector<double> input;
    std::vector<double> output[2];
    bool silent[2] = {true, true};
};

SEGMENT_SIGNALS segment_signals(const PROBE_PLAN& plan, const SEGMENT& segment,
                                const std::int16_t* output) {
    SEGMENT_SIGNALS s;
    const std::int64_t first = segment.start + segment.settle;
    s.input.resize(segment.length);
    s.output[0].resize(segment.length);
    s.output[1].resize(segment.length);
    for (std::int32_t i = 0; i < segment.length; ++i) {
        const std::int64_t frame = first + i;
        if (segment.channel >= 0)
            s.input[i] = plan.stream[STREAM_CHANNELS * frame + segment.channel] * INPUT_SCALE;
        for (int side = 0; side < 2; ++side) {
            const std::int16_t y = output[2 * frame + side];
            s.output[side][i] = y * OUTPUT_SCALE;
            if (y != 0)
                s.silent[side] = false;
        }
    }
    return s;
}

// Transfer function of one segment at both outputs: Y / X for every bin, and
// whether each output bin stands clear of the output's rounding noise.
struct TRANSFER {
    std::vector<complex> h[2];
    std::vector<bool> resolved[2];
    bool silent[2];
};

TRANSFER transfer(const PROBE_PLAN& plan, const SEGMENT& segment, const std::int16_t* output) {
    const SEGMENT_SIGNALS s = segment_signals(plan, segment, output);
    const std::vector<complex> x = real_spectrum(s.input);
    // Rounding to 16 bits adds noise of 1/sqrt(12) LSB per sample, sqrt(n)
    // times that per bin.
    const double noise = std::sqrt(segment.length / 12.0) * OUTPUT_SCALE;
    const double floor = noise * std::pow(10.0, RESOLVED_MARGIN_DB / 20.0);
    TRANSFER t;
    for (int side = 0; side < 2; ++side) {
        const std::vector<complex> y = real_spectrum(s.output[side]);
        t.silent[side] = s.silent[side];
        t.h[side].resize(x.size());
        t.resolved[side].resize(x.size());
        for (std::size_t k = 0; k < x.size(); ++k) {
            t.h[side][k] = std::abs(x[k]) > 0.0 ? y[k] / x[k] : complex(0.0, 0.0);
            t.resolved[side][k] = std::abs(x[k]) > 0.0 && std::abs(y[k]) >= floor;
        }
    }
    return t;
}

const SEGMENT* find_segment(const PROBE_PLAN& plan, SEGMENT_KIND kind, int channel) {
    for (const SEGMENT& s : plan.segments)
        if (s.kind == kind && s.channel == channel)
            return &s;
    return nullptr;
}

// Phase of one path along all bins, unwrapped from the first bin up; bins that
// are not resolved are NaN and bridged.
std::vector<double> unwrapped_phase(const TRANSFER& t, int side, std::size_t first) {
    std::vector<double> phase(t.h[side].size(), NOT_MEASURED);
    bool started = false;
    double previous = 0.0;
    for (std::size_t k = first; k < phase.size(); ++k) {
        if (!t.resolved[side][k])
            continue;
        double p = degrees(std::arg(t.h[side][k]));
        if (started)
            p += 360.0 * std::round((previous - p) / 360.0);
        phase[k] = p;
        previous = p;
        started = true;
    }
    return phase;
}

// Phase of a over b in degrees, within (-180, 180].
double phase_between(complex a, complex b) {
    return degrees(std::arg(a * std::conj(b)));
}

// The stretch around the in-band bin where |difference - 90| <= tolerance,
// its edges placed by linear interpolation between neighbouring bins.
PHASE_BAND find_band(const std::vector<double>& difference, double n, double tolerance,
                     std::size_t first) {
    PHASE_BAND band;
    band.tolerance = tolerance;
    const std::size_t centre = static_cast<std::size_t>(std::lround(0.01 * n));
    auto inside = [&](std::size_t k) {
        return !std::isnan(difference[k]) && std::fabs(difference[k] - 90.0) <= tolerance;
    };
    if (centre >= difference.size() || !inside(centre))
        return band;
    // Where the straight line from bin k to bin k + 1 crosses 90 +- tolerance.
    // The bound crossed is the one on the side of the bin outside the band.
    auto crossing = [&](std::size_t k, double outside) {
        const double a = difference[k], b = difference[k + 1];
        const double bound = 90.0 + (outside > 90.0 ? tolerance : -tolerance);
        return (k + (bound - a) / (b - a)) / n;
    };
    std::size_t lo = centre;
    while (lo > first && inside(lo - 1))
        --lo;
    std::size_t hi = centre;
    while (hi + 1 < difference.size() && inside(hi + 1))
        ++hi;
    if (lo <= first || hi + 1 >= difference.size() || std::isnan(difference[lo - 1]) ||
        std::isnan(difference[hi + 1]))
        return band;
    band.low = crossing(lo - 1, difference[lo - 1]);
    band.high = crossing(hi, difference[hi + 1]);
    band.found = true;
    return band;
}

// First fraction where a falling (or rising) gain passes -3.0103 dB.
double corner(const std::vector<double>& gain_db, double n, std::size_t first) {
    const double half_power = decibels(std::sqrt(0.5));
    for (std::size_t k = first; k + 1 < gain_db.size(); ++k) {
        const double a = gain_db[k] - half_power, b = gain_db[k + 1] - half_power;
        if (!std::isnan(a) && !std::isnan(b) && a != b && ((a <= 0.0) != (b <= 0.0)))
            return (k + a / (a - b)) / n;
    }
    return NOT_MEASURED;
}

// The plotted bins: about POINTS_PER_DECADE per decade from first to below n/2.
std::vector<std::size_t> plot_bins(std::size_t first, std::size_t n) {
    std::vector<std::size_t> bins;
    const double step = std::pow(10.0, 1.0 / POINTS_PER_DECADE);
    for (double f = static_cast<double>(first); f < n / 2.0; f *= step) {
        const auto k = static_cast<std::size_t>(std::lround(f));
        if (k < n / 2 && (bins.empty() || k > bins.back()))
            bins.push_back(k);
    }
    if (bins.back() != n / 2 - 1)
        bins.push_back(n / 2 - 1);
    return bins;
}

// Level of the fs/2 component of one output of a steering segment: the value
// of the Nyquist bin, per frame.
double nyquist_level(const std::vector<double>& output) {
    const std::vector<complex> y = real_spectrum(output);
    return y.back().real() / static_cast<double>(output.size());
}

void measure_sweeps(const PROBE_PLAN& plan, const std::int16_t* output, double min_fraction,
                    PROBE_RESULTS& r) {
    const double n = SWEEP_PERIOD;
    const std::size_t first = static_cast<std::size_t>(std::ceil(min_fraction * n));
    const std::vector<std::size_t> bins = plot_bins(first, SWEEP_PERIOD);
    r.fractions.clear();
    for (std::size_t k : bins)
        r.fractions.push_back(k / n);

    TRANSFER t[STREAM_CHANNELS];
    for (int c = 0; c < STREAM_CHANNELS; ++c) {
        t[c] = transfer(plan, *find_segment(plan, SEGMENT_SWEEP, c), output);
        for (int side = 0; side < 2; ++side) {
            PATH_CURVE& curve = r.paths[c][side];
            curve.silent = t[c].silent[side];
            const std::vector<double> phase = unwrapped_phase(t[c], side, first);
            curve.gain_db.clear();
            curve.phase_deg.clear();
            for (std::size_t k : bins) {
                const bool ok = !curve.silent && t[c].resolved[side][k];
                curve.gain_db.push_back(ok ? decibels(std::abs(t[c].h[side][k])) : NOT_MEASURED);
                curve.phase_deg.push_back(ok ? phase[k] : NOT_MEASURED);
            }
        }
    }

    // Front minus back, per side, on every bin.
    const int front[2] = {STREAM_FRONT_LEFT, STREAM_FRONT_RIGHT};
    const int back[2] = {STREAM_BACK_LEFT, STREAM_BACK_RIGHT};
    const double back_sign[2] = {1.0, -1.0}; // the right output takes its back inverted
    for (int side = 0; side < 2; ++side) {
        const TRANSFER& f = t[front[side]];
        const TRANSFER& b = t[back[side]];
        // Bands and corners are searched over every bin, whatever the plotted
        // range, so that they do not depend on the rate the axes are labelled for.
        std::vector<double> difference(f.h[side].size(), NOT_MEASURED);
        for (std::size_t k = 1; k < difference.size(); ++k)
            if (f.resolved[side][k] && b.resolved[side][k])
                difference[k] = phase_between(f.h[side][k], back_sign[side] * b.h[side][k]);
        const double tolerances[3] = {3.0, 5.0, 10.0};
        for (int i = 0; i < 3; ++i)
            r.bands[side][i] = find_band(difference, n, tolerances[i], 1);
        r.phase_difference[side].clear();
        for (std::size_t k : bins)
            r.phase_difference[side].push_back(difference[k]);
    }

    // The filters, taken through the encoder: the front left path over the
    // input gain is the high-pass, the lfe path over input and bass gain the
    // low-pass, each times the front all-pass cascade (within 0.0013 dB of 1).
    const double g = MIX_GAIN;
    std::vector<double> hp(t[0].h[0].size(), NOT_MEASURED), lp(hp.size(), NOT_MEASURED);
    for (std::size_t k = 1; k < hp.size(); ++k) {
        if (t[STREAM_FRONT_LEFT].resolved[0][k])
            hp[k] = decibels(std::abs(t[STREAM_FRONT_LEFT].h[0][k]) / g);
        if (t[STREAM_LFE].resolved[0][k])
            lp[k] = decibels(std::abs(t[STREAM_LFE].h[0][k]) / (g * g));
    }
    r.highpass_corner = corner(hp, n, 1);
    r.lowpass_corner = corner(lp, n, 1);
    r.highpass_db.clear();
    r.lowpass_db.clear();
    for (std::size_t k : bins) {
        r.highpass_db.push_back(hp[k]);
        r.lowpass_db.push_back(lp[k]);
    }
}

void measure_tones(const PROBE_PLAN& plan, const std::int16_t* output, PROBE_RESULTS& r) {
    const double g = MIX_GAIN;
    TRANSFER phase[STREAM_CHANNELS];
    for (int c = 0; c < STREAM_CHANNELS; ++c)
        if (const SEGMENT* s = find_segment(plan, SEGMENT_PHASE_TONES, c))
            phase[c] = transfer(plan, *s, output);

    r.phase_tone_fractions.clear();
    r.tone_phase_difference[0].clear();
    r.tone_phase_difference[1].clear();
    for (std::int32_t k : plan.phase_tones.bins) {
        r.phase_tone_fractions.push_back(static_cast<double>(k) / PHASE_TONE_PERIOD);
        r.tone_phase_difference[0].push_back(
            phase_between(phase[STREAM_FRONT_LEFT].h[0][k], phase[STREAM_BACK_LEFT].h[0][k]));
        r.tone_phase_difference[1].push_back(
            phase_between(phase[STREAM_FRONT_RIGHT].h[1][k], -phase[STREAM_BACK_RIGHT].h[1][k]));
    }

    const TRANSFER hp =
        transfer(plan, *find_segment(plan, SEGMENT_FILTER_TONES, STREAM_FRONT_LEFT), output);
    const TRANSFER lp =
        transfer(plan, *find_segment(plan, SEGMENT_FILTER_TONES, STREAM_LFE), output);
    r.filter_tone_fractions.clear();
    r.tone_highpass_db.clear();
    r.tone_lowpass_db.clear();
    for (std::int32_t k : plan.filter_tones.bins) {
        r.filter_tone_fractions.push_back(static_cast<double>(k) / FILTER_TONE_PERIOD);
        r.tone_highpass_db.push_back(decibels(std::abs(hp.h[0][k]) / g));
        r.tone_lowpass_db.push_back(decibels(std::abs(lp.h[0][k]) / (g * g)));
    }

    // Every input at 0.05 fs (bin 3200 of the phase multitone); lfe at the
    // lowest filter tone, well inside its pass band.
    for (int c = 0; c < STREAM_CHANNELS; ++c) {
        const bool is_lfe = c == STREAM_LFE;
        const TRANSFER& t = is_lfe ? lp : phase[c];
        const std::int32_t k = is_lfe ? plan.filter_tones.bins.front() : 3200;
        r.reference_fraction[c] =
            static_cast<double>(k) / (is_lfe ? FILTER_TONE_PERIOD : PHASE_TONE_PERIOD);
        for (int side = 0; side < 2; ++side) {
            r.reference_silent[c][side] = t.silent[side];
            r.reference_gain_db[c][side] = decibels(std::abs(t.h[side][k]));
        }
        r.reference_polarity_deg[c] = phase_between(t.h[1][k], t.h[0][k]);
    }
}

// With back left a and back right s * b (s = +-1) the outputs are, per
// frame, L = k (0.71 a + s lg b) and R = -k (s 0.71 b + rg a) for a common
// path factor k. The in-phase and inverted pair of segments separate the
// cross-feed gains lg and rg from the fixed own-side gain 0.71.
void measure_steering(const PROBE_PLAN& plan, const std::int16_t* output, PROBE_RESULTS& r) {
    const double own = MIX_GAIN;
    r.steering.clear();
    r.steering_checked.clear();
    const std::size_t plotted = steering_plot_ratios().size();
    std::size_t pair = 0;
    for (std::size_t i = 0; i + 1 < plan.segments.size(); ++i) {
        const SEGMENT& same = plan.segments[i];
        const SEGMENT& inverted = plan.segments[i + 1];
        if (same.kind != SEGMENT_STEERING || same.polarity != 1)
            continue;
        const SEGMENT_SIGNALS a = segment_signals(plan, same, output);
        const SEGMENT_SIGNALS b = segment_signals(plan, inverted, output);
        const double l1 = nyquist_level(a.output[0]), l2 = nyquist_level(b.output[0]);
        const double r1 = nyquist_level(a.output[1]), r2 = nyquist_level(b.output[1]);
        const double q = same.ratio;
        const STEERING_POINT_RESULT p{q, own / q * (l1 - l2) / (l1 + l2),
                                      own * q * (r1 + r2) / (r1 - r2)};
        (pair < plotted ? r.steering : r.steering_checked).push_back(p);
        ++pair;
        ++i;
    }
}

} // namespace

void measure(const PROBE_PLAN& plan, const std::int16_t* output, double min_fraction,
             PROBE_RESULTS& results) {
    measure_sweeps(plan, output, min_fraction, results);
    measure_tones(plan, output, results);
    measure_steering(plan, output, results);
}
