// SPDX-License-Identifier: Zlib
#include "svg_plot.h"

#include <cmath>
#include <cstdio>

namespace {

// Turns a PLOT_FIGURE into the text of an SVG image by appending elements to one string.
// render_svg stacks the panels from the top down and puts the captions below; panel_svg draws each
// panel through a FRAME, which maps axis values to pixels. SVG paints in document order, so the
// order of the calls decides what covers what. The axis builders prepare ticks that grid later
// draws, and the text helpers at the end break legend labels into lines by display width, never
// inside a UTF-8 character.
constexpr double FIGURE_WIDTH = 980.0;
constexpr double PLOT_LEFT = 80.0; // left edge of each plot area
constexpr double PLOT_WIDTH = 600.0;
constexpr double PLOT_HEIGHT = 340.0;
constexpr double PANEL_TOP = 40.0; // panel title above the plot area
// 40 + 340 + 60 = 440 pixels; the 60 below the plot area hold the tick labels and the axis title.
constexpr double PANEL_HEIGHT = PANEL_TOP + PLOT_HEIGHT + 60.0;
// 80 + 600 + 24 = 704, which leaves 276 of the figure's 980 pixels to the legend.
constexpr double LEGEND_LEFT = PLOT_LEFT + PLOT_WIDTH + 24.0;
constexpr double FIGURE_TOP = 44.0;
constexpr double CAPTION_LINE = 18.0;

// Works byte by byte, which suits UTF-8 because the bytes of longer characters never equal these
// three. Quotes pass unchanged, so the result is meant for element content and not for attribute
// values.
std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out += c;
    }
    return out;
}

// Coordinates and stroke widths are written to a tenth of a pixel, which keeps long curves short
// as text.
std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

