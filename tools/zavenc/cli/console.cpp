// SPDX-License-Identifier: Zlib
#include "console.h"

#include <cstdio>
#include <mutex>

#include "platform.h"

namespace {

std::mutex stderr_lock;
bool progress_shown = false; // a bar is on the current line

void clear_progress_line() {
    if (progress_shown)
        std::fputs("\r\033[K", stderr);
    progress_shown = false;
}

} // namespace

void report(const std::string& file, const std::string& problem) {
    const std::string line = "zavenc: " + escape_text(file) + ": " + escape_text(problem) + "\n";
    const std::lock_guard<std::mutex> hold(stderr_lock);
    clear_progress_line();
    std::fputs(line.c_str(), stderr);
}

void clear_progress() {
    const std::lock_guard<std::mutex> hold(stderr_lock);
    clear_progress_line();
}

void show_progress(const std::string& line) {
    const std::lock_guard<std::mutex> hold(stderr_lock);
    std::fprintf(stderr, "\r\033[K%s", line.c_str());
    std::fflush(stderr);
    progress_shown = true;
}

int terminal_width() {
    const int width = terminal_columns();
    return width > 0 ? width : 80;
}

void report_summary(int encoded, int skipped, int failed) {
    const std::lock_guard<std::mutex> hold(stderr_lock);
    clear_progress_line();
    std::fprintf(stderr, "zavenc: %d encoded, %d skipped, %d failed\n", encoded, skipped, failed);
}
