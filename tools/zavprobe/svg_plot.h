// SPDX-License-Identifier: Zlib
// Line plots as SVG text: panels with linear or logarithmic axes, grid,
// shaded bands, marker lines, curves and a legend beside each panel.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct PLOT_SERIES {
    std::string label;        // legend text
    std::vector<double> x, y; // NaN in y breaks the line
    std::string color;        // SVG colour
    double width = 2.0;       // stroke width, pixels
    std::string dash;         // SVG stroke-dasharray, empty for solid
    bool markers = false;     // circles at the points instead of a line
};

struct PLOT_AXIS {
    double low = 0.0, high = 1.0;
    bool log = false;
    std::string label;                    // with its unit
    std::vector<double> ticks;            // labelled grid lines
    std::vector<std::string> tick_labels; // one per tick; empty: the numbers
    std::vector<double> minor;            // unlabelled grid lines
};

// A shaded stretch across the panel: of y values (horizontal) or x values.
struct PLOT_SHADE {
    bool horizontal = true;
    double from = 0.0, to = 0.0;
    std::string color;
    std::string label; // legend text, empty for none
};

// A straight line across the panel at one x (vertical) or y value, with an
// optional label written along it.
struct PLOT_RULE {
    bool vertical = true;
    double at = 0.0;
    std::string color;
    std::string label;
};

struct PLOT_PANEL {
    std::string title;
    PLOT_AXIS x, y;
    std::vector<PLOT_SHADE> shades;
    std::vector<PLOT_RULE> rules;
    std::vector<PLOT_SERIES> series;
    std::vector<std::string> notes; // extra legend lines, in grey
};

struct PLOT_FIGURE {
    std::string title;
    std::vector<PLOT_PANEL> panels;   // stacked top to bottom
    std::vector<std::string> caption; // lines under the panels
};

// The room a legend line has beside its panel, in characters of Latin text:
// the 234 pixels right of the swatch at 13 pixels, whose widest common glyphs
// (DejaVu Sans's capitals and digits) take at most 0.6 of the size: 30, less
// some to spare. A CJK glyph or an emoji takes the room of two.
inline constexpr std::size_t LEGEND_CHARACTERS = 27;

// A legend entry's text as the lines it is drawn in: broken at each '\n' and
// at spaces into lines within LEGEND_CHARACTERS, a wider word (a file's name)
// shortened in its middle to that room, its start and end kept.
std::vector<std::string> legend_lines(const std::string& label);

// The figure as a complete SVG document.
std::string render_svg(const PLOT_FIGURE& figure);

// A logarithmic frequency axis in hertz from low to high, with labelled
// ticks at 1, 2 and 5 times the powers of ten ("1k" for 1000).
PLOT_AXIS frequency_axis(double low, double high);

// A linear axis from low to high with a labelled tick every step.
PLOT_AXIS linear_axis(double low, double high, double step, const std::string& label);