// %g drops trailing zeros, so 0.25 stays 0.25 and 20.0 reads 20; from a million up it changes to
// exponent form.
std::string tick_text(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

// Position along an axis, 0 at low and 1 at high.
double along(const PLOT_AXIS& axis, double v) {
    // A logarithmic axis needs low and v above zero. From 20 to 20000, the value 200 lies at ln 10
    // / ln 1000, a third of the way. Values off the axis give results below 0 or above 1 and are
    // not clamped, so callers test or clip them.
    if (axis.log)
        return std::log(v / axis.low) / std::log(axis.high / axis.low);
    return (v - axis.low) / (axis.high - axis.low);
}

// Maps the values of one panel to pixels. It only points to the panel's axes, so it must not
// outlive the panel.
struct FRAME {
    double left, top; // of the plot area
    const PLOT_AXIS* x;
    const PLOT_AXIS* y;
    double px(double v) const { return left + PLOT_WIDTH * along(*x, v); }
    // SVG's y grows downwards, hence the 1 minus: the axis's high end is at top and its low end at
    // top + 340.
    double py(double v) const { return top + PLOT_HEIGHT * (1.0 - along(*y, v)); }
    bool inside_x(double v) const { return v >= x->low && v <= x->high; }
    bool inside_y(double v) const { return v >= y->low && v <= y->high; }
};

void line(std::string& svg, double x1, double y1, double x2, double y2, const std::string& style) {
    svg += "<line x1=\"" + number(x1) + "\" y1=\"" + number(y1) + "\" x2=\"" + number(x2) +
           "\" y2=\"" + number(y2) + "\" " + style + "/>\n";
}

void text(std::string& svg, double x, double y, const std::string& content,
          const std::string& style) {
    // Only the content is escaped; style goes into the tag as it is and must be well-formed
    // attributes.
    svg += "<text x=\"" + number(x) + "\" y=\"" + number(y) + "\" " + style + ">" +
           escaped(content) + "</text>\n";
}

// Shared by the curve and its legend swatch, so the two always look alike.
std::string stroke(const PLOT_SERIES& s) {
    std::string style = "fill=\"none\" stroke=\"" + s.color + "\" stroke-width=\"" +
                        number(s.width) + "\" stroke-linejoin=\"round\" stroke-linecap=\"round\"";
    if (!s.dash.empty())
        style += " stroke-dasharray=\"" + s.dash + "\"";
    return style;
}

void grid(std::string& svg, const FRAME& f) {
    // Lines off the axis are left out here because the grid is drawn outside the clipped groups,
    // where nothing else would cut them. Minor lines come first so that the stronger tick lines
    // cover them.
    for (double v : f.x->minor)
        if (f.inside_x(v))
            line(svg, f.px(v), f.top, f.px(v), f.top + PLOT_HEIGHT, "stroke=\"#ececec\"");
    for (double v : f.y->minor)
        if (f.inside_y(v))
            line(svg, f.left, f.py(v), f.left + PLOT_WIDTH, f.py(v), "stroke=\"#ececec\"");
    for (std::size_t i = 0; i < f.x->ticks.size(); ++i) {
        const double v = f.x->ticks[i];
        if (!f.inside_x(v))
            continue;
        line(svg, f.px(v), f.top, f.px(v), f.top + PLOT_HEIGHT, "stroke=\"#c8c8c8\"");
        // Labels are matched by index in ticks, so a tick skipped for being out of range does not
        // shift the others. Ticks beyond the end of the label list show their value.
        const std::string label = i < f.x->tick_labels.size() ? f.x->tick_labels[i] : tick_text(v);
        text(svg, f.px(v), f.top + PLOT_HEIGHT + 18.0, label, "text-anchor=\"middle\"");
    }
    for (std::size_t i = 0; i < f.y->ticks.size(); ++i) {
        const double v = f.y->ticks[i];
        if (!f.inside_y(v))
            continue;
        line(svg, f.left, f.py(v), f.left + PLOT_WIDTH, f.py(v), "stroke=\"#c8c8c8\"");
        const std::string label = i < f.y->tick_labels.size() ? f.y->tick_labels[i] : tick_text(v);
        text(svg, f.left - 8.0, f.py(v) + 4.5, label, "text-anchor=\"end\"");
    }
}

void curves(std::string& svg, const FRAME& f, const PLOT_SERIES& s) {
    if (s.markers) {
        // The clip path would cut a circle at the edge but not drop it, so points outside either
        // range are left out by their centre.
        for (std::size_t i = 0; i < s.x.size(); ++i)
            if (!std::isnan(s.y[i]) && f.inside_x(s.x[i]) && f.inside_y(s.y[i]))
                svg += "<circle cx=\"" + number(f.px(s.x[i])) + "\" cy=\"" + number(f.py(s.y[i])) +
                       "\" r=\"4.5\" fill=\"white\" stroke=\"" + s.color +
                       "\" stroke-width=\"2\"/>\n";
        return;
    }
    std::string points;
    // Writes the points gathered so far as one polyline and starts afresh, so that a gap in the
    // data is a gap in the curve. Nothing is written when two gaps follow each other.
    auto flush = [&] {
        if (!points.empty())
            svg += "<polyline " + stroke(s) + " points=\"" + points + "\"/>\n";
        points.clear();
    };
    for (std::size_t i = 0; i < s.x.size(); ++i) {
        if (std::isnan(s.y[i]) || !f.inside_x(s.x[i])) {
            flush();
            continue;
        }
        // Points beyond the vertical range are pinned just outside it and
        // cut off by the clip path.
        const double y = std::fmax(f.y->low - (f.y->high - f.y->low),
                                   std::fmin(s.y[i], f.y->high + (f.y->high - f.y->low)));
        points += number(f.px(s.x[i])) + "," + number(f.py(y)) + " ";
    }
    // The last run of points has no gap after it to write it out.
    flush();
}

// A legend entry's lines, each 16 pixels below the last, after its swatch.
double legend_text(std::string& svg, double y, const std::string& label) {
    const std::vector<std::string> lines = legend_lines(label);
    for (std::size_t k = 0; k < lines.size(); ++k)
        text(svg, LEGEND_LEFT + 42.0, y + 4.5 + 16.0 * static_cast<double>(k), lines[k], "");
    // The distance to the next entry: 22 pixels for a label of one line, 38 for one of two.
    return 6.0 + 16.0 * static_cast<double>(lines.size());
}

void legend(std::string& svg, const PLOT_PANEL& panel, double top) {
    // y is the middle of the current entry's swatch; text goes 4.5 pixels lower because SVG places
    // it by its baseline. Entries without a label take no space.
    double y = top + 8.0;
    for (const PLOT_SHADE& s : panel.shades) {
        if (s.label.empty())
            continue;
        svg += "<rect x=\"" + number(LEGEND_LEFT) + "\" y=\"" + number(y - 7.0) +
               "\" width=\"34\" height=\"14\" fill=\"" + s.color + "\"/>\n";
        y += legend_text(svg, y, s.label);
    }
    for (const PLOT_SERIES& s : panel.series) {
        if (s.label.empty())
            continue;
        if (s.markers)
            svg += "<circle cx=\"" + number(LEGEND_LEFT + 17.0) + "\" cy=\"" + number(y) +
                   "\" r=\"4.5\" fill=\"white\" stroke=\"" + s.color + "\" stroke-width=\"2\"/>\n";
        else
            line(svg, LEGEND_LEFT, y, LEGEND_LEFT + 34.0, y, stroke(s));
        y += legend_text(svg, y, s.label);
    }
    for (const std::string& note : panel.notes) {
        // Notes are not wrapped as labels are, so each has to fit on one line.
        text(svg, LEGEND_LEFT, y + 4.5, note, "fill=\"#707070\"");
        y += 20.0;
    }
}

void panel_svg(std::string& svg, const PLOT_PANEL& panel, double top, int index) {
    const FRAME f{PLOT_LEFT, top + PANEL_TOP, &panel.x, &panel.y};
    // Ids are shared by the whole document, so each panel needs its own; with a repeated id,
    // panels would be cut to the wrong plot area.
    const std::string clip = "plot" + std::to_string(index);
    svg += "<clipPath id=\"" + clip + "\"><rect x=\"" + number(f.left) + "\" y=\"" + number(f.top) +
           "\" width=\"" + number(PLOT_WIDTH) + "\" height=\"" + number(PLOT_HEIGHT) +
           "\"/></clipPath>\n";
    text(svg, f.left, top + 26.0, panel.title, "font-size=\"16\" font-weight=\"bold\"");

    // The shades have a clipped group to themselves because the grid has to come between them and
    // the curves: over the shades, yet under the data.
    svg += "<g clip-path=\"url(#" + clip + ")\">\n";
    for (const PLOT_SHADE& s : panel.shades) {
        if (s.horizontal) {
            // The upper value has the smaller pixel y, so the rectangle starts at to. from must
            // not exceed to, or the height would be negative.
            const double y1 = f.py(s.to), y2 = f.py(s.from);
            svg += "<rect x=\"" + number(f.left) + "\" y=\"" + number(y1) + "\" width=\"" +
                   number(PLOT_WIDTH) + "\" height=\"" + number(y2 - y1) + "\" fill=\"" + s.color +
                   "\"/>\n";
        } else {
            const double x1 = f.px(s.from), x2 = f.px(s.to);
            svg += "<rect x=\"" + number(x1) + "\" y=\"" + number(f.top) + "\" width=\"" +
                   number(x2 - x1) + "\" height=\"" + number(PLOT_HEIGHT) + "\" fill=\"" + s.color +
                   "\"/>\n";
        }
    }
    svg += "</g>\n";
    grid(svg, f);
    svg += "<g clip-path=\"url(#" + clip + ")\">\n";
    for (const PLOT_RULE& r : panel.rules) {
        const std::string style =
            "stroke=\"" + r.color + "\" stroke-width=\"1.5\" stroke-dasharray=\"6,4\"";
        if (r.vertical) {
            line(svg, f.px(r.at), f.top, f.px(r.at), f.top + PLOT_HEIGHT, style);
            if (!r.label.empty())
                text(svg, f.px(r.at) + 4.0, f.top + PLOT_HEIGHT - 8.0, r.label,
                     "fill=\"" + r.color + "\"");
        } else {
            line(svg, f.left, f.py(r.at), f.left + PLOT_WIDTH, f.py(r.at), style);
            if (!r.label.empty())
                text(svg, f.left + PLOT_WIDTH - 6.0, f.py(r.at) + 16.0, r.label,
                     "text-anchor=\"end\" fill=\"" + r.color + "\"");
        }
    }
    for (const PLOT_SERIES& s : panel.series)
        curves(svg, f, s);
    svg += "</g>\n";
    // The border comes after the clipped groups, so that curves running along the edge do not
    // cover it.
    svg += "<rect x=\"" + number(f.left) + "\" y=\"" + number(f.top) + "\" width=\"" +
           number(PLOT_WIDTH) + "\" height=\"" + number(PLOT_HEIGHT) +
           "\" fill=\"none\" stroke=\"#404040\"/>\n";
    text(svg, f.left + PLOT_WIDTH / 2.0, f.top + PLOT_HEIGHT + 42.0, panel.x.label,
         "text-anchor=\"middle\" font-size=\"15\"");
    // The title is turned about its own anchor point, so it reads upwards and stays centred on the
    // plot area.
    const double mid = f.top + PLOT_HEIGHT / 2.0;
    svg += "<text x=\"22\" y=\"" + number(mid) + "\" transform=\"rotate(-90 22 " + number(mid) +
           ")\" text-anchor=\"middle\" font-size=\"15\">" + escaped(panel.y.label) + "</text>\n";
    legend(svg, panel, f.top);
}

} // namespace

