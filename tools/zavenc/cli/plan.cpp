// SPDX-License-Identifier: Zlib
#include "plan.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>
#include <tuple>
#include <utility>

#include "console.h"
#include "output_name.h"
#include "platform.h"
#include "safe_output.h"

namespace {

std::string base_of(const std::string& path) {
    const std::size_t slash = path.find_last_of(PATH_SEPARATORS);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string stem_of(const std::string& path) {
    std::string base = base_of(path);
    const std::size_t dot = base.rfind('.');
    if (dot != std::string::npos && dot > 0)
        base.erase(dot);
    return base;
}

// The extension stem_of leaves out, without its dot.
std::string extension_of(const std::string& path) {
    const std::string base = base_of(path);
    const std::size_t dot = base.rfind('.');
    return dot != std::string::npos && dot > 0 ? base.substr(dot + 1) : std::string();
}

// An input's folder as written, made absolute against the current folder and
// without "." and ".." (by the names alone: links are not followed).
std::filesystem::path absolute_folder(const std::string& path) {
    std::filesystem::path p = std::filesystem::absolute(file_path(path)).lexically_normal();
    if (!p.has_filename()) // "a/b/" normalized keeps its last slash
        p = p.parent_path();
    return p.parent_path();
}

// The folder that every one of folders lies in (the longest common run of
// leading names).
std::filesystem::path common_folder(const std::vector<std::filesystem::path>& folders) {
    std::filesystem::path common = folders.front();
    for (const std::filesystem::path& folder : folders) {
        std::filesystem::path shared;
        auto a = common.begin();
        auto b = folder.begin();
        for (; a != common.end() && b != folder.end() && *a == *b; ++a, ++b)
            shared /= *a;
        common = shared;
    }
    return common;
}

// The folders under -o DIR that --mirror gives each input: its folder
// relative to base (--base, else the folder all inputs share), "" for base
// itself. Returns false with problem set for an input outside base.
bool mirrored_folders(const std::vector<std::string>& inputs, const std::string& base_option,
                      std::vector<std::string>& folders, std::string& problem) {
    std::vector<std::filesystem::path> absolute;
    for (const std::string& in : inputs)
        absolute.push_back(absolute_folder(in));
    std::filesystem::path base;
    if (!base_option.empty()) {
        base = std::filesystem::absolute(file_path(base_option)).lexically_normal();
        if (!base.has_filename())
            base = base.parent_path();
    } else {
        base = common_folder(absolute);
    }
    folders.clear();
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const std::filesystem::path relative = absolute[i].lexically_relative(base);
        if (relative.empty() || *relative.begin() == "..") {
            problem = inputs[i] + " is not in the --base folder " + base_option;
            return false;
        }
        folders.push_back(relative == "." ? std::string()
                                          : path_in_folder(path_name(relative), std::string()));
    }
    return true;
}

struct FILE_ID {
    bool exists;
    std::uint64_t device;
    std::uint64_t inode;
};

FILE_ID id_of(const std::string& path) {
    FILE_STATUS st;
    if (!path_status(path, st))
        return {false, 0, 0};
    return {true, st.device, st.index};
}

// The identity of a job's input: standard input ("-") by the file it was
// redirected from, when it is one.
FILE_ID input_id(const std::string& input) {
    if (input != "-")
        return id_of(input);
    FILE_STATUS st;
    return fd_status(STANDARD_INPUT, st) && st.kind == FILE_REGULAR
               ? FILE_ID{true, st.device, st.index}
               : FILE_ID{false, 0, 0};
}

bool same_id(const FILE_ID& a, const FILE_ID& b) {
    return a.exists && b.exists && a.device == b.device && a.inode == b.inode;
}

// What tells files apart in an index: an existing file by its device and
// inode, whatever its name; one that does not exist (yet) by its name.
using FILE_KEY = std::tuple<bool, std::uint64_t, std::uint64_t, std::string>;

FILE_KEY key_of(const FILE_ID& id, const std::string& name) {
    return id.exists ? FILE_KEY{true, id.device, id.inode, std::string()}
                     : FILE_KEY{false, 0, 0, name};
}

void refuse(JOB& job, int status, const std::string& problem) {
    report(display_name(job.output, true), problem);
    job.state = JOB_REFUSED;
    job.status = status;
}

// Checks one job's output on its own: its folder, and what is there now.
//   inputs: in, every input's identity; no output may be one of them
// Returns false for a usage error (reported).
bool check_output(JOB& job, const OPTIONS& options, const std::set<FILE_KEY>& inputs) {
    // standard output redirected into a file (>, >>, 1<>) is that file
    FILE_STATUS out;
    const FILE_ID id = job.output != "-" ? id_of(job.output)
                       : fd_status(STANDARD_OUTPUT, out) && out.kind == FILE_REGULAR
                           ? FILE_ID{true, out.device, out.index}
                           : FILE_ID{false, 0, 0};
    if (id.exists && inputs.count(key_of(id, std::string())) != 0) {
        const std::string problem =
            "is " +
            (same_id(id, input_id(job.input)) ? std::string("the input file itself")
                                              : std::string("one of the inputs")) +
            "; choose another output (no input is ever written, even with -f)";
        // one IN OUT pair: the command line is wrong; in a batch only this
        // file's output is, and the other files go on
        if (options.output_dir.empty()) {
            usage_error(display_name(job.output, true) + ": " + problem);
            return false;
        }
        refuse(job, EXIT_OUTPUT, problem);
        return true;
    }
    if (job.input == "-" && !job.demo && is_terminal(STANDARD_INPUT)) {
        report(display_name(job.input, false),
               "is a terminal, not audio; pipe a file in (cat IN.wav | zavenc - OUT) or name "
               "the input file");
        job.state = JOB_REFUSED;
        job.status = EXIT_INPUT;
        return true;
    }
    if (job.output == "-") {
        if (is_terminal(STANDARD_OUTPUT))
            refuse(job, EXIT_OUTPUT,
                   "is a terminal, where the encoding would be shown as bytes; redirect it "
                   "(> OUT.wav) or pipe it on (| ...), or name an output file");
        return true;
    }
    // a symbolic link is written through, to the file at its end
    const std::string target = output_target(job.output);
    FILE_STATUS st;
    std::string problem;
    if (path_status(target, st)) {
        if (st.kind == FILE_FOLDER) {
            refuse(job, EXIT_OUTPUT,
                   options.output_dir.empty()
                       ? "is a folder; to write into a folder use -o DIR"
                       : "is a folder, in the place of this output; move it, or name the "
                         "outputs otherwise (--name)");
        } else if (st.kind == FILE_REGULAR) {
            if (options.skip_existing) {
                if (!options.quiet)
                    report(job.output, "note: exists; skipped (-n)");
                job.state = JOB_SKIPPED;
            } else if (!options.force) {
                refuse(job, EXIT_OUTPUT,
                       "exists; -f (--force) replaces it, -n (--skip-existing) skips it");
            } else if (!may_replace(target, problem)) {
                refuse(job, EXIT_OUTPUT, problem);
            }
        }
        return true; // a device or pipe is written directly
    }
    if (errno != ENOENT) {
        refuse(job, EXIT_OUTPUT, std::string("cannot use as output: ") + std::strerror(errno));
        return true;
    }
    const std::string folder = folder_of(target);
    if (!path_status(folder, st) && options.dry_run && errno == ENOENT &&
        !options.output_dir.empty())
        return true; // a folder under -o DIR that the run would make
    if (!path_status(folder, st))
        refuse(job, EXIT_OUTPUT,
               "cannot write into folder " + folder + ": " + std::strerror(errno));
    else if (st.kind != FILE_FOLDER)
        refuse(job, EXIT_OUTPUT, "cannot write into " + folder + ": " + std::strerror(ENOTDIR));
    else if (!folder_writable(folder))
        refuse(job, EXIT_OUTPUT,
               "cannot write into folder " + folder + ": " + std::strerror(errno));
    return true;
}

// Drops the jobs whose input another job before it reads already under the
// same file name (a file named twice, as a.wav ./a.wav, by overlapping globs
// or through a link to its folder), with a note. A second name of the file
// keeps an output of its own.
void drop_repeated_inputs(std::vector<std::unique_ptr<JOB>>& jobs, bool quiet) {
    // the first job of each file under each name, by both
    std::map<std::pair<std::string, FILE_KEY>, const JOB*> first;
    std::vector<std::unique_ptr<JOB>> kept;
    for (auto& job : jobs) {
        const auto found = first.emplace(
            std::make_pair(base_of(job->input), key_of(id_of(job->input), job->input)), job.get());
        if (found.second)
            kept.push_back(std::move(job));
        else if (!quiet)
            report(job->input,
                   "note: named again (as " + found.first->second->input + "); encoded once");
    }
    jobs = std::move(kept);
}

// Whether --mirror would give two inputs' outputs folders of their own.
bool mirror_separates(const std::string& a, const std::string& b) {
    return absolute_folder(a) != absolute_folder(b);
}

// What a collision's message offers to keep the outputs apart: --mirror
// where the inputs' folders differ and it is not given, else a --name pattern
// with the field that tells the inputs apart.
std::string collision_fix(const std::vector<JOB*>& group, const OPTIONS& options,
                          const std::string& output_dir) {
    if (output_dir.empty())
        return std::string();
    const std::string type = options.type.empty() ? "wav" : options.type;
    bool folders_differ = false;
    bool extensions_differ = false;
    for (const JOB* job : group) {
        folders_differ = folders_differ || mirror_separates(group[0]->input, job->input);
        extensions_differ =
            extensions_differ || extension_of(group[0]->input) != extension_of(job->input);
    }
    if (folders_differ && !options.mirror && options.name_pattern.empty())
        return "; --mirror keeps their folders apart under " + output_dir;
    if (extensions_differ)
        return "; " + name_option_text("{stem}.{ext}." + type) + " gives each its own name";
    if (folders_differ)
        return "; " + name_option_text("{parent}-{stem}." + type) + " gives each its own name";
    return std::string();
}

// Refuses every job of each group that would write one output (the same name,
// or the same existing file under two names), with one message for the group
// naming its inputs and what keeps them apart, in the order of the group's
// first job.
void refuse_shared_outputs(std::vector<std::unique_ptr<JOB>>& jobs, const OPTIONS& options,
                           const std::string& output_dir) {
    std::map<FILE_KEY, std::size_t> group_of; // each output's group
    std::vector<std::vector<JOB*>> groups;
    for (const auto& job : jobs) {
        if (job->output == "-" || job->state != JOB_READY)
            continue; // standard output is no file the jobs share
        const auto found = group_of.emplace(key_of(id_of(job->output), job->output), groups.size());
        if (found.second)
            groups.emplace_back();
        groups[found.first->second].push_back(job.get());
    }
    for (const std::vector<JOB*>& group : groups) {
        if (group.size() < 2)
            continue;
        std::string inputs;
        for (std::size_t k = 0; k < group.size(); ++k)
            inputs += (k == 0 ? "" : k + 1 == group.size() ? " and " : ", ") + group[k]->input;
        report(display_name(group[0]->output, true),
               inputs + " would " + (group.size() == 2 ? "both" : "all") + " write it" +
                   collision_fix(group, options, output_dir));
        for (JOB* job : group) {
            job->state = JOB_REFUSED;
            job->status = EXIT_OUTPUT;
        }
    }
}

// The folders this run made, each before those inside it.
std::vector<std::filesystem::path> made_folders;

// Creates path's folder and those above it where missing, each recorded in
// made_folders; returns false with problem set when one cannot be made.
bool make_folders(const std::string& folder, std::string& problem) {
    std::vector<std::filesystem::path> missing;
    std::error_code error;
    for (std::filesystem::path p = file_path(folder); !p.empty();) {
        if (std::filesystem::exists(p, error) || error)
            break;
        missing.push_back(p);
        const std::filesystem::path up = p.parent_path();
        if (up == p)
            break;
        p = up;
    }
    std::filesystem::create_directories(file_path(folder), error);
    if (error)
        problem = error.message();
    // the outermost first
    for (auto p = missing.rbegin(); p != missing.rend(); ++p)
        if (std::filesystem::is_directory(*p, error))
            made_folders.push_back(*p);
    return !error;
}

// A job of input into output.
void add_job(std::vector<std::unique_ptr<JOB>>& jobs, const OPTIONS& options,
             const std::string& input, const std::string& output) {
    auto job = std::make_unique<JOB>();
    job->input = input;
    job->output = output;
    job->replace = options.force;
    jobs.push_back(std::move(job));
}

// On Windows, whether the output's name below DIR has a part Windows takes
// for a device (out\con.wav would be written to the console), refused by
// calling refuse(i, why); elsewhere such a name is a file like any other.
template <class REFUSE>
bool windows_name_refused(const std::string& below, const std::string& output_dir,
                          const REFUSE& refuse, std::size_t i) {
#ifdef _WIN32
    const std::string device = windows_device_part(below);
    if (device.empty())
        return false;
    std::string upper = device.substr(0, device.find('.'));
    while (!upper.empty() && upper.back() == ' ')
        upper.pop_back();
    for (char& c : upper)
        c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    std::string shown = path_in_folder(output_dir, below);
    std::replace(shown.begin(), shown.end(), '/', '\\');
    refuse(i, "its output " + shown + " would be the device " + upper +
                  ", whose name Windows keeps in every folder and with any extension; --name "
                  "can name it otherwise");
    return true;
#else
    (void)below;
    (void)output_dir;
    (void)refuse;
    (void)i;
    return false;
#endif
}

// One input's job below -o DIR: its output NAME.EXT in its --mirror folder,
// or named by --name's pattern (a job refused, and reported, where the
// pattern gives this input no name or, on Windows, a device's).
void add_folder_job(const OPTIONS& options, const std::string& output_dir, std::size_t i,
                    const std::string& folder, const std::string& relative, bool uses_dir,
                    std::vector<std::unique_ptr<JOB>>& jobs) {
    const std::string& in = options.operands[i];
    // a file refused alone, the others encoded
    const auto refuse = [&](std::size_t, const std::string& why) {
        add_job(jobs, options, in, std::string());
        report(in, why);
        jobs.back()->state = JOB_REFUSED;
        jobs.back()->status = EXIT_OUTPUT;
    };
    const std::string extension = options.type.empty() ? "wav" : options.type;
    if (options.name_pattern.empty()) {
        const std::string below = folder + stem_of(in) + "." + extension;
        if (!windows_name_refused(below, output_dir, refuse, i))
            add_job(jobs, options, in, path_in_folder(output_dir, below));
        return;
    }
    // {dir} without the separator that ends --mirror's folder
    std::string dir = relative;
    if (!dir.empty())
        dir.pop_back();
    NAME_FIELDS fields{stem_of(in), extension_of(in), path_name(absolute_folder(in).filename()),
                       dir, extension};
    std::string name, problem;
    if (!expand_name_pattern(options.name_pattern, fields, name, problem)) {
        refuse(i, problem);
        return;
    }
    if (windows_name_refused((uses_dir ? std::string() : folder) + name, output_dir, refuse, i))
        return;
    // the parts joined as the system writes paths, below --mirror's
    // folder unless {dir} places the output there already
    std::string output = output_dir;
    if (!uses_dir && !folder.empty()) {
        output = path_in_folder(output_dir, folder);
        output.pop_back(); // folder ends in a separator
    }
    for (std::size_t start = 0; start <= name.size();) {
        const std::size_t slash = std::min(name.find('/', start), name.size());
        output = path_in_folder(output, name.substr(start, slash - start));
        start = slash + 1;
    }
    add_job(jobs, options, in, output);
}

// -o DIR: a job for each input, its output DIR/NAME.wav (under --mirror in
// the input's folder below DIR), DIR made where missing. Returns -1, or the
// exit status of a usage or output problem (reported).
int plan_folder_jobs(const OPTIONS& options, const std::string& given_dir,
                     std::vector<std::unique_ptr<JOB>>& jobs) {
    const auto& ops = options.operands;
    // a name ending in / is a folder; the outputs' names get one / after it
    std::string output_dir = given_dir;
    const bool marked_folder = output_dir.back() == '/' || output_dir.back() == '\\';
    while (output_dir.size() > 1 && (output_dir.back() == '/' || output_dir.back() == '\\'))
        output_dir.pop_back();
    if (ops.empty())
        return usage_error("-o DIR needs at least one input file");
    FILE_STATUS st;
    const bool found = path_status(output_dir, st);
    int format = 0;
    std::string ignored;
    if (!found && output_format(output_dir, "", format, ignored))
        return usage_error("-o " + output_dir + ": with several inputs -o names the " +
                           "folder that receives DIR/NAME.wav for each; it is no folder");
    // a new name with an extension that names no container (-o x.xyz) is
    // likelier a mistyped file than a folder: made only when it ends in /
    const std::string last = base_of(output_dir);
    const std::size_t dot = last.rfind('.');
    if (!found && !marked_folder && dot != std::string::npos && dot > 0 && dot + 1 < last.size() &&
        last.size() - dot - 1 <= 5 &&
        std::all_of(last.begin() + static_cast<std::ptrdiff_t>(dot) + 1, last.end(),
                    [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }))
        return usage_error("-o " + output_dir + ": no such folder, and ." + last.substr(dot + 1) +
                           " names no container zavenc writes; for an output file give a "
                           "container's extension (.wav, .flac, ...), for a new folder end "
                           "the name with / (-o " +
                           output_dir + "/)");
    if (found && st.kind != FILE_FOLDER) {
        report(output_dir, "is not a folder; -o names the folder that receives "
                           "DIR/NAME.wav for each input");
        return EXIT_OUTPUT;
    }
    for (const std::string& in : ops)
        if (in == "-")
            return usage_error("-o DIR names each output after its input; standard input "
                               "has no name: give it as IN OUT");
    std::vector<std::string> folders(ops.size());
    std::string problem;
    if (options.mirror && !mirrored_folders(ops, options.base, folders, problem))
        return usage_error(problem);
    std::string made;
    if (!found && !options.dry_run && !make_folders(output_dir, made)) {
        report(output_dir, "cannot create the output folder: " + made);
        return EXIT_OUTPUT;
    }
    std::vector<std::string> relative(ops.size()); // {dir}: as --mirror places them
    const bool uses_dir = pattern_uses(options.name_pattern, "dir");
    if (uses_dir && !mirrored_folders(ops, options.base, relative, problem))
        return usage_error(problem);
    for (std::size_t i = 0; i < ops.size(); ++i)
        add_folder_job(options, output_dir, i, folders[i], relative[i], uses_dir, jobs);
    drop_repeated_inputs(jobs, options.quiet);
    return -1;
}

// Each job's output format, then what keeps an output from being written:
// another job's, an input, its folder, what is there now (refused jobs are
// reported and left out). Returns -1, or the exit status of a usage error.
int check_planned_outputs(const OPTIONS& options, const std::string& output_dir,
                          std::vector<std::unique_ptr<JOB>>& jobs) {
    for (const auto& job : jobs) {
        std::string problem;
        FILE_STATUS st;
        if (job->state != JOB_READY)
            continue; // a --name that fails for this input alone
        if (path_status(job->output, st) && st.kind == FILE_FOLDER)
            continue; // refused below, as a folder
        if (!output_format(job->output, options.type, job->format, problem))
            return usage_error(display_name(job->output, true) + ": " + problem);
        if (job->demo_source) {
            // a WAV file whose channel mask names the seven channels
            if ((job->format & SF_FORMAT_TYPEMASK) != SF_FORMAT_WAV)
                return usage_error(job->output + ": --demo-source writes a WAV file; give OUT "
                                                 "a .wav name");
            job->format = SF_FORMAT_WAVEX | SF_FORMAT_PCM_16;
        }
    }
    std::set<FILE_KEY> inputs; // the existing inputs, which no output may be
    for (const auto& job : jobs)
        if (!job->demo) {
            const FILE_ID id = input_id(job->input);
            if (id.exists)
                inputs.insert(key_of(id, std::string()));
        }
    // Two jobs for one output: neither is encoded.
    refuse_shared_outputs(jobs, options, output_dir);
    // every task sees the whole list until here, so that they agree on it
    if (options.shard_count > 0)
        keep_shard(jobs, options.shard_index, options.shard_count);
    for (const auto& job : jobs) {
        if (job->state != JOB_READY)
            continue;
        std::string problem;
        // --mirror's folders, and those a --name pattern makes
        if ((options.mirror || !options.name_pattern.empty()) && !options.dry_run &&
            !make_folders(folder_of(job->output), problem)) {
            refuse(*job, EXIT_OUTPUT, "cannot make its folder: " + problem);
            continue;
        }
        if (!check_output(*job, options, inputs))
            return EXIT_USAGE;
    }
    return -1;
}

} // namespace

