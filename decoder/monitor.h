// SPDX-License-Identifier: Zlib
// The monitor: what the plug-ins (LV2 and VST3) run around the decoder. Two
// planes in, 6.1 or 5.1 planes out, with a bypass that fades to the delayed
// input and a steering display.
//
// The outputs are decode_block's on the same samples, at any block size
// (for 5.1, folded as fold_to_5_1 folds). Bypassed, the left and right
// inputs come out of the front left and right, delayed by DECODER_LATENCY so
// that an A/B switch stays aligned, and the other outputs are silent; the
// decoder keeps running underneath, so that switching back finds its
// steering settled. A change of the bypass fades from one to the other over
// MONITOR_FADE frames, a step of 1 / MONITOR_FADE a frame; a change of mode
// needs no fade, since the decoder's overlapping spectra already blend the
// two over one FFT_SIZE window.
//
// The steering display: each full-range output's power, smoothed frame by
// frame by a one-pole of time constant MONITOR_STEERING_FRAMES (85 ms at
// 48 kHz), weights the unit vector of its speaker's direction (centre 0
// degrees, front left and right -30 and 30, back left and right -110 and
// 110, back centre 180: negative to the left, seen from above); the sum's
// angle is where the sound points, and its length over the summed powers
// the dominance, 1 when one direction holds all the power, near 0 when
// opposite directions share it or nothing plays. It is read from the decode
// (bypassed or not, before the 5.1 fold), so it follows what is heard,
// DECODER_LATENCY frames after the input, and in passive mode shows where
// the passive decode spreads the sound.
#pragma once

#include <cstdint>

#include "matrix_decoder.h"

// 5.1: the back centre goes into back left and right at the encoder's own
// fold-down gain.
inline constexpr float BACK_CENTER_FOLD = 0.71f;

// Frames decoded at a time inside run_monitor.
inline constexpr std::int32_t MONITOR_BLOCK = 256;
// Frames of the linear fade between bypass and decode (10.7 ms at 48 kHz).
inline constexpr std::int32_t MONITOR_FADE = 512;
// The steering display's time constant: a pole of 1 - 1 / 4096 a frame.
inline constexpr std::int32_t MONITOR_STEERING_FRAMES = 4096;

enum MONITOR_LAYOUT : std::int32_t {
    MONITOR_6_1 = 7, // DECODED_CHANNEL order
    MONITOR_5_1 = 6, // FL FR C LFE BL BR, the back centre folded in
};

// The display's reading.
struct MONITOR_STEERING {
    float angle;     // degrees, -180 to 180: 0 ahead, negative to the left
    float dominance; // 0 to 1
};

struct DECODER_MONITOR {
    MATRIX_DECODER decoder;
    std::int32_t delay_position;
    std::int32_t fade; // 0 bypassed .. MONITOR_FADE decoding; the decode's weight is fade / FADE
    double steering_power[SPEAKERS]; // smoothed: FL FR C BL BR BC
    float delay[DECODER_LATENCY][2]; // the bypass's copy of the inputs
    float stereo[2 * MONITOR_BLOCK];
    float decoded[DECODED_CHANNELS * MONITOR_BLOCK];
};

// Puts monitor in the state of a stream that has so far been silent,
// decoding (not bypassed), in the given mode. Allocates nothing.
//   monitor: out
void init_monitor(DECODER_MONITOR& monitor, std::int32_t mode = DECODE_ACTIVE);

// Decodes count frames, MONITOR_BLOCK at a time (the inputs of a block are
// read before its outputs are written, so that buffers may be shared).
// Allocates nothing.
//   monitor:  in/out, the stream advances by count frames
//   left, right: in, count samples each, ±1.0 scale
//   outputs:  out, layout planes of count samples each (MONITOR_LAYOUT)
//   layout:   in, MONITOR_6_1 or MONITOR_5_1
//   mode:     in, DECODE_ACTIVE or DECODE_PASSIVE from these frames on
//   bypassed: in, the bypass switch for these frames
void run_monitor(DECODER_MONITOR& monitor, const float* left, const float* right,
                 float* const* outputs, std::int32_t layout, std::int32_t mode, bool bypassed,
                 std::int64_t count);

// The steering display for the frames so far.
//   monitor: in
MONITOR_STEERING monitor_steering(const DECODER_MONITOR& monitor);

// One decoded frame folded to 5.1.
//   in:  in, DECODED_CHANNELS samples, DECODED_CHANNEL order
//   out: out, 6 samples, FL FR C LFE BL BR
void fold_to_5_1(const float* in, float* out);
