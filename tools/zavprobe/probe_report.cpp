// SPDX-License-Identifier: Zlib
#include "probe_report.h"

#include <cmath>
#include <cstdio>

#include "design_figures.h"
#include "stream_encoder.h"

namespace {

// Turns one set of measured results into five figures with matching CSV text, a list of
// comparisons with the design tables, and a plain-text report. Results hold frequencies as
// fractions of fs; figures and printed text multiply them by the rate, while the comparisons
// themselves stay in fractions, so the rate does not affect a verdict. The caller passes the lines
// built by check_figures on to make_report, which counts and prints them without measuring again.
// NaN stands for an unmeasured value throughout: it leaves a CSV cell blank and fails a
// comparison. The per-input tables are indexed by stream channel, so their order must follow that
// enumeration.
const char* const INPUT_NAME[STREAM_CHANNELS] = {"front left", "front right", "centre",     "LFE",
                                                 "back left",  "back right",  "back centre"};
// These keys go unquoted into the CSV header, as in FL_to_left_db, so they must not contain
// commas.
const char* const INPUT_KEY[STREAM_CHANNELS] = {"FL", "FR", "C", "LFE", "BL", "BR", "BC"};
const char* const SIDE_NAME[2] = {"left", "right"};

// Curve styles per input: heavier solid lines underneath, lighter dashed ones
// on top, so that paths which coincide stay visible.
struct STYLE {
    const char* color;
    double width;
    const char* dash;
};
// Indexed by channel, not by drawing order. Front left and front right share one style, so the
// label alone tells them apart.
const STYLE INPUT_STYLE[STREAM_CHANNELS] = {
    {"#8fb8ee", 7.0, ""}, {"#8fb8ee", 7.0, ""},    {"#1e8c1e", 2.2, "9,5"}, {"#8c564b", 3.0, ""},
    {"#f0a0a0", 7.0, ""}, {"#e06c00", 2.4, "6,4"}, {"#5a1f9a", 2.6, "2,3"},
};
// Drawing order: the heavy curves first.
const int DRAW_ORDER[STREAM_CHANNELS] = {STREAM_FRONT_LEFT, STREAM_FRONT_RIGHT, STREAM_BACK_LEFT,
                                         STREAM_LFE,        STREAM_CENTER,      STREAM_BACK_RIGHT,
                                         STREAM_BACK_CENTER};

// The pattern must hold exactly one floating-point conversion, since it arrives as a plain pointer
// and does not have to be a literal. Text beyond 127 characters is cut by snprintf rather than
// written past the buffer.
std::string format(const char* pattern, double a) {
    char text[128];
    std::snprintf(text, sizeof text, pattern, a);
    return text;
}

// Same limits as the one-value form, but the pattern must consume two doubles, in argument order.
std::string format(const char* pattern, double a, double b) {
    char text[128];
    std::snprintf(text, sizeof text, pattern, a, b);
    return text;
}

// An unmeasured value becomes an empty field, so the row keeps its column count and a gap is not
// mistaken for a number.
std::string cell(double v, const char* pattern = "%.6f") {
    return std::isnan(v) ? std::string() : format(pattern, v);
}

// The precision is chosen before rounding: 0.05 fs at 44100 gives "2205 Hz", while 0.001 fs gives
// "44.1 Hz".
std::string hertz(double fraction, double rate) {
    const double hz = fraction * rate;
    return hz >= 100.0 ? format("%.0f Hz", hz) : format("%.1f Hz", hz);
}

// Whole kilohertz drop the decimal: 48000 gives "48 kHz", 44100 leaves a remainder of 100 and
// gives "44.1 kHz".
std::string rate_text(double rate) {
    return std::fmod(rate, 1000.0) == 0.0 ? format("%.0f kHz", rate / 1000.0)
                                          : format("%.1f kHz", rate / 1000.0);
}

std::vector<double> scaled(const std::vector<double>& v, double factor) {
    std::vector<double> out;
    for (double x : v)
        out.push_back(x * factor);
    return out;
}

// Copies the data as it is, NaN included, so unresolved bins reach the plot as gaps. x and y are
// paired by index and need equal lengths.
PLOT_SERIES curve(const std::string& label, const std::vector<double>& x,
                  const std::vector<double>& y, const STYLE& style) {
    PLOT_SERIES s;
    s.label = label;
    s.x = x;
    s.y = y;
    s.color = style.color;
    s.width = style.width;
    s.dash = style.dash;
    return s;
}

PLOT_SERIES markers(const std::string& label, const std::vector<double>& x,
                    const std::vector<double>& y, const char* color) {
    PLOT_SERIES s;
    s.label = label;
    s.x = x;
    s.y = y;
    s.color = color;
    s.markers = true;
    return s;
}

// Smallest multiple-of-90 range holding every measured phase of the panels.
void phase_range(const PROBE_RESULTS& r, double& low, double& high) {
    // Starting both limits at zero keeps 0 degrees inside the range even when every phase lies on
    // one side of it.
    low = 0.0;
    high = 0.0;
    for (const auto& input : r.paths)
        for (const PATH_CURVE& c : input)
            for (double p : c.phase_deg)
                if (!std::isnan(p)) {
                    // Silent paths need no test of their own, because measure_sweeps stores NaN
                    // for each of their points.
                    low = std::fmin(low, p);
                    high = std::fmax(high, p);
                }
    // Rounds outward to multiples of 90: measured phases from -725 to 130 give -810 to 180.
    low = 90.0 * std::floor(low / 90.0);
    high = 90.0 * std::ceil(high / 90.0);
}

// Builds either the gain or the phase figure, which share panels, colours and CSV layout. The
// phase flag selects the data vector, the axis, the labels and the column suffix, and these
// choices have to agree.
FIGURE_OUTPUT input_figure(const PROBE_RESULTS& r, double rate, const std::string& source,
                           bool phase) {
    FIGURE_OUTPUT out;
    out.name = phase ? "input_phase" : "input_gain";
    const std::vector<double> hz = scaled(r.fractions, rate);
    out.plot.title = std::string(phase ? "Phase" : "Gain") + " from each input to each output, " +
                     source + " at " + rate_text(rate);
    double low = -60.0, high = 3.0;
    // The range is taken once over both outputs, so the left and right panels have the same scale
    // and can be compared by eye.
    if (phase)
        phase_range(r, low, high);
    for (int side = 0; side < 2; ++side) {
        PLOT_PANEL panel;
        panel.title = std::string("To the ") + SIDE_NAME[side] + " output";
        panel.x = frequency_axis(10.0, rate / 2.0);
        if (phase) {
            panel.y = linear_axis(low, high, 180.0, "Phase (degrees)");
            // Both limits are multiples of 90, which doubles hold exactly, so the repeated
            // addition does not drift and the loop includes the upper limit.
            for (double v = low; v <= high; v += 90.0)
                panel.y.minor.push_back(v);
        } else {
            panel.y = linear_axis(low, high, 10.0, "Gain (dB)");
            // Runs from -57 to 0 in steps of 3; the strict comparison leaves out 3, the top of the
            // axis.
            for (double v = -57.0; v < 3.0; v += 3.0)
                panel.y.minor.push_back(v);
        }
        for (int c : DRAW_ORDER) {
            const PATH_CURVE& path = r.paths[c][side];
            // A silent path has nothing but NaN points, so it is named in a note instead of taking
            // a legend entry with no visible curve.
            if (path.silent) {
                panel.notes.push_back(std::string(INPUT_NAME[c]) + ": no path");
                continue;
            }
            // The legend of the gain plot gives each path's level in its pass band.
            const std::string label = phase ? std::string(INPUT_NAME[c])
                                            : std::string(INPUT_NAME[c]) +
                                                  format("  %.2f dB", r.reference_gain_db[c][side]);
            panel.series.push_back(
                curve(label, hz, phase ? path.phase_deg : path.gain_db, INPUT_STYLE[c]));
        }
        out.plot.panels.push_back(panel);
    }
    out.plot.caption = {
        "Output over input, both on the \u00b11.0 scale, from periodic log sweeps (peak 0.5) "
        "through the encoder's",
        "frame loop with 16-bit output. Gaps: output less than 40 dB above the 16-bit rounding "
        "noise. "
        "Phases unwrapped from 10 Hz up."};
    // The two fractions repeat the reference bins used by measure_tones: 3200 / 64000 = 0.05 and
    // 30 / 66150 = 0.00045. Changing those bins in the plan means changing this text too.
    if (!phase)
        out.plot.caption.push_back("The 0.71 input gain is included. Legend: level at 0.05 fs "
                                   "(LFE: at 0.00045 fs).");

    out.csv = "frequency_hz,fraction_of_fs";
    // Columns go by channel and then by side, not in drawing order. The row loop below must nest
    // the same way, or values land under the wrong heading.
    for (int c = 0; c < STREAM_CHANNELS; ++c)
        for (int side = 0; side < 2; ++side)
            out.csv += std::string(",") + INPUT_KEY[c] + "_to_" + SIDE_NAME[side] +
                       (phase ? "_deg" : "_db");
    out.csv += "\n";
    // One index serves every vector, because measure_sweeps appends one entry per plotted bin to
    // each path, silent ones included.
    for (std::size_t i = 0; i < r.fractions.size(); ++i) {
        out.csv += format("%.4f", hz[i]) + "," + format("%.8f", r.fractions[i]);
        for (int c = 0; c < STREAM_CHANNELS; ++c)
            for (int side = 0; side < 2; ++side) {
                const PATH_CURVE& path = r.paths[c][side];
                out.csv += "," + cell(phase ? path.phase_deg[i] : path.gain_db[i], "%.4f");
            }
        out.csv += "\n";
    }
    return out;
}

FIGURE_OUTPUT phase_difference_figure(const PROBE_RESULTS& r, double rate,
                                      const std::string& source) {
    FIGURE_OUTPUT out;
    out.name = "phase_difference";
    const std::vector<double> hz = scaled(r.fractions, rate);
    out.plot.title =
        "Phase of the front path minus the back path, " + source + " at " + rate_text(rate);
    PLOT_PANEL panel;
    panel.title = "Front leads back";
    panel.x = frequency_axis(10.0, rate / 2.0);
    panel.y = linear_axis(0.0, 135.0, 15.0, "Phase difference (degrees)");
    // Index 1 is the 5-degree band, as measure_sweeps fills the tolerances in the order 3, 5, 10.
    // The 85 to 95 strip, the notes and the caption all assume that choice.
    const PHASE_BAND& band = r.bands[SIDE_LEFT][1];
    if (band.found)
        panel.shades.push_back({false, band.low * rate, band.high * rate, "#eef8ec", ""});
    // The leading flag has opposite senses in the two lists: true on a shade goes with a range of
    // degrees on the y axis, while true on a rule goes with a position in hertz on the x axis.
    panel.shades.push_back({true, 85.0, 95.0, "#c7ecc1", "90 \u00b1 5\u00b0"});
    if (band.found) {
        panel.rules.push_back({true, band.low * rate, "#2d7a25", hertz(band.low, rate)});
        panel.rules.push_back({true, band.high * rate, "#2d7a25", hertz(band.high, rate)});
    }
    panel.series.push_back(
        curve("left: FL \u2212 BL", hz, r.phase_difference[0], {"#1f5fbf", 4.0, ""}));
    // The measured right-hand difference already has the back right negated, so both curves can be
    // held against the same design points.
    panel.series.push_back(
        curve("right: FR \u2212 (\u2212BR)", hz, r.phase_difference[1], {"#ff7f0e", 2.0, "7,4"}));
    std::vector<double> dx, dy;
    for (const DESIGN_PHASE& p : DESIGN_PHASE_DIFFERENCE) {
        dx.push_back(p.fraction * rate);
        dy.push_back(p.degrees);
    }
    panel.series.push_back(markers("design", dx, dy, "#202020"));
    if (band.found) {
        panel.notes.push_back("within 90 \u00b1 5\u00b0:");
        panel.notes.push_back(format("%.1f to ", band.low * rate) +
                              format("%.0f Hz", band.high * rate));
    }
    panel.notes.push_back("(left side)");
    out.plot.panels.push_back(panel);
    out.plot.caption = {
        "Each side's front input path minus its back input path at the same output, from the "
        "sweeps of the gain figure;",
        "the right output takes the back right inverted, so that path's sign is taken out. "
        "Green strip: 90 \u00b1 5\u00b0;",
        "pale column between dashed lines: where the left difference stays inside it. Circles: "
        "the design figures."};

    out.csv = "frequency_hz,fraction_of_fs,left_deg,right_deg\n";
    for (std::size_t i = 0; i < r.fractions.size(); ++i)
        out.csv += format("%.4f", hz[i]) + "," + format("%.8f", r.fractions[i]) + "," +
                   cell(r.phase_difference[0][i], "%.4f") + "," +
                   cell(r.phase_difference[1][i], "%.4f") + "\n";
    return out;
}

FIGURE_OUTPUT filter_figure(const PROBE_RESULTS& r, double rate, const std::string& source) {
    FIGURE_OUTPUT out;
    out.name = "filters";
    const std::vector<double> hz = scaled(r.fractions, rate);
    out.plot.title = "High-pass and low-pass magnitude, " + source + " at " + rate_text(rate);
    PLOT_PANEL panel;
    panel.title = "Full-range inputs are high-passed, LFE is low-passed";
    panel.x = frequency_axis(10.0, rate / 2.0);
    panel.y = linear_axis(-60.0, 3.0, 10.0, "Gain (dB)");
    // This is 20 log10(sqrt(0.5)), the level at which corner() looks for the crossing, so the
    // vertical rule should meet the high-pass curve here.
    panel.rules.push_back({false, -3.0103, "#707070", "\u22123 dB"});
    // The corner is NaN when no crossing was found, and then there is no position to draw. The
    // low-pass corner gets no rule; make_report prints it.
    if (!std::isnan(r.highpass_corner))
        panel.rules.push_back(
            {true, r.highpass_corner * rate, "#707070", hertz(r.highpass_corner, rate)});
    panel.series.push_back(curve("high-pass", hz, r.highpass_db, {"#1f5fbf", 3.0, ""}));
    panel.series.push_back(curve("low-pass", hz, r.lowpass_db, {"#8c564b", 3.0, ""}));
    std::vector<double> dx, hp, lp;
    for (const DESIGN_FILTER& f : DESIGN_FILTERS) {
        // The design table gives hertz at 44100, so each point is turned into a fraction first and
        // then scaled: 20 Hz becomes about 21.8 Hz at a rate of 48000.
        dx.push_back(f.hertz_at_44100 / 44100.0 * rate);
        hp.push_back(f.highpass_db);
        lp.push_back(f.lowpass_db);
    }
    panel.series.push_back(markers("design, high-pass", dx, hp, "#1f5fbf"));
    panel.series.push_back(markers("design, low-pass", dx, lp, "#8c564b"));
    out.plot.panels.push_back(panel);
    out.plot.caption = {
        "Taken through the encoder: high-pass = front left to left output over the 0.71 input "
        "gain, low-pass = LFE",
        "to left output over the 0.71 input and 0.71 bass gains; both include the front "
        "all-pass cascade (|H| within 0.0013 dB",
        "of 1). Gaps: below the 16-bit output's resolution."};

    out.csv = "frequency_hz,fraction_of_fs,highpass_db,lowpass_db\n";
    for (std::size_t i = 0; i < r.fractions.size(); ++i)
        out.csv += format("%.4f", hz[i]) + "," + format("%.8f", r.fractions[i]) + "," +
                   cell(r.highpass_db[i], "%.5f") + "," + cell(r.lowpass_db[i], "%.5f") + "\n";
    return out;
}

// Takes no rate, since the gains depend on the level ratio of the two backs and not on a frequency
// in hertz.
FIGURE_OUTPUT steering_figure(const PROBE_RESULTS& r, const std::string& source) {
    FIGURE_OUTPUT out;
    out.name = "steering";
    out.plot.title = "Steering: cross-feed gains against the back level ratio, " + source;
    PLOT_PANEL panel;
    panel.title = "The louder back channel leaks less into the other side";
    // The limits match the ends of steering_plot_ratios, 2^-4 and 2^4. The axis is filled by hand
    // because it shows a ratio.
    panel.x.low = 1.0 / 16.0;
    panel.x.high = 16.0;
    panel.x.log = true;
    panel.x.label = "Back-right level / back-left level";
    // Ticks and labels are parallel lists, so a change to one needs the same change in the other.
    panel.x.ticks = {1.0 / 16, 1.0 / 8, 1.0 / 4, 1.0 / 2, 1.0, 2.0, 4.0, 8.0, 16.0};
    panel.x.tick_labels = {"1/16", "1/8", "1/4", "1/2", "1", "2", "4", "8", "16"};
    panel.y = linear_axis(0.45, 0.75, 0.05, "Cross-feed gain");
    std::vector<double> q, lg, rg;
    for (const STEERING_POINT_RESULT& p : r.steering) {
        q.push_back(p.ratio);
        lg.push_back(p.left_cross_gain);
        rg.push_back(p.right_cross_gain);
    }
    panel.series.push_back(curve("back right into left", q, lg, {"#ff7f0e", 3.5, ""}));
    panel.series.push_back(curve("back left into right", q, rg, {"#d62728", 2.5, "7,4"}));
    std::vector<double> dq, dl, dr;
    for (const DESIGN_STEERING& d : DESIGN_STEERING_GAINS) {
        dq.push_back(d.ratio);
        dl.push_back(d.left_cross_gain);
        dr.push_back(d.right_cross_gain);
    }
    panel.series.push_back(markers("design", dq, dl, "#202020"));
    panel.series.push_back(markers("", dq, dr, "#202020"));
    panel.notes = {"own side: 0.71 fixed"};
    out.plot.panels.push_back(panel);
    out.plot.caption = {
        "Steady fs/2 square waves on back left and back right (the louder at 0.9 of full "
        "scale), measured after the",
        "envelopes settle; an in-phase and an inverted run separate each cross-feed gain from "
        "the fixed own-side 0.71."};

    out.csv = "ratio_back_right_to_back_left,left_cross_gain,right_cross_gain\n";
    for (const STEERING_POINT_RESULT& p : r.steering)
        out.csv += format("%.6f", p.ratio) + "," + format("%.6f", p.left_cross_gain) + "," +
                   format("%.6f", p.right_cross_gain) + "\n";
    return out;
}

// Builds a numeric check line. The tolerance is absolute, in the unit of the value, and a
// difference equal to it still passes. NaN fails, which lets callers pass NAN for something that
// was not found.
CHECK_LINE compared(const std::string& name, const std::string& unit, double measured,
                    double expected, double tolerance) {
    const bool ok = !std::isnan(measured) && std::fabs(measured - expected) <= tolerance;
    return {name, unit, measured, expected, tolerance, false, false, ok};
}

// Looks only among the extra ratios given to build_plan, not the plotted ones. The match is
// relative because the stored ratio comes from levels rounded to whole samples: at 1/16 the
// quieter level 3774873.6 is stored as 3774874, off by about 1e-7. The pointer refers into r and
// lives no longer than its vector.
const STEERING_POINT_RESULT* steering_at(const PROBE_RESULTS& r, double ratio) {
    for (const STEERING_POINT_RESULT& p : r.steering_checked)
        if (std::fabs(p.ratio / ratio - 1.0) < 1e-6)
            return &p;
    return nullptr;
}

} // namespace

