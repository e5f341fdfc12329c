// SPDX-License-Identifier: Zlib
// zavprobe analyse: what a user wants to know of an encoded file of their
// own. Its levels (peak, RMS, samples at full scale) and balance; the
// correlation of left and right, and the phase difference between them in
// the band where the encoder puts back content a quarter turn apart, over
// time; where its content lands when decoded (the project's decoder: each
// output's share and the steering direction over time); and, given the
// source it was made from, whether it is the encoding of that source.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

#include "stem_map.h"

struct PLOT_FIGURE;

// Frames per analysis window: a tenth of a second at the file's rate.
inline constexpr int ANALYSIS_WINDOWS_PER_SECOND = 10;

// The band whose phase difference is measured, in hertz at 48 kHz (scaled
// with the file's rate): where a back channel's two outputs are designed to
// lie 90 degrees apart.
inline constexpr double PHASE_BAND_LOW = 100.0;
inline constexpr double PHASE_BAND_HIGH = 3000.0;

struct ENCODE_ANALYSIS {
    std::string label; // the file's name
    int rate = 0;
    std::int64_t frames = 0;
    // per output channel, left then right, 16-bit samples
    int peak[2] = {};                // largest |sample|
    double rms_db[2] = {};           // dB of full scale (-inf for silence)
    std::int64_t full_scale[2] = {}; // samples at +32767 or -32768/-32767
    double correlation = 0.0;        // of the whole file; NaN when a side is silent
    double mean_phase = 0.0;         // degrees, of the whole file (as each window's)
    double quadrature = 0.0;         // share of the band's cross power 45 to 135 degrees apart
    double decoded_share_db[DECODED_CHANNELS] = {}; // each decoded output's share of the decode
    // one entry per window
    std::vector<double> window_rms_db[2];
    std::vector<double> window_correlation;
    std::vector<double> window_phase;      // power-weighted mean |phase difference|, degrees
    std::vector<double> window_quadrature; // 0 to 1
    STEM_MAP decode;                       // the steering direction over time (frames, angle...)
};

// The comparison with a source's encoding (--source).
struct SOURCE_MATCH {
    bool compared = false; // false: the source could not be encoded at the file's rate
    std::string why_not;   // with compared false
    std::int64_t source_frames = 0;
    std::int64_t differing = 0; // frames that differ, over the frames both have
    std::int64_t first = -1;    // the first such frame
    int largest = 0;            // the largest difference, 16-bit steps
};

// Opens path (by its UTF-8 name on every system) for libsndfile to read:
// null with error set ("PATH: ...") for a file it cannot read, a folder or
// "-" (standard input, which cannot be read twice).
SNDFILE* open_encoded(const std::string& path, SF_INFO& info, std::string& error);

// Reads an open file's frames (info as sf_open gave it, stereo) as 16-bit
// steps, a float file's on the +-1 scale, in blocks as far as the file
// decodes: memory follows what it holds, not what its header announces.
// Returns false with error set ("PATH: is damaged or cut short: ...") when it
// decodes to fewer frames than info announces.
bool read_encoded_samples(SNDFILE* file, const SF_INFO& info, const std::string& path,
                          std::vector<std::int16_t>& samples, std::string& error);

// Reads path (stereo, any format libsndfile reads, as 16-bit samples) and
// analyses it, the decode in mode.
//   error: out, the problem (with the file name) when it returns false
bool analyse_encoded(const std::string& path, std::int32_t mode, ENCODE_ANALYSIS& analysis,
                     std::vector<std::int16_t>& samples, std::string& error);

// Encodes source (any file zavenc reads, mapped as zavenc maps it) with the
// library and compares it with samples, the encoded file's.
bool match_source(const std::string& source, const std::vector<std::int16_t>& samples, int rate,
                  SOURCE_MATCH& match, std::string& error);

// The report, in the style of zavprobe's others: one fact a line.
std::string analysis_report(const ENCODE_ANALYSIS& a, const SOURCE_MATCH* match,
                            const std::string& source);

// The figure: levels, correlation and phase difference over time.
PLOT_FIGURE analysis_plot(const ENCODE_ANALYSIS& a);

// CSV: one row per window, as the figure shows them.
std::string analysis_csv(const ENCODE_ANALYSIS& a);
