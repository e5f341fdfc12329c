// SPDX-License-Identifier: Zlib
// Headphone rendering of a 6.1 decode: each speaker's signal convolved with
// the head-related impulse responses of its direction, from a SOFA file, and
// summed into the two ears. The speakers stand at ear height: centre ahead,
// front left and right 30 degrees to either side, back left and right 110
// degrees, back centre behind; the LFE through the centre's responses.
//
// The responses come from libmysofa, resampled by it to the stream's rate and
// normalised as it normalises them; their onset delays (the path from the
// speaker to each ear) stay in the output, which is otherwise aligned with
// the decode and as long as it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "matrix_decoder.h"

// Longest response taken (42.7 ms at 48 kHz): longer ones are cut.
inline constexpr int BINAURAL_MAX_TAPS = 2048;

// Each speaker's direction for the responses, in degrees: azimuth counter-
// clockwise from ahead (positive to the left, as SOFA counts it), DECODED_CHANNEL order.
inline constexpr double BINAURAL_AZIMUTH[DECODED_CHANNELS] = {30.0,  -30.0,  0.0,  0.0,
                                                              110.0, -110.0, 180.0};

struct BINAURAL {
    std::int32_t taps = 0;
    // Per decoded channel and ear (0 left, 1 right): the response with its
    // onset delay in front, reversed in time, taps samples.
    std::vector<float> reversed[DECODED_CHANNELS][2];
    // Per decoded channel: the last taps inputs, twice over (positions p and
    // p + taps), so that the taps up to the newest are contiguous.
    std::vector<float> history[DECODED_CHANNELS];
    std::int32_t position = 0; // where the newest input is written
};

// Reads the responses of path for rate and sets up silent history.
//   error: out, the problem when it returns false
bool init_binaural(BINAURAL& b, const std::string& path, int rate, std::string& error);

// The responses of one direction at rate, with their onset delays in front:
// what init_binaural takes for each speaker.
//   azimuth: degrees, counter-clockwise from ahead
//   left, right: out, the two responses (the same length)
bool sofa_responses(const std::string& path, int rate, double azimuth, std::vector<float>& left,
                    std::vector<float>& right, std::string& error);

// The same convolution by partitioned fast convolution: the responses in
// BINAURAL_PART-sample parts, each part's spectrum of FFT_SIZE points, the
// input transformed every BINAURAL_PART frames, and each ear's spectrum the
// sum over speakers and parts of their products. Its output is
// render_binaural's, BINAURAL_PART frames later (rounding apart: tested
// against it).
inline constexpr int BINAURAL_PART = FFT_SIZE / 2;
inline constexpr int BINAURAL_MAX_PARTS = BINAURAL_MAX_TAPS / BINAURAL_PART;

struct BINAURAL_FAST {
    FFT_TABLES fft;
    std::int32_t parts;  // response parts in use
    std::int32_t newest; // slot of the newest input spectrum in spectra
    std::int32_t filled; // frames of the current part collected
    COMPLEX response[DECODED_CHANNELS][2][BINAURAL_MAX_PARTS][FFT_SIZE];
    COMPLEX spectra[DECODED_CHANNELS][BINAURAL_MAX_PARTS][FFT_SIZE]; // ring, newest first
    float input[DECODED_CHANNELS][BINAURAL_PART];
    float ready[BINAURAL_PART][2];   // the last part's output, emitted during the next
    float overlap[2][BINAURAL_PART]; // the tail of the last part's convolution
    COMPLEX work[FFT_SIZE];
    COMPLEX ear[2][FFT_SIZE];
};

// Sets up the fast rendering from b's responses, with silent history.
void init_binaural_fast(BINAURAL_FAST& f, const BINAURAL& b);

// As render_binaural, output frame i being its frame i - BINAURAL_PART.
// Allocates nothing.
void render_binaural_fast(BINAURAL_FAST& f, const float* decoded, float* stereo,
                          std::int64_t count);

// Renders count frames of decoded 6.1 (DECODED_CHANNELS interleaved) into
// 2 * count samples of stereo, left and right interleaved, by direct
// convolution: the definition the fast rendering is tested against.
// Allocates nothing.
void render_binaural(BINAURAL& b, const float* decoded, float* stereo, std::int64_t count);
