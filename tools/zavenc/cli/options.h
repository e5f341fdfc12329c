// SPDX-License-Identifier: Zlib
// zavenc's command line: the options record, its parser and the help text.
// Every option zavenc takes is parsed here, into OPTIONS; what the options
// mean for each file is settled by the plan (plan.h) before any encoding.
#pragma once

#include <string>
#include <vector>

#include "channel_layout.h"
#include "loop_range.h"

// The process exit status. With several files the highest status counts.
enum EXIT_STATUS : int {
    EXIT_DONE = 0,
    EXIT_USAGE = 1,  // a bad command line
    EXIT_INPUT = 2,  // an input that cannot be read or mapped
    EXIT_OUTPUT = 3, // an output that cannot be written
};

struct OPTIONS {
    std::string output_dir; // -o DIR: one output per input, in DIR
    int jobs;               // -j N, 0 for the core count
    bool have_speakers;     // --channels given
    std::vector<SPEAKER> speakers;
    bool quiet;       // -q: no progress bar, notes or clip warnings
    bool verbose;     // -v: name the metadata an output cannot hold
    bool demo;        // --demo: the built-in example instead of an input
    bool demo_source; // --demo-source: the example's 6.1 source, not encoded
    double gain;      // --gain DB as a linear factor, 1.0 without
    bool loop;        // --loop: encode the loop in its steady state
    bool have_loop_range;
    LOOP_RANGE loop_range;    // --loop START:END
    int rate;                 // --rate HZ, 0: the input's rate
    bool all_cores;           // --all-cores: a long file on the cores its job has, from three
    bool force;               // -f: replace existing outputs
    bool skip_existing;       // -n: leave existing outputs, skipping their inputs
    std::string type;         // -t: the output container, in place of the extension
    bool info;                // --info: describe each input, write nothing
    bool json;                // --json: --info as one JSON document
    bool mirror;              // --mirror: keep each input's folders under -o DIR
    std::string base;         // --base FOLDER: mirror below it, not the inputs' common folder
    std::string name_pattern; // --name PATTERN: each output's name below -o DIR (output_name.h)
    std::vector<std::string> operands;
    // -t mix: the inputs are the host's raw mixes (type keeps any other -t,
    // the output container)
    bool mix_input = false;
    // build systems and farms (pipeline.h)
    bool dry_run = false;    // --dry-run: name the outputs, write nothing
    int shard_index = 0;     // --shard I/N: I (1-based), 0 without
    int shard_count = 0;     //   and N
    std::string report_path; // --report FILE: one JSON line per input ("-": stdout)
    std::string cache_dir;   // --cache DIR: outputs by their inputs' key
};

// Parses argv into options, with getopt_long's conventions: values attached
// or as the next argument, bundled short options, unambiguous prefixes of
// long options, options among the operands and -- ending the options.
// Returns -1 when the command line is good, else the exit status to end with
// (after --help or --version, or a usage error, which it has reported).
int parse_arguments(int argc, char** argv, OPTIONS& options);

// Reports a usage error on stderr with the short usage text.
// Returns EXIT_USAGE.
int usage_error(const std::string& problem);