void remove_empty_made_folders() {
    // the innermost first, so that a folder emptied of folders goes too;
    // remove takes only an empty folder
    for (auto p = made_folders.rbegin(); p != made_folders.rend(); ++p) {
        std::error_code ignored;
        std::filesystem::remove(*p, ignored);
    }
    made_folders.clear();
}

std::string display_name(const std::string& name, bool is_output) {
    if (name == "-")
        return is_output ? "standard output" : "standard input";
    return name;
}

void keep_shard(std::vector<std::unique_ptr<JOB>>& jobs, int index, int count) {
    std::vector<const JOB*> sorted;
    for (const auto& job : jobs)
        sorted.push_back(job.get());
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const JOB* a, const JOB* b) { return a->input < b->input; });
    std::set<const JOB*> mine;
    for (std::size_t i = 0; i < sorted.size(); ++i)
        if (static_cast<int>(i % static_cast<std::size_t>(count)) == index - 1)
            mine.insert(sorted[i]);
    std::vector<std::unique_ptr<JOB>> kept;
    for (auto& job : jobs)
        if (mine.count(job.get()) != 0)
            kept.push_back(std::move(job));
    jobs = std::move(kept);
}

int plan_jobs(const OPTIONS& options, std::vector<std::unique_ptr<JOB>>& jobs) {
    const auto& ops = options.operands;
    for (const std::string& op : ops)
        if (op.empty())
            return usage_error("an empty file name (an unset shell variable?)");
    const auto add = [&](const std::string& input, const std::string& output) {
        add_job(jobs, options, input, output);
    };
    if (options.info) { // every operand is an input, and nothing is written
        if (ops.empty() || options.demo || options.demo_source)
            return usage_error("--info needs the input files to describe");
        for (const std::string& in : ops)
            add(in, "");
        return -1;
    }
    // -o FILE with one input, as flac and ffmpeg take it: a name that is no
    // folder and names a container by its own extension (with -t and no
    // extension, -o names a folder).
    std::string output_dir = options.output_dir;
    const bool demo = options.demo || options.demo_source;
    if (!output_dir.empty() && ops.size() == 1 && !options.mirror && !demo &&
        options.name_pattern.empty()) {
        FILE_STATUS st;
        int format = 0;
        std::string ignored;
        if ((!path_status(output_dir, st) || st.kind != FILE_FOLDER) &&
            (output_dir == "-" || output_format(output_dir, "", format, ignored))) {
            add(ops[0], output_dir);
            output_dir.clear();
        }
    }
    if (!options.name_pattern.empty() && (output_dir.empty() || demo))
        return usage_error("--name names the outputs below -o DIR; give -o DIR and the inputs");
    if (!jobs.empty()) {
        // settled above
    } else if (demo) {
        const std::string name = options.demo_source ? "--demo-source" : "--demo";
        if (options.demo && options.demo_source)
            return usage_error("--demo and --demo-source exclude each other: one output each");
        if (ops.size() != 1 || !output_dir.empty() || options.have_speakers)
            return usage_error(name + " takes exactly one output file and no other input");
        if (options.rate > 0 || options.gain != 1.0 || (options.demo_source && options.loop))
            return usage_error(name +
                               " is made at 48 kHz and full level: it takes no --rate or "
                               "--gain" +
                               (options.demo_source ? " or --loop" : ""));
        if (options.demo_source && ops[0] == "-")
            return usage_error("--demo-source writes a file, not a pipe: give OUT a name");
        add("", ops[0]);
        jobs[0]->demo = true;
        jobs[0]->demo_source = options.demo_source;
    } else if (!output_dir.empty()) {
        const int planned = plan_folder_jobs(options, output_dir, jobs);
        if (planned >= 0)
            return planned;
    } else {
        if (ops.size() != 2)
            return usage_error(ops.size() < 2 ? "needs an input and an output file"
                                              : "more than one input: use -o DIR IN...");
        add(ops[0], ops[1]);
    }
    if (options.mirror && output_dir.empty())
        return usage_error("--mirror places outputs under -o DIR; give -o DIR");
    return check_planned_outputs(options, output_dir, jobs);
}
