// zavenc's standard error, shared by the workers' messages and the progress
// bar: a message first clears a bar from the current line.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "plan.h"

// Prints "zavenc: FILE: PROBLEM" on its own line.
void report(const std::string& file, const std::string& problem);

// Draws the progress bar of the running jobs over the current line.
void draw_progress(const std::vector<JOB*>& jobs);

// Removes a progress bar from the current line, if one is drawn.
void clear_progress();

// Prints the closing line of a run of several files: "N encoded, N skipped,
// N failed".
void report_summary(int encoded, int skipped, int failed);
