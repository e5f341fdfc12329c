/*
 * Writes messages and a redrawn progress bar to standard error, one writer at a time under a
 * mutex. Drawing a bar sets a flag; the next message, summary or explicit clear erases that line
 * and resets the flag before printing. The flag is touched only with the mutex held.
 */
#include "console.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace {

std::mutex stderr_lock;
bool progress_shown = false; // a bar is on the current line

// The caller holds stderr_lock; std::mutex is not recursive, so this must not take it again.
void clear_progress_line() {
    if (progress_shown)
        std::fputs("\r\033[K", stderr);
    progress_shown = false;
}

} // namespace

void report(const std::string& file, const std::string& problem) {
    const std::lock_guard<std::mutex> hold(stderr_lock);
    clear_progress_line();
    std::fprintf(stderr, "zavenc: %s: %s\n", file.c_str(), problem.c_str());
}

void clear_progress() {
    const std::lock_guard<std::mutex> hold(stderr_lock);
    clear_progress_line();
}

void draw_progress(const std::vector<JOB*>& jobs) {
    double sum = 0;
    std::size_t finished = 0;
    for (const auto& job : jobs) {
        // Read once, so that the test against zero and the division use the same value.
        const std::int64_t total = job->total;
        if (job->finished) {
            ++finished;
            sum += 1;
        } else if (total > 0) {
            sum += std::min(1.0, static_cast<double>(job->done) / static_cast<double>(total));
        }
    }
    // Needs at least one job. With one of two finished and the other at 50 of 200, sum is 1.25 and
    // fraction 0.625: 18 of 30 marks and 62%.
    const double fraction = sum / static_cast<double>(jobs.size());
    constexpr int width = 30;
    char bar[width + 1];
    const int filled = static_cast<int>(fraction * width);
    for (int i = 0; i < width; ++i)
        bar[i] = i < filled ? '#' : '.';
    bar[width] = '\0';
    const std::lock_guard<std::mutex> hold(stderr_lock);
    if (jobs.size() == 1)
        std::fprintf(stderr, "\r\033[Kzavenc: [%s] %3d%%  %s", bar,
                     static_cast<int>(fraction * 100), jobs[0]->output.c_str());
    else
        std::fprintf(stderr, "\r\033[Kzavenc: [%s] %3d%%  %zu of %zu files", bar,
                     static_cast<int>(fraction * 100), finished, jobs.size());
    std::fflush(stderr);
    progress_shown = true;
}

void report_summary(int encoded, int skipped, int failed) {
    const std::lock_guard<std::mutex> hold(stderr_lock);
    clear_progress_line();
    std::fprintf(stderr, "zavenc: %d encoded, %d skipped, %d failed\n", encoded, skipped, failed);
}
