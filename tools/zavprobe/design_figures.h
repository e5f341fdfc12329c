// SPDX-License-Identifier: Zlib
// The encoder's design figures: what its phase splitter, filters, mixing
// matrix and steering law are built to do. zavprobe check compares its
// measurements with these. Frequencies are fractions of the sample rate fs.
#pragma once

struct DESIGN_PHASE {
    double fraction;
    double degrees; // front cascade minus back cascade
};

inline constexpr DESIGN_PHASE DESIGN_PHASE_DIFFERENCE[] = {
    {0.0005, 38.1}, {0.001, 64.2}, {0.0015, 78.6}, {0.002, 85.8}, {0.003, 90.2},
    {0.005, 88.8},  {0.01, 88.0},  {0.02, 92.9},   {0.05, 93.8},  {0.1, 102.4},
    {0.2, 116.6},   {0.3, 113.6},  {0.4, 85.2},    {0.45, 51.3},  {0.49, 11.1},
};

struct DESIGN_BAND {
    double tolerance; // degrees either side of 90
    double low, high; // edges
};

inline constexpr DESIGN_BAND DESIGN_BANDS[] = {
    {3.0, 0.002145, 0.020290},
    {5.0, 0.001925, 0.061724},
    {10.0, 0.001575, 0.088916},
};

struct DESIGN_FILTER {
    double hertz_at_44100; // the fraction is this over 44 100
    double lowpass_db;
    double highpass_db;
};

inline constexpr DESIGN_FILTER DESIGN_FILTERS[] = {
    {20.0, -0.020, -24.103},  {40.0, -0.266, -12.307},  {80.0, -3.010, -3.010},
    {160.0, -12.304, -0.263}, {400.0, -27.970, -0.007}, {1000.0, -43.906, -0.0002},
};

// Corner of both biquads, where each passes half the power.
inline constexpr double DESIGN_CORNER = 0.0018141;

// Steering gains at back-right / back-left level ratios q (the law's ratio r
// is q / 4). Below q = 0.25 and above q = 3.9976 the gains stay at their
// limits; between q just below 1 and q = 1 they swap sides.
struct DESIGN_STEERING {
    double ratio;
    double left_cross_gain;
    double right_cross_gain;
};

inline constexpr double DESIGN_FIXED_GAIN = 0.709999979;

inline constexpr DESIGN_STEERING DESIGN_STEERING_GAINS[] = {
    {0.125, DESIGN_FIXED_GAIN, 0.50506},  {0.25, DESIGN_FIXED_GAIN, 0.50506},
    {0.4, DESIGN_FIXED_GAIN, 0.56049},    {0.5, DESIGN_FIXED_GAIN, 0.59310},
    {0.75, DESIGN_FIXED_GAIN, 0.65941},   {0.8, DESIGN_FIXED_GAIN, 0.67007},
    {0.9996, DESIGN_FIXED_GAIN, 0.70395}, {1.0, 0.70530, DESIGN_FIXED_GAIN},
    {1.5, 0.64290, DESIGN_FIXED_GAIN},    {2.0, 0.59800, DESIGN_FIXED_GAIN},
    {2.5, 0.56625, DESIGN_FIXED_GAIN},    {3.0, 0.54330, DESIGN_FIXED_GAIN},
    {3.5, 0.52480, DESIGN_FIXED_GAIN},    {3.9976, 0.50649, DESIGN_FIXED_GAIN},
    {8.0, 0.50649, DESIGN_FIXED_GAIN},
};

// How each input reaches the two outputs away from the filter corners: linear
// gains, 0 for no path, and the sign of the right output against the left
// (+1 same, -1 inverted, 0 where one side has no path). With g = 0.71: a front
// input reaches its own side at g; centre, lfe and each back input its own
// side at g^2; a back input the other side at g times its cross-feed gain
// (0.50506 for back left alone, 0.50649 for back right alone); back centre
// both sides at g^2 (0.71 + cross-feed gain), with equal envelopes
// 0.7053 on the left and 0.71 on the right.
struct DESIGN_PATH {
    double left, right;
    int polarity;
};

inline constexpr double DESIGN_G = DESIGN_FIXED_GAIN;
inline constexpr double DESIGN_G2 = DESIGN_G * DESIGN_G;

// In STREAM_CHANNEL order: FL FR C LFE BL BR BC.
inline constexpr DESIGN_PATH DESIGN_PATHS[7] = {
    {DESIGN_G, 0.0, 0},
    {0.0, DESIGN_G, 0},
    {DESIGN_G2, DESIGN_G2, 1},
    {DESIGN_G2, DESIGN_G2, 1},
    {DESIGN_G2, DESIGN_G * 0.50506, -1},
    {DESIGN_G * 0.50649, DESIGN_G2, -1},
    {DESIGN_G2 * (DESIGN_G + 0.70530), DESIGN_G2 * 2.0 * DESIGN_G, -1},
};
