// SPDX-License-Identifier: Zlib
// Where each stem of a 6.1 mix lands: every input channel encoded alone (from
// a copy of the encoder's state at the start of the mix), each encoding
// decoded, and the power of every decoded output measured; and the whole
// mix's decode followed over time as a steering direction.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audio_input.h"
#include "matrix_decoder.h"

// Frames per dominance window: 50 ms at 48 kHz.
inline constexpr std::int32_t DOMINANCE_WINDOW = 2400;

struct STEM_MAP {
    std::int32_t mode = DECODE_ACTIVE;
    std::int64_t frames = 0; // input frames
    // power[input][output]: mean power of each decoded output when only that
    // input channel (STREAM_CHANNEL order) is encoded; outputs in
    // DECODED_CHANNEL order, ±1.0 scale.
    double power[DECODED_CHANNELS][DECODED_CHANNELS] = {};
    double input_power[DECODED_CHANNELS] = {}; // each input's own mean power, ±1.0 scale
    // The whole mix's decode, one entry per DOMINANCE_WINDOW frames: the
    // direction of the power-weighted sum of the six full-range outputs'
    // speaker directions in degrees (0 front, negative left, ±180 behind;
    // NaN for a silent window), how concentrated it is (the sum's length over
    // the total power: 1 when one speaker has it all, 0 when it is spread
    // evenly around), and the window's decoded power in dB.
    std::vector<double> angle, focus, level;
};

// Each full-range speaker's direction in degrees, DECODED_CHANNEL order (the
// LFE's is unused).
inline constexpr double SPEAKER_ANGLE[DECODED_CHANNELS] = {-30.0,  30.0,  0.0,  0.0,
                                                           -110.0, 110.0, 180.0};

// Decoded frames gathered into one dominance window.
struct DOMINANCE {
    double power[DECODED_CHANNELS] = {}; // summed squares of each decoded output
    std::int32_t filled = 0;             // frames in it
};

// Appends the window's direction, focus and level to map's and clears it.
void close_window(DOMINANCE& d, STEM_MAP& map);

// Reads input to its end and measures it.
//   input: in/out, open (open_input), read to its end
//   mode:  DECODE_ACTIVE or DECODE_PASSIVE
//   map:   out
//   error: out, the reading problem when it returns false
bool measure_stem_map(AUDIO_INPUT& input, std::int32_t mode, STEM_MAP& map, std::string& error);

// The share of output out in what input in decodes to, in dB of all its
// decoded power (-inf when none).
double stem_share_db(const STEM_MAP& map, int in, int out);

struct PLOT_FIGURE;

// The shares as a plot: one curve per input channel that is not silent, its
// share of each decoded output in dB (floored at -80 dB).
PLOT_FIGURE stem_plot(const STEM_MAP& map, const std::string& label);

// The steering direction of the whole mix's decode over time, and how
// concentrated it is.
PLOT_FIGURE dominance_plot(const STEM_MAP& map, double rate, const std::string& label);

// The shares as a text table, inputs by outputs, in dB of each input's
// decoded power, with each input's margin: its own output's share over the
// loudest other full-range output's.
std::string stem_table(const STEM_MAP& map, const std::string& label);

// CSV: input, output, power, share in dB.
std::string stem_csv(const STEM_MAP& map);
// CSV: time in seconds, angle, focus, level.
std::string dominance_csv(const STEM_MAP& map, double rate);
