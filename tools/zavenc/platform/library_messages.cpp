// SPDX-License-Identifier: Zlib
#include "library_messages.h"

#include <cerrno>
#include <cstdint>

#include "platform.h"

std::string library_text(std::string text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

bool start_library_messages(LIBRARY_MESSAGES& messages, void (*forward)(const std::string& line)) {
    int read_end = -1;
    if (!redirect_standard_error(messages.saved, read_end))
        return false;
    messages.running = true;
    // The thread outlives this call, so it holds its own copies of read_end and forward.
    messages.reader = std::thread([read_end, forward] {
        std::string pending;
        char bytes[4096];
        for (;;) {
            const std::int64_t got = read_fd(read_end, bytes, sizeof bytes);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            pending.append(bytes, static_cast<std::size_t>(got));
            // One read may bring several lines or part of one: "ab\ncd" forwards "ab" and keeps
            // "cd" for the next read.
            for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
                forward(pending.substr(0, end));
                pending.erase(0, end + 1);
            }
        }
        if (!pending.empty())
            forward(pending);
        close_fd(read_end);
    });
    return true;
}

void end_library_messages(LIBRARY_MESSAGES& messages) {
    if (!messages.running)
        return;
    // Must come before the join: the reader ends only when its read reports the end of the pipe,
    // which cannot happen while standard error still holds the writing end.
    restore_standard_error(messages.saved);
    messages.reader.join();
    messages.running = false;
    messages.saved = -1;
}