std::string render_svg(const PLOT_FIGURE& figure) {
    // Must add up the same steps that top takes below. One panel with two caption lines gives 44 +
    // 440 + 36 + 16 = 536 pixels.
    const double height = FIGURE_TOP + PANEL_HEIGHT * figure.panels.size() +
                          CAPTION_LINE * figure.caption.size() + 16.0;
    std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(FIGURE_WIDTH) +
           "\" height=\"" + number(height) + "\" viewBox=\"0 0 " + number(FIGURE_WIDTH) + " " +
           number(height) + "\" font-family=\"DejaVu Sans, Arial, sans-serif\" font-size=\"13\">\n";
    svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    text(svg, FIGURE_WIDTH / 2.0, 30.0, figure.title,
         "text-anchor=\"middle\" font-size=\"19\" font-weight=\"bold\"");
    double top = FIGURE_TOP;
    for (std::size_t i = 0; i < figure.panels.size(); ++i) {
        panel_svg(svg, figure.panels[i], top, static_cast<int>(i));
        top += PANEL_HEIGHT;
    }
    for (const std::string& line_text : figure.caption) {
        text(svg, PLOT_LEFT, top + 4.0, line_text, "fill=\"#505050\"");
        top += CAPTION_LINE;
    }
    svg += "</svg>\n";
    return svg;
}

