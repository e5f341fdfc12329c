// SPDX-License-Identifier: Zlib
// The progress bar of a run's jobs, drawn over zavenc's standard error
// (console.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plan.h"

// The progress line: "zavenc: [####......]  42%  0:12 left  NAME", fitted
// into columns - 1 columns (the name shortened in its middle, then the bar
// narrowed, and on a very narrow terminal the figures alone), cut between
// whole UTF-8 characters; a character of three or four bytes is counted as
// two columns, as CJK and emoji take.
//   fraction: in, 0 to 1
//   elapsed:  in, seconds since the bar first showed
//   what:     in, the output's name or "N of M files"
//   columns:  in, the terminal's width
std::string progress_line(double fraction, double elapsed, const std::string& what, int columns);

// The progress line of a stream whose length is unknown:
// "zavenc: [...<=>.....] 576000 frames (0:12)  0:04 elapsed  NAME", the
// marker moving to and fro with the time, fitted as progress_line's is.
//   frames:  in, frames encoded so far
//   rate:    in, their frames per second, 0 where unknown (no time then)
//   elapsed: in, seconds since the bar first showed
std::string stream_progress_line(std::int64_t frames, int rate, double elapsed,
                                 const std::string& what, int columns);

// The share of the jobs' work done, 0 to 1: each job an equal part, a
// finished one whole, one of unknown length none until it finishes, and
// --loop's pre-roll counted with the frames written.
double jobs_fraction(const std::vector<JOB*>& jobs);

// Draws the progress bar of the running jobs over the current line, as wide as
// the terminal allows.
void draw_progress(const std::vector<JOB*>& jobs);
