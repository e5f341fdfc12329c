// SPDX-License-Identifier: Zlib
#include "seam_plot.h"

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "encode_analysis.h"
#include "platform.h"

namespace {

// Loads stereo encodings with their loop points and shows how smoothly each loop joins its end to
// its start, as a two-panel plot and as a CSV table. read_seam_trace has to succeed first: the
// other functions index the samples by the loop without checking it. The plot and the table both
// read frames through wrapped, so they show the same values for the same side.
const char* const COLOURS[] = {"#c0392b", "#1f6fb2", "#2e8b57", "#8e44ad"};

// Frame k of the wrap-around view (k < 0: the loop's end, k >= 0: its start),
// channel c.
int wrapped(const SEAM_TRACE& t, int k, int c) {
    // The loop end is exclusive: for a loop from 1000 to 5000, k = -1 reads frame 4999 and k = 0
    // reads frame 1000. The caller must choose k so that the frame lies within the samples.
    const std::int64_t frame = k < 0 ? t.loop.end + k : t.loop.start + k;
    return t.samples[static_cast<std::size_t>(2 * frame + c)];
}

} // namespace

bool read_seam_trace(const std::string& path, const LOOP_RANGE* loop, SEAM_TRACE& trace,
                     std::string& error) {
    SF_INFO info{};
    SNDFILE* file = open_encoded(path, info, error);
    if (file == nullptr)
        return false;
    const std::size_t slash = path.find_last_of(PATH_SEPARATORS);
    trace.label = path.substr(slash == std::string::npos ? 0 : slash + 1);
    trace.rate = info.samplerate;
    trace.frames = info.frames;
    // The whole file is the fallback; a loop from the caller replaces it, and only without one is
    // the file's own instrument chunk consulted.
    trace.loop = frame_range(0, info.frames);
    SF_INSTRUMENT instrument{};
    if (loop != nullptr) {
        trace.loop = *loop;
        resolve_loop_range(trace.loop, info.samplerate);
    } else if (sf_command(file, SFC_GET_INSTRUMENT, &instrument, sizeof instrument) == SF_TRUE)
        instrument_loop(instrument, trace.loop);
    // Failures from here on clear ok instead of returning, so that sf_close is reached on every
    // path. Two channels are required because samples are indexed as 2 * frame + c.
    bool ok = info.channels == 2;
    if (!ok)
        error = path + ": has " + std::to_string(info.channels) +
                " channels; a seam is shown for stereo encodings";
    if (ok) {
        ok = read_encoded_samples(file, info, path, trace.samples, error);
    }
    sf_close(file);
    if (ok && !check_loop_range(trace.loop, trace.frames, error)) {
        error = path + ": " + error;
        ok = false;
    }
    // With fewer than two frames there is no neighbouring pair inside the loop to compare the step
    // with.
    if (ok && trace.loop.end - trace.loop.start < 2) {
        error = path + ": the loop is shorter than two frames";
        ok = false;
    }
    return ok;
}

// Per channel, sets the jump from the loop's last frame to its first against the largest jump
// between consecutive frames inside. A step well above the inner figure stands out from the
// signal's own movement.
SEAM_FIGURES seam_figures(const SEAM_TRACE& t) {
    SEAM_FIGURES f{};
    for (int c = 0; c < 2; ++c) {
        f.step[c] = std::abs(wrapped(t, 0, c) - wrapped(t, -1, c));
        int inner = 0;
        // Stopping at i + 1 < end keeps the wrap-around pair out of the inner maximum.
        for (std::int64_t i = t.loop.start; i + 1 < t.loop.end; ++i)
            inner = std::max(inner, std::abs(t.samples[static_cast<std::size_t>(2 * i + 2 + c)] -
                                             t.samples[static_cast<std::size_t>(2 * i + c)]));
        f.inner[c] = inner;
    }
    return f;
}

PLOT_FIGURE seam_plot(const std::vector<SEAM_TRACE>& traces, int side) {
    PLOT_FIGURE figure;
    figure.title = "Samples around the loop's wrap-around";
    const char* names[2] = {"Left output", "Right output"};
    for (int c = 0; c < 2; ++c) {
        PLOT_PANEL panel;
        panel.title = names[c];
        // Starting both at 0 keeps the zero line within the axis range.
        double low = 0.0, high = 0.0;
        for (std::size_t n = 0; n < traces.size(); ++n) {
            const SEAM_TRACE& t = traces[n];
            const SEAM_FIGURES f = seam_figures(t);
            PLOT_SERIES s;
            // the name on a line of its own (shortened where long), the figures after
            s.label = t.label + ":\nstep " + std::to_string(f.step[c]) + ", inside " +
                      std::to_string(f.inner[c]);
            s.color = COLOURS[n % 4];
            s.width = 1.5;
            for (int k = -side; k < side; ++k) {
                const double v = wrapped(t, k, c);
                s.x.push_back(k);
                s.y.push_back(v);
                low = std::min(low, v);
                high = std::max(high, v);
            }
            panel.series.push_back(s);
        }
        // The largest power of ten within the range: from -3200 to 4500 the step is 1000 and the
        // axis runs from -4000 to 5000. Adding 1 keeps the logarithm defined when all samples are
        // 0.
        const double step = std::max(1.0, std::pow(10.0, std::floor(std::log10(high - low + 1))));
        panel.x = linear_axis(-side, side, side / 4.0, "Frames from the wrap-around");
        panel.y = linear_axis(std::floor(low / step) * step, std::ceil(high / step) * step, step,
                              "Sample (16-bit)");
        panel.rules.push_back({true, 0.0, "#555555", "loop end | loop start"});
        figure.panels.push_back(panel);
    }
    // The caption takes its loop, length and rate from the first trace, hence the guard against an
    // empty list.
    if (!traces.empty())
        figure.caption.push_back("Loop " + std::to_string(traces[0].loop.start) + " to " +
                                 std::to_string(traces[0].loop.end) + " of " +
                                 std::to_string(traces[0].frames) + " frames at " +
                                 std::to_string(traces[0].rate) +
                                 " Hz. Step: the jump across the wrap-around;");
    figure.caption.push_back("inside: the largest jump between neighbouring frames within the "
                             "loop.");
    return figure;
}

// Writes 2 * side rows, from -side to side - 1, with a left and a right column per trace in the
// order of the header.
std::string seam_csv(const std::vector<SEAM_TRACE>& traces, int side) {
    std::string csv = "frame_from_wrap";
    for (const SEAM_TRACE& t : traces)
        csv += "," + t.label + " left," + t.label + " right";
    csv += "\n";
    for (int k = -side; k < side; ++k) {
        csv += std::to_string(k);
        for (const SEAM_TRACE& t : traces)
            csv += "," + std::to_string(wrapped(t, k, 0)) + "," + std::to_string(wrapped(t, k, 1));
        csv += "\n";
    }
    return csv;
}
