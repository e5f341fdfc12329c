// SPDX-License-Identifier: Zlib
#include "progress.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "console.h"
#include "terminal_text.h"

namespace {

// The columns a character takes, from its first byte (the text is valid
// UTF-8, escape_text's): one for ASCII and the two-byte sequences (Latin,
// Greek, Cyrillic, ...), two for the longer ones, as wide as CJK and emoji
// are (more than some others take, so that a line never reaches the edge).
int columns_of(unsigned char first) {
    return first < 0xE0 ? 1 : 2;
}

bool continues(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// The columns text takes.
int width_of(const std::string& text) {
    int width = 0;
    for (const char c : text)
        if (!continues(static_cast<unsigned char>(c)))
            width += columns_of(static_cast<unsigned char>(c));
    return width;
}

// The longest start of text, whole characters, that takes at most columns.
std::string first_columns(const std::string& text, int columns) {
    std::size_t end = 0;
    for (int width = 0; end < text.size(); ++end) {
        const auto c = static_cast<unsigned char>(text[end]);
        if (continues(c))
            continue;
        width += columns_of(c);
        if (width > columns)
            break;
    }
    return text.substr(0, end);
}

// The longest end of text, whole characters, that takes at most columns.
std::string last_columns(const std::string& text, int columns) {
    std::size_t start = text.size();
    for (int width = 0; start > 0;) {
        std::size_t first = start - 1;
        while (first > 0 && continues(static_cast<unsigned char>(text[first])))
            --first;
        width += columns_of(static_cast<unsigned char>(text[first]));
        if (width > columns)
            break;
        start = first;
    }
    return text.substr(start);
}

} // namespace

namespace {

// The progress line fitted into columns - 1 columns, as progress_line says:
//   figures: in, what the bar is followed by ("42%"), shown alone at the last
//   left:    in, what follows the figures ("  0:12 left"), or ""
//   bar:     in, the bar's text for a width of at least 10
std::string fitted_line(const std::string& figures, const std::string& left,
                        std::string (*bar_text)(int width, const void* state), const void* state,
                        const std::string& what, int columns) {
    // One column short of the width, so that the line never wraps: a wrapped
    // line is not erased by the carriage return that draws the next.
    const int room = columns - 1;
    const std::string prefix = "zavenc: ";
    const int fixed = static_cast<int>(prefix.size()) + 3 + width_of(figures);
    std::string tail = left + (what.empty() ? "" : "  ") + what;
    int bar = std::min<int>(30, room - fixed - width_of(tail));
    if (bar < 10 && !what.empty()) {
        // shorten the name in its middle, keeping its end, to leave a bar of 10
        const int keep = std::max<int>(0, room - fixed - width_of(left) - 2 - 10);
        std::string shown = what;
        if (width_of(what) > keep)
            shown = keep < 8 ? std::string()
                             : first_columns(what, (keep - 3) / 2) + "..." +
                                   last_columns(what, keep - 3 - (keep - 3) / 2);
        tail = left + (shown.empty() ? "" : "  ") + shown;
        bar = std::min<int>(30, room - fixed - width_of(tail));
    }
    std::string line;
    if (bar >= 10)
        line = prefix + "[" + bar_text(bar, state) + "] " + figures + tail;
    else
        line = figures + left; // a very narrow terminal: the figures alone
    if (width_of(line) > room)
        line = first_columns(line, std::max(0, room));
    return line;
}

std::string filled_bar(int width, const void* state) {
    const double fraction = *static_cast<const double*>(state);
    const int filled = std::max(0, std::min(width, static_cast<int>(fraction * width)));
    return std::string(static_cast<std::size_t>(filled), '#') +
           std::string(static_cast<std::size_t>(width - filled), '.');
}

// "<=>" moving to and fro across the bar, a column every eighth of a second.
std::string moving_bar(int width, const void* state) {
    const double elapsed = *static_cast<const double*>(state);
    const int span = width - 3;
    const auto step = static_cast<long>(std::max(0.0, elapsed) * 8);
    const int at = static_cast<int>(step % (2 * span));
    const int start = at <= span ? at : 2 * span - at;
    return std::string(static_cast<std::size_t>(start), '.') + "<=>" +
           std::string(static_cast<std::size_t>(span - start), '.');
}

// Seconds as M:SS.
std::string clock_text(double seconds) {
    const auto whole = static_cast<long>(std::max(0.0, seconds));
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    return text;
}

} // namespace

std::string progress_line(double fraction, double elapsed, const std::string& what, int columns) {
    // The time left, from the pace so far, once there is a pace to go by.
    std::string left;
    if (fraction > 0.005 && elapsed > 1.0)
        left = "  " + clock_text((1.0 - fraction) * elapsed / fraction + 0.5) + " left";
    char percent[8];
    std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(fraction * 100));
    return fitted_line(percent, left, filled_bar, &fraction, what, columns);
}

std::string stream_progress_line(std::int64_t frames, int rate, double elapsed,
                                 const std::string& what, int columns) {
    std::string figures = count_text(frames, "frame");
    if (rate > 0)
        figures += " (" + clock_text(static_cast<double>(frames) / rate) + ")";
    return fitted_line(figures, "  " + clock_text(elapsed) + " elapsed", moving_bar, &elapsed, what,
                       columns);
}

double jobs_fraction(const std::vector<JOB*>& jobs) {
    double sum = 0;
    for (const auto& job : jobs) {
        // the loop's pre-roll is work too, though none of it is written
        const std::int64_t total = job->total + job->preroll;
        if (job->finished)
            sum += 1;
        else if (job->total > 0 && total > 0)
            sum += std::min(1.0, static_cast<double>(job->done + job->preroll_done) /
                                     static_cast<double>(total));
    }
    return jobs.empty() ? 0.0 : sum / static_cast<double>(jobs.size());
}

void draw_progress(const std::vector<JOB*>& jobs) {
    static const auto start = std::chrono::steady_clock::now();
    std::size_t finished = 0;
    for (const auto& job : jobs)
        finished += job->finished ? 1 : 0;
    const double fraction = jobs_fraction(jobs);
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::string what = jobs.size() == 1 ? escape_text(display_name(jobs[0]->output, true))
                                              : std::to_string(finished) + " of " +
                                                    std::to_string(jobs.size()) + " files";
    // a stream of unknown length: what is done so far, not a share of it
    if (jobs.size() == 1 && !jobs[0]->finished && jobs[0]->total < 0)
        show_progress(
            stream_progress_line(jobs[0]->done, jobs[0]->rate, elapsed, what, terminal_width()));
    else
        show_progress(progress_line(fraction, elapsed, what, terminal_width()));
}
