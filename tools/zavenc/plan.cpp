/*
 * Turns the parsed options into jobs in one of three shapes: the demo, many inputs into one
 * folder, or a single input and output pair. The jobs are appended first and then checked one by
 * one, which also fills in each job's format. The first problem ends the planning, so after an
 * error the list may hold jobs that were never checked. The output folder comes last, once the
 * command line itself is known to be sound.
 */
#include "plan.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "console.h"
#include "safe_output.h"

namespace {

// Only the last extension goes: "a/b.tar.gz" gives "b.tar". A dot in first place is kept, so
// ".wav" does not become an empty name.
std::string stem_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = base.rfind('.');
    if (dot != std::string::npos && dot > 0)
        base.erase(dot);
    return base;
}

// Compares device and inode, so links and different spellings of one path count as the same. False
// when either file does not exist yet.
bool same_file(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

} // namespace

int plan_jobs(const OPTIONS& options, std::vector<std::unique_ptr<JOB>>& jobs) {
    const auto& ops = options.operands;
    auto add = [&](const std::string& input, const std::string& output) {
        auto job = std::make_unique<JOB>();
        job->input = input;
        job->output = output;
        jobs.push_back(std::move(job));
    };
    if (options.demo) {
        if (ops.size() != 1 || !options.output_dir.empty() || options.have_speakers)
            return usage_error("--demo takes exactly one output file and no other input");
        if (options.rate > 0 || options.gain != 1.0)
            return usage_error("--demo is made at 48 kHz and full level: it takes no --rate or "
                               "--gain");
        add("", ops[0]);
    } else if (!options.output_dir.empty()) {
        if (ops.empty())
            return usage_error("-o DIR needs at least one input file");
        for (const std::string& in : ops)
            add(in, options.output_dir + "/" + stem_of(in) + ".wav");
    } else {
        if (ops.size() != 2)
            return usage_error(ops.size() < 2 ? "needs an input and an output file"
                                              : "more than one input: use -o DIR IN...");
        add(ops[0], ops[1]);
    }
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        JOB& job = *jobs[i];
        std::string problem;
        if (!output_format(job.output, job.format, problem))
            return usage_error(job.output + ": " + problem);
        if (!job.input.empty() && same_file(job.input, job.output))
            return usage_error(job.output + ": is the input file itself; choose another output");
        // The names are compared as well, since same_file cannot match outputs not yet created:
        // with -o out, "a/x.mp3" and "b/x.flac" both give "out/x.wav".
        for (std::size_t k = 0; k < i; ++k)
            if (jobs[k]->output == job.output || same_file(jobs[k]->output, job.output))
                return usage_error(jobs[k]->input + " and " + job.input + " would both write " +
                                   job.output);
    }
    if (!options.output_dir.empty()) {
        struct stat st;
        const bool found = stat(options.output_dir.c_str(), &st) == 0;
        if (!found || !S_ISDIR(st.st_mode)) {
            report(options.output_dir,
                   found ? "is not a folder"
                         : std::string("cannot use as output folder: ") + std::strerror(errno));
            return EXIT_OUTPUT;
        }
    }
    return -1;
}
