// SPDX-License-Identifier: Zlib
#include "progress.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "console.h"

std::string progress_line(double fraction, double elapsed, const std::string& what, int columns) {
    // The time left, from the pace so far, once there is a pace to go by.
    char left[32] = "";
    if (fraction > 0.005 && elapsed > 1.0) {
        const auto seconds = static_cast<long>((1.0 - fraction) * elapsed / fraction + 0.5);
        std::snprintf(left, sizeof left, "  %ld:%02ld left", seconds / 60, seconds % 60);
    }
    char percent[8];
    std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(fraction * 100));
    // One column short of the width, so that the line never wraps: a wrapped
    // line is not erased by the carriage return that draws the next.
    const int room = columns - 1;
    const std::string prefix = "zavenc: ";
    std::string tail = std::string(left) + (what.empty() ? "" : "  ") + what;
    int bar = std::min<int>(30, room - static_cast<int>(prefix.size() + 3 + 4 + tail.size()));
    if (bar < 10 && !what.empty()) {
        // shorten the name in its middle, keeping its end, to leave a bar of 10
        const int keep = std::max<int>(
            0, room - static_cast<int>(prefix.size() + 3 + 4 + std::strlen(left) + 2) - 10);
        std::string shown = what;
        if (static_cast<int>(what.size()) > keep)
            shown = keep < 8 ? std::string()
                             : what.substr(0, static_cast<std::size_t>(keep - 3) / 2) + "..." +
                                   what.substr(what.size() - static_cast<std::size_t>(keep - 3) +
                                               static_cast<std::size_t>(keep - 3) / 2);
        tail = std::string(left) + (shown.empty() ? "" : "  ") + shown;
        bar = std::min<int>(30, room - static_cast<int>(prefix.size() + 3 + 4 + tail.size()));
    }
    std::string line;
    if (bar >= 10) {
        const int filled = static_cast<int>(fraction * bar);
        line = prefix + "[" + std::string(static_cast<std::size_t>(filled), '#') +
               std::string(static_cast<std::size_t>(bar - filled), '.') + "] " + percent + tail;
    } else {
        line = std::string(percent) + left; // a very narrow terminal: the figures alone
    }
    if (static_cast<int>(line.size()) > room)
        line.resize(static_cast<std::size_t>(std::max(0, room)));
    return line;
}

void draw_progress(const std::vector<JOB*>& jobs) {
    static const auto start = std::chrono::steady_clock::now();
    double sum = 0;
    std::size_t finished = 0;
    for (const auto& job : jobs) {
        const std::int64_t total = job->total;
        if (job->finished) {
            ++finished;
            sum += 1;
        } else if (total > 0) {
            sum += std::min(1.0, static_cast<double>(job->done) / static_cast<double>(total));
        }
    }
    const double fraction = sum / static_cast<double>(jobs.size());
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::string what = jobs.size() == 1 ? escape_text(display_name(jobs[0]->output, true))
                                              : std::to_string(finished) + " of " +
                                                    std::to_string(jobs.size()) + " files";
    show_progress(progress_line(fraction, elapsed, what, terminal_width()));
}