std::vector<FIGURE_OUTPUT> make_figures(const PROBE_RESULTS& results, double rate,
                                        const std::string& source) {
    return {input_figure(results, rate, source, false), input_figure(results, rate, source, true),
            phase_difference_figure(results, rate, source), filter_figure(results, rate, source),
            steering_figure(results, source)};
}

// Lines come out in a fixed order: phase differences, bands, filters, paths, steering. The rate
// serves only the hertz shown in the names.
std::vector<CHECK_LINE> check_figures(const PROBE_RESULTS& r, double rate) {
    std::vector<CHECK_LINE> lines;
    for (std::size_t i = 0; i < r.phase_tone_fractions.size(); ++i) {
        // Tones and design rows are paired by position alone. The table must therefore list the
        // same fractions in the same order as the bins in build_plan, starting with 32 / 64000 =
        // 0.0005 fs.
        const DESIGN_PHASE& d = DESIGN_PHASE_DIFFERENCE[i];
        for (int side = 0; side < 2; ++side)
            lines.push_back(compared(std::string("phase difference ") + SIDE_NAME[side] +
                                         format(" at %.4g fs", d.fraction) + " (" +
                                         hertz(d.fraction, rate) + ")",
                                     "deg", r.tone_phase_difference[side][i], d.degrees, 0.1));
    }
    for (int side = 0; side < 2; ++side)
        for (int b = 0; b < 3; ++b) {
            // The design bands must be in the order 3, 5, 10 degrees to line up with the measured
            // ones.
            const DESIGN_BAND& d = DESIGN_BANDS[b];
            const PHASE_BAND& m = r.bands[side][b];
            const std::string band =
                format("90 +- %.0f deg band", d.tolerance) + ", " + SIDE_NAME[side];
            // A band that was not found still holds edges of 0.0, so NAN is passed to make the
            // line fail without showing a false edge. The tolerance is relative here, half a
            // percent of the design edge: 0.00005 fs for an edge at 0.01 fs.
            lines.push_back(compared(band + " low edge (" + hertz(d.low, rate) + ")", "fs",
                                     m.found ? m.low : NAN, d.low, 0.005 * d.low));
            lines.push_back(compared(band + " high edge (" + hertz(d.high, rate) + ")", "fs",
                                     m.found ? m.high : NAN, d.high, 0.005 * d.high));
        }
    for (std::size_t i = 0; i < r.filter_tone_fractions.size(); ++i) {
        // Paired by position, like the phase table, with the filter tone bins of build_plan.
        const DESIGN_FILTER& d = DESIGN_FILTERS[i];
        const double f = d.hertz_at_44100 / 44100.0;
        const std::string at = format(" at %.7f fs", f) + " (" + hertz(f, rate) + ")";
        lines.push_back(
            compared("high-pass" + at, "dB", r.tone_highpass_db[i], d.highpass_db, 0.01));
        lines.push_back(compared("low-pass" + at, "dB", r.tone_lowpass_db[i], d.lowpass_db, 0.01));
    }
    for (int c = 0; c < STREAM_CHANNELS; ++c) {
        const DESIGN_PATH& d = DESIGN_PATHS[c];
        const std::string at = format(" at %.4g fs", r.reference_fraction[c]);
        // The lfe reference tone sits where the low-pass is -0.020 dB.
        const double filter_db = c == STREAM_LFE ? DESIGN_FILTERS[0].lowpass_db : 0.0;
        // Back centre moves both envelopes alike; its cross-feed gains switch
        // between the two sides of the curve split as the envelopes pass 1/32.
        const double tolerance = c == STREAM_BACK_CENTER ? 0.05 : 0.01;
        for (int side = 0; side < 2; ++side) {
            const double expected = side == 0 ? d.left : d.right;
            const std::string name = std::string(INPUT_NAME[c]) + " to " + SIDE_NAME[side] + at;
            // A design gain of exactly zero means that no path may exist. It has no finite decibel
            // value, so the test becomes whether every analysed output sample was 0; a single
            // nonzero sample fails it.
            if (expected == 0.0) {
                const bool silent = r.reference_silent[c][side];
                lines.push_back(
                    {name, "dB", r.reference_gain_db[c][side], 0.0, 0.0, true, silent, silent});
                continue;
            }
            // The table holds linear gains, so 0.71 becomes about -2.97 dB before the filter's own
            // loss is added.
            lines.push_back(compared(name, "dB", r.reference_gain_db[c][side],
                                     20.0 * std::log10(expected) + filter_db, tolerance));
        }
        // The absolute value folds both ends of the phase range together: -179.9 and 179.9 degrees
        // each lie 0.1 from the expected 180. Paths with a design polarity of 0 get no line.
        if (d.polarity != 0)
            lines.push_back(compared(std::string(INPUT_NAME[c]) + ", right minus left phase" + at,
                                     "deg", std::fabs(r.reference_polarity_deg[c]),
                                     d.polarity > 0 ? 0.0 : 180.0, 0.5));
    }
    for (const DESIGN_STEERING& d : DESIGN_STEERING_GAINS) {
        // A ratio absent from the results gives a null pointer, which turns into two failed lines
        // instead of two missing ones, so the total count does not hide it.
        const STEERING_POINT_RESULT* p = steering_at(r, d.ratio);
        const std::string at = format(" at ratio %.5g", d.ratio);
        lines.push_back(compared("left_cross_gain" + at, "", p ? p->left_cross_gain : NAN,
                                 d.left_cross_gain, 0.001));
        lines.push_back(compared("right_cross_gain" + at, "", p ? p->right_cross_gain : NAN,
                                 d.right_cross_gain, 0.001));
    }
    return lines;
}

