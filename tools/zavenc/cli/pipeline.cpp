// SPDX-License-Identifier: Zlib
#include "pipeline.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "audio_input.h"
#include "cache.h"
#include "console.h"
#include "platform.h"
#include "report.h"
#include "safe_output.h"
#include "sha256.h"

namespace {

// The report of the run, when --report asks for one.
RUN_REPORT run_report;

// The state is tested before the status, so a skipped job reads "skipped" whatever status comes
// with it.
const char* job_status_text(const JOB& job, int status) {
    if (job.state == JOB_SKIPPED)
        return "skipped";
    if (status != EXIT_DONE)
        return "failed";
    return job.cached ? "cached" : "encoded";
}

// The report's line for a job that planning settled (refused or skipped).
void report_planned_job(const JOB& job, const OPTIONS& options, const char* status_text) {
    // One instant serves as both start and finish, since nothing was run for this job.
    const WALL_TIME now = std::chrono::system_clock::now();
    // The values are positional: their order must follow the members of REPORT_LINE. Both digests
    // stay empty.
    REPORT_LINE line{{},
                     {},
                     status_text,
                     job.status.load(),
                     last_message(display_name(job.output, true), display_name(job.input, false)),
                     now,
                     now};
    write_report_line(run_report, job, options, line);
}

} // namespace

// Wraps one job's encoding with the cache and the report line. encode runs at most once: not at
// all where the cache placed the output or failed while placing it. Returns the job's exit status.
int run_recorded(JOB& job, const OPTIONS& options, int slot, const std::function<int()>& encode) {
    // Digests mean reading whole files, so without a report or a cache the job goes straight to
    // encode.
    const bool recorded = run_report.file != nullptr || !options.cache_dir.empty();
    if (!recorded)
        return encode();
    REPORT_LINE line{};
    line.started = std::chrono::system_clock::now();
    std::int64_t size = 0;
    // a pipe or device is read once, by the encoding: no digest for it
    FILE_STATUS st;
    // A digest left empty here, for whichever reason, also keeps the job away from the cache
    // below.
    if (!job.demo && job.input != "-" && path_status(job.input, st) && st.kind == FILE_REGULAR &&
        !sha256_of_file(job.input, line.input_sha256, size))
        line.input_sha256.clear(); // encode_job says why it cannot be read
    const std::string target = job.output == "-" ? std::string() : output_target(job.output);
    // A target whose status can't be had counts as a file still to be created; an existing one
    // must be a regular file.
    const bool to_file = !target.empty() && (!path_status(target, st) || st.kind == FILE_REGULAR);
    std::string key;
    // -1 means not settled yet; only the cache branch changes it before the encoding.
    int status = -1;
    // The key stays empty unless all three conditions hold, and an empty key later prevents
    // storing.
    if (!options.cache_dir.empty() && to_file && !line.input_sha256.empty()) {
        key = cache_key(line.input_sha256, options, job);
        std::string problem;
        const CACHE_RESULT found =
            place_from_cache(options.cache_dir, key, job, slot, line.output_sha256, problem);
        // A failed placing ends the job with EXIT_OUTPUT and is reported even when quiet. Any
        // other result but a hit falls through to encoding, with its problem, if there is one,
        // merely noted.
        if (found == CACHE_PLACED) {
            status = EXIT_DONE;
        } else if (found == CACHE_FAILED) {
            report(display_name(job.output, true), problem);
            status = EXIT_OUTPUT;
        } else if (!problem.empty() && !options.quiet) {
            report(options.cache_dir, problem);
        }
    }
    if (status < 0) {
        status = encode();
        // The output is hashed before the key is tested, so the report gets its digest without a
        // cache too. A failed store leaves the status as it was.
        if (status == EXIT_DONE && job.state != JOB_SKIPPED && to_file &&
            sha256_of_file(target, line.output_sha256, size) && !key.empty()) {
            std::string problem;
            if (!store_in_cache(options.cache_dir, key, job, line.output_sha256, size, problem) &&
                !options.quiet)
                report(options.cache_dir, "note: " + problem);
        }
    }
    line.status = job_status_text(job, status);
    line.exit = status;
    if (status != EXIT_DONE || job.state == JOB_SKIPPED)
        line.message = last_message(display_name(job.output, true), display_name(job.input, false));
    if (job.state == JOB_SKIPPED)
        line.output_sha256.clear();
    line.finished = std::chrono::system_clock::now();
    write_report_line(run_report, job, options, line);
    return status;
}

// Returns -1 when the run may go on, otherwise the exit status to end with.
int start_report(const std::vector<std::unique_ptr<JOB>>& jobs, const OPTIONS& options,
                 bool planned) {
    if (options.report_path.empty())
        return -1;
    // Checked before the report is opened, so a clashing name is refused with no file of the run
    // touched.
    for (const auto& job : jobs)
        if (options.report_path == job->output || options.report_path == job->input)
            return usage_error("--report " + options.report_path + ": is " +
                               (options.report_path == "-" ? "where an output goes too"
                                                           : "one of the files of the run") +
                               "; give the report a name of its own");
    std::string problem;
    if (!open_report(run_report, options.report_path, problem)) {
        report(options.report_path, problem);
        return EXIT_OUTPUT;
    }
    // Jobs that planning settled get their lines here. With planned set, ready jobs do too, as
    // nothing will be encoded.
    for (const auto& job : jobs)
        if (job->state != JOB_READY || planned)
            report_planned_job(*job, options,
                               job->state == JOB_SKIPPED   ? "skipped"
                               : job->state == JOB_REFUSED ? "failed"
                                                           : "planned");
    return -1;
}

// A failed close raises the status to at least EXIT_OUTPUT but never lowers a higher one.
int finish_report(int status) {
    std::string problem;
    if (!close_report(run_report, problem)) {
        report(run_report.path, problem);
        return std::max(status, static_cast<int>(EXIT_OUTPUT));
    }
    return status;
}

int dry_run(std::vector<std::unique_ptr<JOB>>& jobs, const OPTIONS& options) {
    // each input file is opened and its channels mapped, as the encoding
    // would begin; a pipe is left for the run to read
    for (const auto& job : jobs) {
        FILE_STATUS st;
        if (job->state != JOB_READY || job->demo || !path_status(job->input, st) ||
            st.kind != FILE_REGULAR)
            continue;
        AUDIO_INPUT input{};
        // close_input below runs after a failed open too, and 0 would be a valid descriptor.
        input.fd = -1;
        std::string problem;
        if (!open_input(job->input.c_str(), options.have_speakers ? &options.speakers : nullptr,
                        input, problem, options.mix_input)) {
            report(job->input, problem);
            // Leaving JOB_READY drops the job from the printed list and makes its report line
            // "failed"; its status counts in the maximum below.
            job->state = JOB_REFUSED;
            job->status = EXIT_INPUT;
        }
        close_input(input);
    }
    int status = EXIT_DONE;
    for (const auto& job : jobs)
        status = std::max(status, job->status.load());
    if (!options.report_path.empty()) {
        // 0 or more means the report couldn't be started, so there is none to finish.
        const int started = start_report(jobs, options, true);
        return started >= 0 ? started : finish_report(status);
    }
    for (const auto& job : jobs)
        if (job->state == JOB_READY)
            std::printf("%s\n", job->output.c_str());
    // Output to stdout may be buffered, so a write error may show only at the flush.
    return std::fflush(stdout) == 0 ? status : std::max(status, static_cast<int>(EXIT_OUTPUT));
}
