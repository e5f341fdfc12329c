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
void draw_progress(const std::vector<std::unique_ptr<JOB>>& jobs);

// Removes a progress bar from the current line, if one is drawn.
void clear_progress();
