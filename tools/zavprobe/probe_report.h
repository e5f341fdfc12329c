// SPDX-License-Identifier: Zlib
// What zavprobe hands the user: one SVG plot and one CSV table per figure, a
// text report, and the comparison of the measured figures with the design.
#pragma once

#include <string>
#include <vector>

#include "probe_measure.h"
#include "svg_plot.h"

// One written figure: the file stem, its plot and its table.
struct FIGURE_OUTPUT {
    std::string name; // file stem, e.g. "phase_difference"
    PLOT_FIGURE plot;
    std::string csv;
};

// The five figures at the given rate (which only sets the hertz axis: the
// encoder's responses scale with the rate). source names what was measured.
std::vector<FIGURE_OUTPUT> make_figures(const PROBE_RESULTS& results, double rate,
                                        const std::string& source);

// One compared figure.
struct CHECK_LINE {
    std::string name;
    std::string unit;
    double measured;
    double expected;
    double tolerance;
    bool silent_path = false; // the design has no path here: measured must be silent
    bool measured_silent = false;
    bool ok;
};

std::vector<CHECK_LINE> check_figures(const PROBE_RESULTS& results, double rate);

// "name  measured ...  expected ...  tolerance ...  ok" (or "OUT").
std::string format_check_line(const CHECK_LINE& line);

// The text report: the summary figures at the rate, then every check line.
std::string make_report(const PROBE_RESULTS& results, double rate, const std::string& source,
                        const std::vector<CHECK_LINE>& checks);
