// SPDX-License-Identifier: Zlib
// The matrix decoder: the encoder's stereo in, 6.1 out (front left, front
// right, centre, LFE, back left, back right, back centre), in short-time
// spectra of FFT_SIZE points every DECODER_HOP samples.
//
// The encoder folds each full-range channel into left and right along its own
// direction: ignoring saturation, with g the input gain (0.71), m the mix gain
// (0.71), A and B the front and back all-pass cascades, and cl and cr the
// steered cross gains,
//   front left  (A, 0) g          front right (0, A) g       centre (A, A) g m
//   back left   B (m, -cr) g      back right  B (cl, -m) g
//   back centre B (m (m + cl), -m (m + cr)) g
// In every bin the decoder knows A, B and the high-pass phase exactly (they
// are fixed fractions of the rate), so each direction is a fixed real
// two-vector times one known phase.
//
// Passive: fixed sums and differences of left and right, with the phase of
// the cascade each output's channel went through taken out again, scaled so
// that a channel alone comes back at its own level in its own output.
//
// Active: per bin, the covariance of left and right over a band of
// neighbouring bins; when one direction explains this spectrum's alone, that
// direction is chosen; otherwise the covariance smoothed over time chooses
// the pair of speaker directions (or the single one) whose powers explain it
// best; a Wiener estimate with the chosen directions and powers gives their
// outputs, so that a channel alone is steered whole into its own output and
// its leakage into every other one is cancelled, and two at once are
// separated into their two outputs.
//
// The LFE, in both modes, is the sum low-passed by the encoder's low-pass
// (magnitude only, phase taken out) at the encoder's corner.
//
// Latency: output sample n is input sample n - DECODER_LATENCY's decode, the
// same in both modes and at every block size.
#pragma once

#include <cstdint>

#include "fft.h"

inline constexpr std::int32_t DECODER_HOP = FFT_SIZE / 4;
inline constexpr std::int32_t DECODER_BINS = FFT_SIZE / 2 + 1;
inline constexpr std::int32_t DECODER_LATENCY = FFT_SIZE - 1;

// Output channels, in the order of a 6.1 WAVE_FORMAT_EXTENSIBLE file.
enum DECODED_CHANNEL : int {
    DECODED_FRONT_LEFT = 0,
    DECODED_FRONT_RIGHT = 1,
    DECODED_CENTER = 2,
    DECODED_LFE = 3,
    DECODED_BACK_LEFT = 4,
    DECODED_BACK_RIGHT = 5,
    DECODED_BACK_CENTER = 6,
    DECODED_CHANNELS = 7,
};

enum DECODE_MODE : std::int32_t {
    DECODE_ACTIVE = 0,
    DECODE_PASSIVE = 1,
};

// The six full-range directions, in the order of the speaker tables.
inline constexpr int SPEAKERS = 6;

// The 2x2 Hermitian covariance of one bin.
struct BIN_COVARIANCE {
    double left_power;
    double right_power;
    COMPLEX cross; // left times conjugate right
};

// What the decoder knows of one bin.
struct BIN_MODEL {
    COMPLEX front_phase; // high-pass phase times A, unit magnitude
    COMPLEX back_phase;  // high-pass phase times B
    COMPLEX lfe_gain;    // conjugate of low-pass times A, over 2 g m
};

struct MATRIX_DECODER {
    std::int32_t mode;     // DECODE_ACTIVE or DECODE_PASSIVE; may change between calls
    std::int32_t hop_fill; // input samples since the last spectrum
    std::int32_t position; // ring position of the next input sample
    FFT_TABLES fft;
    double window[FFT_SIZE]; // square-root periodic Hann, for analysis and synthesis
    // The speaker directions: unit real two-vectors, each direction's
    // magnitude (g times the two-vector's length) and whether it goes
    // through the back cascade.
    double direction[SPEAKERS][2];
    double magnitude[SPEAKERS];
    std::int32_t is_back[SPEAKERS];
    double gram[SPEAKERS][SPEAKERS]; // inner products of the directions' outer products
    // Passive gains: back centre's, from the steered cross gains it gets.
    double back_center_passive;
    BIN_MODEL bin[DECODER_BINS];
    BIN_COVARIANCE covariance[DECODER_BINS];
    BIN_COVARIANCE band_covariance[DECODER_BINS]; // this spectrum's alone, unsmoothed
    double input[FFT_SIZE][2];                    // ring of the last FFT_SIZE stereo samples
    double output[FFT_SIZE][DECODED_CHANNELS];    // overlap-add ring
    COMPLEX work[FFT_SIZE];
    COMPLEX spectrum[DECODED_CHANNELS][DECODER_BINS];
};

// Puts decoder in the state of a stream that has so far been silent, in the
// given mode. Builds every table; allocates nothing.
//   decoder: out
void init_decoder(MATRIX_DECODER& decoder, std::int32_t mode = DECODE_ACTIVE);

// Decodes count stereo frames.
//   decoder: in/out, the stream advances by count frames
//   in:      in, 2 * count samples, left and right interleaved, ±1.0 scale;
//            a NaN or infinity is taken as 0
//   out:     out, DECODED_CHANNELS * count samples, DECODED_CHANNEL order,
//            ±1.0 scale (not clamped: a decoded channel may exceed it)
// Output frame i of the stream is the decode of input frame i - DECODER_LATENCY
// (silence before the first). Any count from 0; the same output whatever the
// block sizes.
void decode_block(MATRIX_DECODER& decoder, const float* in, float* out, std::int64_t count);
