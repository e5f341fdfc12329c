// SPDX-License-Identifier: Zlib
#include "console.h"

#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

#include "platform.h"

namespace {

std::mutex stderr_lock;
// keep_messages: each name's last problem, with its place in the order of all
bool keeping_messages = false;
std::map<std::string, std::pair<std::uint64_t, std::string>> kept_messages;
std::uint64_t kept_count = 0;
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
    // a line that says no kind of its own is an error
    const bool labelled =
        problem.compare(0, 5, "note:") == 0 || problem.compare(0, 8, "warning:") == 0;
    const std::string line = "zavenc: " + escape_text(file) + ": " + (labelled ? "" : "error: ") +
                             escape_text(problem) + "\n";
    const std::lock_guard<std::mutex> hold(stderr_lock);
    if (keeping_messages && problem.compare(0, 5, "note:") != 0)
        kept_messages[file] = {++kept_count, problem};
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

void report_summary(int encoded, int skipped, const std::vector<std::string>& failed) {
    std::string text = "zavenc: " + std::to_string(encoded) + " encoded, " +
                       std::to_string(skipped) + " skipped, " + std::to_string(failed.size()) +
                       " failed\n";
    for (std::size_t i = 0; i < failed.size() && i < SUMMARY_NAMES; ++i)
        text += "  " + escape_text(failed[i]) + "\n";
    if (failed.size() > SUMMARY_NAMES)
        text += "  and " + std::to_string(failed.size() - SUMMARY_NAMES) + " more\n";
    const std::lock_guard<std::mutex> hold(stderr_lock);
    clear_progress_line();
    put(text);
}

void keep_messages() {
    const std::lock_guard<std::mutex> hold(stderr_lock);
    keeping_messages = true;
}

std::string last_message(const std::string& first, const std::string& second) {
    const std::lock_guard<std::mutex> hold(stderr_lock);
    const auto a = kept_messages.find(first);
    const auto b = kept_messages.find(second);
    if (a == kept_messages.end())
        return b == kept_messages.end() ? std::string() : b->second.second;
    if (b == kept_messages.end() || a->second.first > b->second.first)
        return a->second.second;
    return b->second.second;
}
