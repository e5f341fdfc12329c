// SPDX-License-Identifier: Zlib
// What a run does around each encoding for build systems and farms: the
// input's and output's digests and the line of --report (report.h), the
// look-up and the store of --cache (cache.h), and --dry-run.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "options.h"
#include "plan.h"

// One job as --cache and --report see it: the input's digest, a look in the
// cache, else encode() (and then the cache's new entry), the output's digest
// and the report's line. Without either option, encode() alone. Returns the
// job's exit status.
//   slot: in, the worker's cleanup slot
int run_recorded(JOB& job, const OPTIONS& options, int slot, const std::function<int()>& encode);

// Starts --report, if asked for: the lines of the jobs that planning settled
// (refused or skipped; with planned, every job) come first. Returns -1, or
// the exit status when the report cannot be made or is named as one of the
// run's files (a usage error).
int start_report(const std::vector<std::unique_ptr<JOB>>& jobs, const OPTIONS& options,
                 bool planned);
// Puts the report in place; returns the run's exit status with it.
int finish_report(int status);

// --dry-run: each input file opened and mapped as the encoding would begin
// (one that cannot be is refused as the run would refuse it), then every
// output the run would write, one a line, or with --report the report's
// lines saying planned. Writes nothing. Returns the exit status.
int dry_run(std::vector<std::unique_ptr<JOB>>& jobs, const OPTIONS& options);
