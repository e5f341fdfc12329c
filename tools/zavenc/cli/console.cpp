// SPDX-License-Identifier: Zlib
#include "console.h"

#include <cerrno>
#include <cstdint>
#include <mutex>

#include "platform.h"

namespace {

std::mutex stderr_lock;
bool progress_shown = false; // a bar is on the current line

// Writes text to zavenc's standard error (console_error(): not the libraries'
// while their lines are taken, see library_messages.h), all of it.
void put(const std::string& text) {
    for (std::size_t at = 0; at < text.size();) {
        const std::int64_t put = write_fd(console_error(), text.data() + at, text.size() - at);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return; // nowhere left to say it
        at += static_cast<std::size_t>(put);
    }
}

void clear_progress_line() {
    if (progress_shown)
        put("\r\033[K");
    progress_shown = false;
}

} // namespace

void report(const std::string& file, const std::string& problem) {
    const std::string line = "zavenc: " + escape_text(file) + ": " + escape_text(problem) + "\n";
    const std::lock_guard<std::mutex> hold(stderr_lock);
    clear_progress_line();
    put(line);
}

void clear_progress() {
    const std::lock_guard<std::mutex> hold(stderr_lock);
    clear_progress_line();
}

void show_progress(const std::string& line) {
    const std::lock_guard<std::mutex> hold(stderr_lock);
    put("\r\033[K" + line);
    progress_shown = true;
}

int terminal_width() {
    const int width = terminal_columns();
    return width > 0 ? width : 80;
}

void report_summary(int encoded, int skipped, int failed) {
    const std::lock_guard<std::mutex> hold(stderr_lock);
    clear_progress_line();
    put("zavenc: " + std::to_string(encoded) + " encoded, " + std::to_string(skipped) +
        " skipped, " + std::to_string(failed) + " failed\n");
}
