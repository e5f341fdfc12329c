// SPDX-License-Identifier: Zlib
// --report FILE: one JSON object a line for each input, written as each file
// finishes and made durable at the end. The lines go to a temporary file
// beside FILE (".FILE.HEX.zavenc-report"), which is flushed to the disk and
// renamed to FILE when the run ends, and when an interruption that zavenc
// catches ends it (platform.h), then with the lines of the files finished
// before it. "-" writes the lines to standard output as they come.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "options.h"

struct JOB;

using WALL_TIME = std::chrono::system_clock::time_point;

struct RUN_REPORT {
    std::FILE* file = nullptr; // nullptr without --report
    std::string path;          // FILE, "-" for standard output
    std::string temp_path;     // where the lines go until the end; empty for "-"
    std::mutex lock;           // one line at a time from the workers
};

// What one line says of one input.
struct REPORT_LINE {
    std::string input_sha256;  // "" when not known (standard input, a failure to read)
    std::string output_sha256; // of the output as written; "" when none was
    const char* status;        // "encoded", "cached", "skipped", "failed" or "planned"
    int exit;                  // the file's exit status
    std::string message;       // the problem, "" for none
    WALL_TIME started, finished;
};

// Opens the report's temporary file (or standard output). False with problem
// set when it cannot be created.
bool open_report(RUN_REPORT& report, const std::string& path, std::string& problem);
// Appends the line for job and flushes it. Safe from several workers at once.
void write_report_line(RUN_REPORT& report, const JOB& job, const OPTIONS& options,
                       const REPORT_LINE& line);
// Flushes the lines to the disk and renames the file into place. False with
// problem set when that fails.
bool close_report(RUN_REPORT& report, std::string& problem);
// The renaming that close_report does, from a signal handler (async-signal-
// safe): the lines written so far become FILE.
void close_report_on_interruption();

// The options that change an output's bytes, as one JSON object with its
// members in a fixed order: the output's format, the gain as a linear factor,
// the rate, the loop, the channel map given, whether the input is a raw mix.
std::string canonical_options(const OPTIONS& options, const JOB& job);
// The versions that enter an output's bytes, as one JSON object: zavenc's,
// libsndfile's, and libFLAC's for FLAC and libsoxr's with --rate.
std::string byte_versions(const OPTIONS& options, const JOB& job);

// A new name for a temporary file beside path: ".BASE.HEX" + suffix, HEX
// 16 hex digits no other writer picks. Not an output's temporary name, so
// that no output's clean-up of stale files takes it for one.
std::string temporary_beside(const std::string& path, const char* suffix);

// A time as RFC 3339 in UTC with microseconds: 2027-01-03T16:05:52.123456Z.
std::string rfc3339(WALL_TIME time);
