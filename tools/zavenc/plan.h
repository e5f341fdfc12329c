// The plan of a run: one JOB per file to encode, each with its input and its
// output settled. Every problem that can be known before encoding (names,
// containers, an output that is the input, two inputs writing one output, a
// missing output folder) is found here, so that no file is encoded only to be
// refused afterwards.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "options.h"

// One file to encode, shared between its worker and the progress display.
struct JOB {
    std::string input; // empty for the demo
    std::string output;
    int format;                          // libsndfile SF_FORMAT_* of the output
    std::atomic<std::int64_t> done{0};   // frames encoded
    std::atomic<std::int64_t> total{-1}; // frames expected, -1 unknown
    std::atomic<bool> finished{false};
    int status = EXIT_DONE;
};

// Builds the job list from the options and checks every output.
//   options: in, parsed
//   jobs:    out, one per file, in command-line order
// Returns -1 when every job can start, else the exit status to end with (the
// problem reported).
int plan_jobs(const OPTIONS& options, std::vector<std::unique_ptr<JOB>>& jobs);
