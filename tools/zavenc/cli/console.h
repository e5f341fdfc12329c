// SPDX-License-Identifier: Zlib
// zavenc's standard error, shared by the workers' messages and the progress
// bar: a message first clears a bar from the current line.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "terminal_text.h"

// Prints "zavenc: FILE: PROBLEM" on its own line, both escaped; a problem
// that does not begin with "note:" or "warning:" is an error and is labelled
// "error: ".
void report(const std::string& file, const std::string& problem);

// Draws line (a progress_line) over the current line.
void show_progress(const std::string& line);

// The terminal's width in columns at standard error (80 when it does not say).
int terminal_width();

// Removes a progress bar from the current line, if one is drawn.
void clear_progress();

// The most failed files the summary names, a screenful; a count stands for
// the rest.
inline constexpr std::size_t SUMMARY_NAMES = 20;

// Prints the closing line of a run of several files, "N encoded, N skipped,
// N failed", and below it the failed files' names, one a line, indented (up
// to SUMMARY_NAMES, then "and N more").
void report_summary(int encoded, int skipped, const std::vector<std::string>& failed);

// From now on, remembers the last problem (not a note) reported for each
// name, for --report.
void keep_messages();
// The later of the last problems reported for either name, "" for none.
std::string last_message(const std::string& first, const std::string& second);
