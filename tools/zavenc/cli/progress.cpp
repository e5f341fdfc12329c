// SPDX-License-Identifier: Zlib
#include "progress.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "console.h"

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
    int bar = std::min<int>(30, room - static_cast<int>(prefix.size() + 3 + 4) - width_of(tail));
    if (bar < 10 && !what.empty()) {
        // shorten the name in its middle, keeping its end, to leave a bar of 10
        const int keep = std::max<int>(
            0, room - static_cast<int>(prefix.size() + 3 + 4 + std::strlen(left) + 2) - 10);
        std::string shown = what;
        if (width_of(what) > keep)
            shown = keep < 8 ? std::string()
                             : first_columns(what, (keep - 3) / 2) + "..." +
                                   last_columns(what, keep - 3 - (keep - 3) / 2);
        tail = std::string(left) + (shown.empty() ? "" : "  ") + shown;
        bar = std::min<int>(30, room - static_cast<int>(prefix.size() + 3 + 4) - width_of(tail));
    }
    std::string line;
    if (bar >= 10) {
        const int filled = static_cast<int>(fraction * bar);
        line = prefix + "[" + std::string(static_cast<std::size_t>(filled), '#') +
               std::string(static_cast<std::size_t>(bar - filled), '.') + "] " + percent + tail;
    } else {
        line = std::string(percent) + left; // a very narrow terminal: the figures alone
    }
    if (width_of(line) > room)
        line = first_columns(line, std::max(0, room));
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