// Column widths pad short fields but do not cut long ones; the buffer size limits the whole line.
std::string format_check_line(const CHECK_LINE& l) {
    char text[256];
    // Silence is printed in words because the measured gain of a silent path is the logarithm of
    // zero, not a usable figure.
    if (l.silent_path) {
        std::snprintf(text, sizeof text, "%-58s measured %-10s expected %-10s %-14s %s",
                      l.name.c_str(), l.measured_silent ? "silent" : "not silent", "silent", "",
                      l.ok ? "ok" : "OUT");
        return text;
    }
    std::snprintf(
        text, sizeof text, "%-58s measured %10.6g  expected %10.6g  tolerance %-8.3g %-3s %s",
        l.name.c_str(), l.measured, l.expected, l.tolerance, l.unit.c_str(), l.ok ? "ok" : "OUT");
    return text;
}

// The checks should come from the same results and rate as the other arguments, since nothing here
// verifies that they belong together.
std::string make_report(const PROBE_RESULTS& r, double rate, const std::string& source,
                        const std::vector<CHECK_LINE>& checks) {
    std::string s = "zavprobe report: " + source + ", frequencies in hertz at " +
                    format("%.0f", rate) + " frames per second\n";
    // Only the exact source text "library" selects the first wording; any other source is
    // described as the module.
    s += std::string("Every figure is read off the 16-bit output of ") +
         (source == "library" ? "the library's frame loop" : "the module run by zavhost") +
         " (2^26-scale input):\nsweeps and multitones on one input at a time, steady fs/2 "
         "square waves on the two backs.\n\n";
    s += "Phase difference, front path minus back path:\n";
    for (int side = 0; side < 2; ++side)
        for (const PHASE_BAND& b : r.bands[side]) {
            s += std::string("  ") + SIDE_NAME[side] +
                 format(", within 90 +- %.0f deg: ", b.tolerance);
            if (b.found)
                s += format("%.6f fs to ", b.low) + format("%.6f fs", b.high) + " (" +
                     format("%.1f Hz to ", b.low * rate) + format("%.0f Hz)\n", b.high * rate);
            else
                s += "not found\n";
        }
    s += "\nFilter corners (-3.01 dB):\n";
    s += "  high-pass " + format("%.7f fs", r.highpass_corner) + " (" +
         hertz(r.highpass_corner, rate) + ")\n";
    s += "  low-pass  " + format("%.7f fs", r.lowpass_corner) + " (" +
         hertz(r.lowpass_corner, rate) + ")\n";
    s += "\nInput to output gains (dB):\n";
    for (int c = 0; c < STREAM_CHANNELS; ++c) {
        char text[160];
        auto gain = [&](int side) {
            return r.reference_silent[c][side] ? std::string("no path")
                                               : format("%.3f dB", r.reference_gain_db[c][side]);
        };
        // The strings behind c_str() are temporaries that last until this full expression ends, so
        // they have to be created inside the call.
        std::snprintf(text, sizeof text, "  %-12s at %-10s left %-10s right %-10s\n", INPUT_NAME[c],
                      hertz(r.reference_fraction[c], rate).c_str(), gain(0).c_str(),
                      gain(1).c_str());
        s += text;
    }
    s += "\nSteering gains (left_cross_gain, right_cross_gain) by back-right/back-left ratio:\n";
    // Keeps the ratios whose base-2 logarithm is a multiple of one half, every fourth of the 65
    // plotted points, or 17 rows. A ratio of 2^(1/8) gives 0.25 after doubling and is skipped. The
    // small margin absorbs the rounding of the stored levels.
    for (const STEERING_POINT_RESULT& p : r.steering)
        if (std::fabs(std::log2(p.ratio) * 2.0 - std::round(std::log2(p.ratio) * 2.0)) < 1e-6)
            s += format("  %8.4f: ", p.ratio) +
                 format("%.5f, %.5f\n", p.left_cross_gain, p.right_cross_gain);
    std::size_t failed = 0;
    for (const CHECK_LINE& l : checks)
        failed += l.ok ? 0 : 1;
    s += "\nComparison with the design figures (" + std::to_string(checks.size() - failed) +
         " of " + std::to_string(checks.size()) + " within tolerance):\n";
    // Passed and failed lines are both listed, in the order check_figures made them; the last
    // column tells them apart.
    for (const CHECK_LINE& l : checks)
        s += "  " + format_check_line(l) + "\n";
    return s;
}
