// SPDX-License-Identifier: Zlib
// zavenc's standard error, shared by the workers' messages and the progress
// bar: a message first clears a bar from the current line.
#pragma once

#include <string>

#include "terminal_text.h"

// Prints "zavenc: FILE: PROBLEM" on its own line, both escaped.
void report(const std::string& file, const std::string& problem);

// Draws line (a progress_line) over the current line.
void show_progress(const std::string& line);

// The terminal's width in columns at standard error (80 when it does not say).
int terminal_width();

// Removes a progress bar from the current line, if one is drawn.
void clear_progress();

// Prints the closing line of a run of several files: "N encoded, N skipped,
// N failed".
void report_summary(int encoded, int skipped, int failed);

// From now on, remembers the last problem (not a note) reported for each
// name, for --report.
void keep_messages();
// The later of the last problems reported for either name, "" for none.
std::string last_message(const std::string& first, const std::string& second);
