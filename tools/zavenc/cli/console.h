// SPDX-License-Identifier: Zlib
// zavenc's standard error, shared by the workers' messages and the progress
// bar: a message first clears a bar from the current line.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "plan.h"
#include "terminal_text.h"

// Prints "zavenc: FILE: PROBLEM" on its own line, both escaped.
void report(const std::string& file, const std::string& problem);

// The progress line: "zavenc: [####......]  42%  0:12 left  NAME", fitted
// into columns - 1 characters (the name shortened in its middle, then the bar
// narrowed, and on a very narrow terminal the figures alone).
//   fraction: in, 0 to 1
//   elapsed:  in, seconds since the bar first showed
//   what:     in, the output's name or "N of M files"
//   columns:  in, the terminal's width
std::string progress_line(double fraction, double elapsed, const std::string& what, int columns);

// Draws the progress bar of the running jobs over the current line, as wide as
// the terminal allows.
void draw_progress(const std::vector<JOB*>& jobs);

// Removes a progress bar from the current line, if one is drawn.
void clear_progress();

// Prints the closing line of a run of several files: "N encoded, N skipped,
// N failed".
void report_summary(int encoded, int skipped, int failed);
