// SPDX-License-Identifier: Zlib
// What zavprobe reads off the encoder's output: responses of every input at
// both outputs, the front-back phase difference and its 90-degree band, the
// high-pass and low-pass magnitudes and the two steering gains.
//
// All figures are taken from the 16-bit output of the frame loop (or of the
// module) for the stream of a PROBE_PLAN; no internal value of the encoder is
// looked at. Frequencies are fractions of the sample rate fs.
#pragma once

#include <complex>
#include <cstdint>
#include <vector>

#include "probe_plan.h"

enum OUTPUT_SIDE : int { SIDE_LEFT = 0, SIDE_RIGHT = 1 };

// One input's way to one output over the plotted frequencies.
struct PATH_CURVE {
    bool silent = false;           // the output stayed exactly 0: no path
    std::vector<double> gain_db;   // output over input, NaN where too small to resolve
    std::vector<double> phase_deg; // unwrapped along frequency, NaN where unresolved
};

// A band where a phase difference stays within 90 +- tolerance degrees.
struct PHASE_BAND {
    double tolerance = 0.0; // degrees
    bool found = false;
    double low = 0.0, high = 0.0; // edges, fractions of fs
};

struct STEERING_POINT_RESULT {
    double ratio;            // back-right / back-left level
    double left_cross_gain;  // weight of the back right in the left output
    double right_cross_gain; // weight of the back left in the right output
};

// Phase differences are the front path minus the back path of one side: front
// left minus back left at the left output, front right minus back right at the
// right output, the right back path's polarity inversion taken out.
struct PROBE_RESULTS {
    // From the sweeps: curves on a log-spaced set of bins from min_fraction up.
    std::vector<double> fractions;
    PATH_CURVE paths[7][2];                             // [STREAM_CHANNEL][OUTPUT_SIDE]
    std::vector<double> phase_difference[2];            // [OUTPUT_SIDE], degrees
    PHASE_BAND bands[2][3];                             // [OUTPUT_SIDE][tolerance 3, 5, 10 degrees]
    std::vector<double> highpass_db;                    // front left to left over the input gain
    std::vector<double> lowpass_db;                     // lfe to left over the input and bass gains
    double highpass_corner = 0.0, lowpass_corner = 0.0; // -3.0103 dB crossings

    // From the multitones, at the design fractions.
    std::vector<double> phase_tone_fractions;
    std::vector<double> tone_phase_difference[2]; // [OUTPUT_SIDE], degrees
    std::vector<double> filter_tone_fractions;
    std::vector<double> tone_highpass_db, tone_lowpass_db;
    // Gain (dB) and phase of every input at both outputs at 0.05 fs; lfe at
    // the lowest filter tone instead.
    double reference_fraction[7] = {};
    double reference_gain_db[7][2] = {};
    bool reference_silent[7][2] = {};
    double reference_polarity_deg[7] = {}; // phase of right output minus left, degrees

    std::vector<STEERING_POINT_RESULT> steering; // the plotted ratios, ascending
    std::vector<STEERING_POINT_RESULT> steering_checked;
};

// The plotted curves start at min_fraction (phases are unwrapped from there);
// bands, corners and the checked figures do not depend on it.
//   min_fraction: in, lowest plotted frequency (10 Hz at the chosen rate)
void measure(const PROBE_PLAN& plan, const std::int16_t* output, double min_fraction,
             PROBE_RESULTS& results);