// low must be above zero for the logarithm. From 20 to 20000 the ticks are 20, 50, 100 and so on
// up to 10k and 20k.
PLOT_AXIS frequency_axis(double low, double high) {
    PLOT_AXIS axis;
    axis.low = low;
    axis.high = high;
    axis.log = true;
    axis.label = "Frequency (Hz)";
    for (double decade = 1.0; decade <= high; decade *= 10.0) {
        for (double m : {1.0, 2.0, 5.0}) {
            const double v = m * decade;
            if (v < low || v > high)
                continue;
            // Tick and label are added together, after the range test, since grid pairs them by
            // index.
            axis.ticks.push_back(v);
            axis.tick_labels.push_back(v >= 1000.0 ? tick_text(v / 1000.0) + "k" : tick_text(v));
        }
        // These are not held to the range; grid leaves out the ones outside it.
        for (int m = 2; m <= 9; ++m)
            axis.minor.push_back(m * decade);
    }
    return axis;
}

PLOT_AXIS linear_axis(double low, double high, double step, const std::string& label) {
    PLOT_AXIS axis;
    axis.low = low;
    axis.high = high;
    axis.label = label;
    // Starts at the first multiple of step from low on, so -25 with a step of 10 starts at -20;
    // step must be positive. Repeated adding leaves rounding errors, so the small allowance keeps
    // a last tick at high, and a value that is almost zero is set to zero, or its label would read
    // like 1e-17.
    for (double v = std::ceil(low / step) * step; v <= high + step * 1e-9; v += step)
        axis.ticks.push_back(std::fabs(v) < step * 1e-9 ? 0.0 : v);
    return axis;
}

