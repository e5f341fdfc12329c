// SPDX-License-Identifier: Zlib
// The seam of a looping asset: the samples of encoded files around the loop's
// wrap-around, where play goes from the loop's last frame back to its first,
// side by side (a plain encoding against zavenc --loop), and the figures that
// tell a click: the step across the wrap against the largest step between
// neighbouring frames inside the loop.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "loop_range.h"
#include "svg_plot.h"

// One encoded file: 16-bit stereo, its loop and its rate.
struct SEAM_TRACE {
    std::string label;                 // legend text: the file's name
    std::vector<std::int16_t> samples; // interleaved left, right
    std::int64_t frames;
    int rate;
    LOOP_RANGE loop;
};

// Per output channel (left, right), in 16-bit steps.
struct SEAM_FIGURES {
    int step[2];  // |first frame of the loop - last frame|
    int inner[2]; // the largest |x[i + 1] - x[i]| with both frames inside the loop
};

// Reads path (any stereo file libsndfile reads, as 16-bit samples) and finds
// its loop: loop when not null, else the file's first sustain loop, else the
// whole file.
//   trace: out
//   error: out, the problem (with the file name) when it returns false
bool read_seam_trace(const std::string& path, const LOOP_RANGE* loop, SEAM_TRACE& trace,
                     std::string& error);

SEAM_FIGURES seam_figures(const SEAM_TRACE& trace);

// The plot: one panel per output channel, each trace's last side frames of the
// loop and then its first side frames, against frames from the wrap-around.
PLOT_FIGURE seam_plot(const std::vector<SEAM_TRACE>& traces, int side);

// The same samples as a table: frame from the wrap, then each trace's left and
// right sample.
std::string seam_csv(const std::vector<SEAM_TRACE>& traces, int side);
