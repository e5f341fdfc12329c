// SPDX-License-Identifier: Zlib
// What the libraries zavenc reads through print on standard error themselves
// (libmpg123 notes each damage it meets in an MPEG stream), taken from them:
// while a capture runs, standard error is a pipe, and each line that arrives
// on it goes to forward, on the capture's own thread, while zavenc's own
// writing goes to console_error() (platform.h). Where the system cannot
// redirect (Windows) the libraries' lines pass as they are.
#pragma once

#include <string>
#include <thread>

struct LIBRARY_MESSAGES {
    bool running = false;
    int saved = -1; // the standard error the process had
    std::thread reader;
};

// A library's message as one line: without the line end that texts from the
// system's message table carry on Windows ("...\r\n").
std::string library_text(std::string text);

// Starts taking the libraries' lines; forward gets each without its newline.
// False when standard error stays as it is.
bool start_library_messages(LIBRARY_MESSAGES& messages, void (*forward)(const std::string& line));

// Gives standard error back and forwards what is left, then returns.
void end_library_messages(LIBRARY_MESSAGES& messages);