namespace {

bool continues(unsigned char byte) {
    // In UTF-8 each byte of a character after its first has the form 10xxxxxx, so any other byte
    // starts a new character.
    return (byte & 0xC0) == 0x80;
}

// The room a character takes, from its first byte: one for ASCII and the
// two-byte sequences (Latin, Greek, Cyrillic), two for the longer ones, as
// wide as CJK glyphs and emoji are.
std::size_t room_of(unsigned char first) {
    // An é starts with 0xC3 and takes one; the ellipsis starts with 0xE2 and takes two.
    return first < 0xE0 ? 1 : 2;
}

// The room UTF-8 text takes.
std::size_t room_taken(const std::string& text) {
    std::size_t n = 0;
    for (const char c : text)
        if (!continues(static_cast<unsigned char>(c)))
            n += room_of(static_cast<unsigned char>(c));
    return n;
}

// The longest start of text, whole characters, within room.
std::string first_part(const std::string& text, std::size_t room) {
    std::size_t end = 0;
    // The loop stops only at a character's first byte, so the cut never splits one. With room for
    // 3, an a, an é and a CJK glyph keep the first two, as the third would bring the total to 4.
    for (std::size_t taken = 0; end < text.size(); ++end) {
        const auto c = static_cast<unsigned char>(text[end]);
        if (continues(c))
            continue;
        taken += room_of(c);
        if (taken > room)
            break;
    }
    return text.substr(0, end);
}

// The longest end of text, whole characters, within room.
std::string last_part(const std::string& text, std::size_t room) {
    std::size_t start = text.size();
    for (std::size_t taken = 0; start > 0;) {
        std::size_t first = start - 1;
        // Steps back to the character's first byte, which alone tells its room. start moves only
        // once the whole character is known to fit.
        while (first > 0 && continues(static_cast<unsigned char>(text[first])))
            --first;
        taken += room_of(static_cast<unsigned char>(text[first]));
        if (taken > room)
            break;
        start = first;
    }
    return text.substr(start);
}

// A word wider than LEGEND_CHARACTERS shortened in its middle, keeping its
// start and its end (a file's extension).
std::string shortened(const std::string& word) {
    if (room_taken(word) <= LEGEND_CHARACTERS)
        return word;
    // the ellipsis, of three bytes, is given the room of two
    const std::size_t head = (LEGEND_CHARACTERS - 2) / 2;
    // Start, ellipsis and end fill the limit exactly: a limit of 31 gives 14 + 2 + 15, with the
    // odd one going to the end.
    return first_part(word, head) + "\u2026" + last_part(word, LEGEND_CHARACTERS - 2 - head);
}

// Words of one line of a label broken into lines.
void wrap_words(const std::string& text, std::vector<std::string>& lines) {
    // The line being filled. It never exceeds the limit, since each word is shortened before it is
    // added.
    std::string current;
    std::size_t start = 0;
    // start may equal the size, which gives one last empty word; after that, end + 1 lies past the
    // size and the loop ends.
    while (start <= text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string word = shortened(text.substr(start, end - start));
        start = end + 1;
        // Empty words come from repeated, leading or trailing spaces, which therefore vanish.
        if (word.empty())
            continue;
        if (current.empty()) {
            // The 1 is the space between the line and the next word.
            current = word;
        } else if (room_taken(current) + 1 + room_taken(word) <= LEGEND_CHARACTERS) {
            current += " " + word;
        } else {
            lines.push_back(current);
            current = word;
        }
    }
    if (!current.empty())
        lines.push_back(current);
}

} // namespace

// A newline in the label forces a break, and each part is then wrapped on its own. Parts without
// words add nothing, so a blank line does not show, and an empty label gives no lines at all.
std::vector<std::string> legend_lines(const std::string& label) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= label.size()) {
        std::size_t end = label.find('\n', start);
        if (end == std::string::npos)
            end = label.size();
        wrap_words(label.substr(start, end - start), lines);
        start = end + 1;
    }
    return lines;
}
