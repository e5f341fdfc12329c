// SPDX-License-Identifier: Zlib
// The test signals zavprobe feeds the encoder, and the one seven-channel
// stream that carries all of them in turn.
//
// Every measurement is a segment of the stream: a stretch that lets the
// encoder settle (its histories forget the previous segment and reach the
// steady state of this one) followed by the analysed stretch. The stream is
// the same whether the library or the real module encodes it, so both are
// measured from identical input.
#pragma once

#include <cstdint>
#include <vector>

// What a segment measures.
enum SEGMENT_KIND : int {
    SEGMENT_SWEEP,        // periodic log sweep on one input: the plotted responses
    SEGMENT_PHASE_TONES,  // multitone at the design fractions of the phase table
    SEGMENT_FILTER_TONES, // multitone at the design fractions of the filter table
    SEGMENT_STEERING,     // steady fs/2 square waves on back left and back right
};

struct SEGMENT {
    SEGMENT_KIND kind;
    int channel;         // driven input (STREAM_CHANNEL); -1 for steering
    double ratio;        // steering: back-right / back-left level, from the stored levels
    int polarity;        // steering: +1 both backs in phase, -1 back right inverted
    std::int64_t start;  // first frame of the segment in the stream
    std::int32_t settle; // frames before the analysed stretch
    std::int32_t length; // analysed frames (one period of the test signal)
};

// One period of a periodic test signal, as the samples the stream stores.
struct STIMULUS {
    std::int32_t period = 0;           // frames
    std::vector<std::int32_t> samples; // period samples, 2^26 full scale
    std::vector<std::int32_t> bins;    // DFT bins of the period that carry energy (tones only)
};

struct PROBE_PLAN {
    STIMULUS sweep;                   // period SWEEP_PERIOD
    STIMULUS phase_tones;             // period PHASE_TONE_PERIOD
    STIMULUS filter_tones;            // period FILTER_TONE_PERIOD
    std::vector<SEGMENT> segments;    // in stream order
    std::vector<std::int32_t> stream; // interleaved frames, STREAM_CHANNEL order
    std::int64_t frames = 0;
};

// Period of the sweep: 2^16 frames, bins 1.5e-5 fs apart.
inline constexpr std::int32_t SWEEP_PERIOD = 65536;
// Period of the phase multitone: every fraction of the phase table (multiples
// of 0.0005 fs) is a whole bin.
inline constexpr std::int32_t PHASE_TONE_PERIOD = 64000;
// Period of the filter multitone: the table's fractions are 20, 40, 80, 160,
// 400 and 1000 Hz at 44 100 Hz, whole bins of 30 * 2205 frames.
inline constexpr std::int32_t FILTER_TONE_PERIOD = 66150;
// Frames a sweep or multitone segment runs before its analysed period. The
// slowest pole of the signal path (radius 0.99288) has decayed by 10^-50 by
// then.
inline constexpr std::int32_t TONE_SETTLE = 16384;
// Steering segments: settling and analysed frames.
inline constexpr std::int32_t STEERING_SETTLE = 4096;
inline constexpr std::int32_t STEERING_LENGTH = 512;

// Peak level of the sweep and the multitones, and the level of the louder back
// channel in a steering segment, as fractions of full scale. Low enough that no
// clamp in the signal path engages, high enough to stand well above the 16-bit
// output's rounding.
inline constexpr double SIGNAL_PEAK = 0.5;
inline constexpr double STEERING_LEVEL = 0.9;

// The level ratios (back right / back left) of the plotted steering curve.
std::vector<double> steering_plot_ratios();

// Builds the three test signals, the segments (sweeps and multitones for every
// input, steering pairs at the plotted and the checked ratios) and the stream.
//   plan:              out
//   checked_ratios:    in, steering ratios the check compares, added to the plan
void build_plan(PROBE_PLAN& plan, const std::vector<double>& checked_ratios);
