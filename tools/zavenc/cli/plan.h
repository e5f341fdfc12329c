// SPDX-License-Identifier: Zlib
// The plan of a run: one JOB per file to encode, each with its input and its
// output settled. Every problem that can be known before encoding (empty
// names, containers, an output that is an input, an existing output, two
// inputs writing one output, a missing or read-only output folder) is found
// here, so that no file is encoded only to be refused afterwards. A problem
// with one file's output marks that job alone; the others still run.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "options.h"

enum JOB_STATE : int {
    JOB_READY,   // to be encoded
    JOB_SKIPPED, // its output exists and -n leaves it
    JOB_REFUSED, // an output problem, reported; status says which
};

// One file to encode, shared between its worker and the progress display.
struct JOB {
    std::string input;        // the input's name ("-" for standard input); empty for the demo
    std::string output;       // the output's name ("-" for standard output)
    bool demo = false;        // the built-in example in place of an input
    bool demo_source = false; // with demo: its 6.1 source is written, not encoded
    int format = 0;           // libsndfile SF_FORMAT_* of the output
    bool replace = false;     // an existing output may be replaced (-f)
    // state, status and the progress figures are atomic: the workers write
    // them while the progress bar and the signal handler read them
    std::atomic<JOB_STATE> state{JOB_READY};
    std::atomic<std::int64_t> done{0};   // frames encoded
    std::atomic<std::int64_t> total{-1}; // frames expected, -1 unknown
    // --loop's pre-roll, encoded and not written: its frames, and those done
    std::atomic<std::int64_t> preroll{0};
    std::atomic<std::int64_t> preroll_done{0};
    std::atomic<int> rate{0}; // the output's frames per second, once known
    std::atomic<bool> finished{false};
    std::atomic<int> status{EXIT_DONE};
    // what --report and --cache record of it, written by its worker alone
    std::int64_t frames = -1;        // frames written
    std::int64_t clipped_input = 0;  // input samples clipped at full scale
    std::int64_t clipped_output = 0; // output samples at full scale
    bool cached = false;             // placed from --cache, not encoded
};
static_assert(std::atomic<JOB_STATE>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the signal handler reads them");

// How a file's name appears in messages: "standard input" or "standard
// output" for "-", else the name itself.
std::string display_name(const std::string& name, bool is_output);

// Removes the folders that planning made for outputs (-o DIR, --mirror's
// folders) and that the run left empty, as when every file in one failed.
// A folder that was there before, or holds anything, stays.
void remove_empty_made_folders();

// Builds the job list from the options and checks every output.
//   options: in, parsed
//   jobs:    out, one per file, in command-line order; a job whose output
//            cannot or may not be written is marked (reported already)
// Returns -1 when the run goes on, else the exit status to end with (a usage
// error, reported).
int plan_jobs(const OPTIONS& options, std::vector<std::unique_ptr<JOB>>& jobs);

// --shard I/N: keeps the jobs whose input's place in the sorted list of all
// the inputs, counted from 0, is I - 1 modulo N (in their order).
void keep_shard(std::vector<std::unique_ptr<JOB>>& jobs, int index, int count);
