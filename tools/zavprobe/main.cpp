// SPDX-License-Identifier: Zlib
// zavprobe: measures what the encoder does with test signals, plots it, and
// compares it with the encoder's design figures.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "design_figures.h"
#include "encode_analysis.h"
#include "module_runner.h"
#include "platform.h"
#include "probe_measure.h"
#include "probe_plan.h"
#include "probe_report.h"
#include "program_run.h"
#include "seam_plot.h"
#include "stem_map.h"
#include "stream_encoder.h"
#include "svg_plot.h"

namespace {

// Turns a command line into measurements and written files. main hands the seam, stems and analyse
// subcommands to their own functions, which parse their arguments, read the given files and return
// the exit status. Otherwise parse fills an OPTIONS, a test stream is planned and encoded by the
// library and, when asked for, by the plug-in module too, and the output is measured, checked
// against the design figures and reported. Output goes through write_file, which collects the
// names of replaced files for note_replaced. Argument parsers return -1 to go on, while any status
// from 0 up ends the run.
const char* const USAGE =
    "Usage: zavprobe [measure] [options]\n"
    "       zavprobe check [options]\n"
    "       zavprobe seam [--loop START:END] [--frames N] [-o DIR] FILE...\n"
    "       zavprobe stems [--passive] [-o DIR] FILE\n"
    "       zavprobe analyse [--source SOURCE] [--passive] [-o DIR] ENCODED\n"
    "\n"
    "Drives the encoder's frame loop with test signals (sweeps, multitones and\n"
    "steady back-channel signals on 2^26-scale input, 16-bit output) and measures\n"
    "it as a black box.\n"
    "\n"
    "  measure   (default) write one SVG plot and one CSV table per figure and\n"
    "            report.txt: input_gain, input_phase, phase_difference, filters,\n"
    "            steering\n"
    "  check     compare the measured figures with the design figures, one line each;\n"
    "            exit status 1 if any is out of tolerance\n"
    "  seam      plot encoded loops around their wrap-around (e.g. zavenc's output\n"
    "            without and with --loop) into DIR/seam.svg and seam.csv, and print\n"
    "            each file's step across the wrap against its largest step inside\n"
    "            the loop; exit status 1 if any file's step is the larger.\n"
    "            The loop: --loop START:END, else each file's first sustain loop,\n"
    "            else the whole file; --frames N on each side (default 240)\n"
    "  stems     where each channel of a 6.1 FILE (any file zavenc encodes) lands\n"
    "            in the decode: each input channel encoded alone and decoded\n"
    "            (zavdec's active decoder, or --passive), its share of every\n"
    "            decoded output as a table (printed, and in DIR/stems.txt and\n"
    "            stems.csv) and a plot (stems.svg), and the whole mix's steering\n"
    "            direction over time (dominance.svg, .csv)\n"
    "  analyse   what an encoded file of yours holds: each side's peak, RMS and\n"
    "            samples at full scale, the balance, the correlation of left and\n"
    "            right and their phase difference (back content lies near 90\n"
    "            degrees), over time too (DIR/analysis.svg, .csv), and where its\n"
    "            content lands in zavdec's decode (dominance.svg, .csv); with\n"
    "            --source, whether it is the encoding of SOURCE frame for frame.\n"
    "            Printed and in DIR/analysis.txt; exit status 1 if it has\n"
    "            samples at full scale or differs from SOURCE's encoding\n"
    "\n"
    "Options:\n"
    "  -r, --rate HZ      sample rate the frequency axes are labelled for (default\n"
    "                     48000), a whole number of hertz from 1000 to 1000000; the\n"
    "                     encoder's responses scale with the rate\n"
    "  -o, --output DIR   directory for the files (measure: default zavprobe-out;\n"
    "                     check: written only when given)\n"
    "  --module FILE      measure the plug-in module FILE (zavostrel.flt) instead of\n"
    "                     the library, through the stand-in host (under Wine on\n"
    "                     Linux)\n"
    "  --zavhost FILE     the stand-in host zavhost.exe (default: zavhost.exe beside\n"
    "                     the module)\n"
    "  --wine COMMAND     command that runs a Windows program (default: wine on\n"
    "                     Linux, none on Windows); split at spaces\n"
    "  --                 seam, stems, analyse: the arguments after it are files\n"
    "  -h, --help         show this help\n"
    "  -V, --version      show the version\n"
    "\n"
    "Exit status: 0 success, 1 a check out of tolerance, a seam step larger than\n"
    "the loop's own, or an analysed file that clips or differs from its source's\n"
    "encoding, 2 usage or run error.\n";

// Settings of the measure and check commands, filled by parse; seam, stems and analyse keep their
// own.
struct OPTIONS {
    bool check = false;
    double rate = 48000.0;
    // After parse this is empty only for check without -o, and main then writes no files and makes
    // no directory.
    std::string output;
    // An empty module path in here means that the library's own output is measured.
    MODULE_RUN module;
};

// Returns the usage error status 2 so that a caller can report and leave in one statement. It must
// stay non-negative, because the parsers' callers take a negative value as leave to go on.
int usage_error(const std::string& message) {
    std::fprintf(stderr, "zavprobe: %s\nTry 'zavprobe --help'.\n", message.c_str());
    return 2;
}

// Returns -1 to go on, otherwise the exit status.
int parse(int argc, char** argv, OPTIONS& o) {
    // Lets one command word through, wherever it stands among the options; a second one, as in
    // "check measure", ends as an unexpected argument.
    bool command_seen = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the argument after the option and moves i onto it, so that the loop does not read
        // it again as an option. At the end of the line it returns false and leaves out and i as
        // they were.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc)
                return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "-h" || a == "--help") {
            std::fputs(USAGE, stdout);
            return 0;
        } else if (a == "-V" || a == "--version") {
            std::printf("zavprobe %s\n", ZAV_VERSION);
            return 0;
        } else if (a == "-r" || a == "--rate") {
            if (!value(v))
                return usage_error(a + " needs a sample rate");
            char* end = nullptr;
            // strtod sets errno on a range error but does not clear it on success, so an old value
            // would make a good rate look bad.
            errno = 0;
            o.rate = std::strtod(v.c_str(), &end);
            // An empty text leaves end at the start, "48k" leaves it at the k, and "inf" or "nan"
            // parse whole but are not finite. "48e3" passes as 48000.
            if (end == v.c_str() || *end != '\0' || errno != 0 || !std::isfinite(o.rate) ||
                o.rate < 1000.0 || o.rate > 1e6)
                return usage_error("sample rate '" + v + "' is not a number from 1000 to 1000000");
            // a rate is a whole number of hertz; a fraction would be a typing slip
            if (o.rate != std::floor(o.rate))
                return usage_error("sample rate '" + v + "' is not a whole number of hertz");
        } else if (a == "-o" || a == "--output") {
            if (!value(o.output) || o.output.empty())
                return usage_error(a + " needs a directory");
        } else if (a == "--module") {
            if (!value(o.module.module) || o.module.module.empty())
                return usage_error("--module needs the module file");
        } else if (a == "--zavhost") {
            if (!value(o.module.zavhost) || o.module.zavhost.empty())
                return usage_error("--zavhost needs the zavhost.exe file");
        } else if (a == "--wine") {
            if (!value(o.module.wine))
                return usage_error("--wine needs a command");
        } else if (!command_seen && (a == "check" || a == "measure")) {
            o.check = a == "check";
            command_seen = true;
        } else {
            return usage_error("unexpected argument '" + a + "'");
        }
    }
    // Tested after the loop so that the options may come in any order, with --module last as well.
    if (o.module.module.empty() && (!o.module.zavhost.empty() || !o.module.wine.empty()))
        return usage_error("--zavhost and --wine need --module");
    if (!o.module.module.empty()) {
        // For a module at plugins/zavostrel.flt this gives plugins/zavhost.exe. An explicit
        // --zavhost is kept.
        if (o.module.zavhost.empty())
            o.module.zavhost = path_name(file_path(o.module.module).parent_path() / "zavhost.exe");
        // An empty --wine argument counts as not given and gets the platform's default too.
        if (o.module.wine.empty())
            o.module.wine = DEFAULT_WINDOWS_RUNNER;
    }
    // The default directory is for measure; check keeps an empty output, which tells main to write
    // nothing.
    if (!o.check && o.output.empty())
        o.output = "zavprobe-out";
    return -1;
}

// Writes text to dir/name through a temporary file, so that a failed write
// leaves no half-written figure behind; name is added to replaced when it
// takes the place of a file that was there.
bool write_file(const std::string& dir, const std::string& name, const std::string& text,
                std::vector<std::string>& replaced) {
    const std::string path = path_name(file_path(dir) / name);
    // The temporary file lies in the same directory as its target, so the rename stays within one
    // directory and can put the finished file in place in one step.
    const std::string temp = path + ".tmp";
    std::error_code probed;
    // Has to be asked before the rename, since afterwards the name exists in any case. A failed
    // probe counts as no earlier file, and the error code overload keeps it from throwing.
    if (std::filesystem::exists(file_path(path), probed))
        replaced.push_back(name);
    std::FILE* f = open_stdio_file(temp, "wb");
    if (f == nullptr) {
        std::fprintf(stderr, "zavprobe: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose writes out what is still buffered, so a full disk may show up only here. It runs
    // after a short fwrite too, which keeps the handle from leaking and lets the temporary file be
    // removed.
    const bool closed = std::fclose(f) == 0;
    std::error_code renamed;
    if (written && closed) // over an earlier run's file too
        std::filesystem::rename(file_path(temp), file_path(path), renamed);
    if (!written || !closed || renamed) {
        // The rename reports through its own error code, the stdio calls through errno, so the
        // message is taken from whichever step failed.
        std::fprintf(stderr, "zavprobe: cannot write %s: %s\n", path.c_str(),
                     renamed ? renamed.message().c_str() : std::strerror(errno));
        std::error_code ignored;
        std::filesystem::remove(file_path(temp), ignored);
        return false;
    }
    return true;
}

// Makes missing parent directories as well, and a directory that is already there is no error, so
// repeated runs can share one.
bool make_output_directory(const std::string& dir) {
    std::error_code ec;
    std::filesystem::create_directories(file_path(dir), ec);
    if (ec) {
        std::fprintf(stderr, "zavprobe: cannot create directory %s: %s\n", dir.c_str(),
                     ec.message().c_str());
        return false;
    }
    return true;
}

// One line on standard error naming the files of an earlier run that were
// replaced, if any.
void note_replaced(const std::string& dir, const std::vector<std::string>& replaced) {
    if (replaced.empty())
        return;
    std::string list;
    for (const std::string& name : replaced)
        list += (list.empty() ? "" : ", ") + name;
    std::fprintf(stderr, "zavprobe: note: replaced in %s what was there before: %s\n", dir.c_str(),
                 list.c_str());
}

// Writes an SVG and a CSV for each figure and then report.txt. After the first failure the &&
// chain skips the remaining files, so one problem gives one message; the note on replaced files is
// printed either way.
bool write_outputs(const OPTIONS& o, const PROBE_RESULTS& results, const std::string& source,
                   const std::string& report) {
    std::vector<std::string> replaced;
    bool written = true;
    for (const FIGURE_OUTPUT& f : make_figures(results, o.rate, source))
        written = written && write_file(o.output, f.name + ".svg", render_svg(f.plot), replaced) &&
                  write_file(o.output, f.name + ".csv", f.csv, replaced);
    written = written && write_file(o.output, "report.txt", report, replaced);
    note_replaced(o.output, replaced);
    return written;
}

// zavprobe seam: returns the exit status.
int run_seam(int argc, char** argv) {
    std::string output = "zavprobe-out";
    // Frames shown on each side of the wrap; the value asked for is an upper limit, cut further
    // down to the shortest loop.
    int side = 240;
    bool have_loop = false;
    // A placeholder until --loop is read; have_loop decides whether it is passed on at all.
    LOOP_RANGE loop = frame_range(0, 0);
    std::vector<std::string> files;
    // Starts at 2, past the program name and the subcommand.
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--") { // the rest are files, whatever their names
            files.insert(files.end(), argv + i + 1, argv + argc);
            break;
        }
        std::string problem;
        if ((a == "-o" || a == "--output") && i + 1 < argc) {
            output = argv[++i];
        } else if (a == "--frames" && i + 1 < argc) {
            char* end = nullptr;
            const long n = std::strtol(argv[++i], &end, 10);
            // Text without digits gives 0 and falls below the range, "24x" stops at the x, and a
            // number too large for long is clamped to its limit and so exceeds the range.
            if (*end != '\0' || n < 1 || n > 1000000)
                return usage_error("--frames needs a number of frames from 1 to 1000000");
            side = static_cast<int>(n);
        } else if (a == "--loop" && i + 1 < argc) {
            if (!parse_loop_range(argv[++i], loop, problem))
                return usage_error(problem);
            have_loop = true;
        } else if (a == "-h" || a == "--help") {
            std::fputs(USAGE, stdout);
            return 0;
        } else if (!a.empty() && a[0] == '-') {
            // An option that lacks its value as the last argument also lands here, because the
            // branches above ask for a following argument. A file whose name begins with a dash
            // has to come after "--".
            return usage_error("unexpected argument '" + a + "'");
        } else {
            files.push_back(a);
        }
    }
    if (files.empty())
        return usage_error("seam needs at least one encoded file");
    std::vector<SEAM_TRACE> traces(files.size());
    // Every file is read before anything is written, so one that cannot be read ends the run with
    // no new output.
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::string error;
        if (!read_seam_trace(files[i], have_loop ? &loop : nullptr, traces[i], error)) {
            std::fprintf(stderr, "zavprobe: %s\n", error.c_str());
            return 2;
        }
        // Both sides of the plot must fit inside each loop, and all files share one width. With
        // the default 240 and loops of 1000 and 100 frames, side ends at 100.
        side = static_cast<int>(
            std::min<std::int64_t>(side, traces[i].loop.end - traces[i].loop.start));
    }
    std::vector<std::string> replaced;
    const bool written =
        make_output_directory(output) &&
        write_file(output, "seam.svg", render_svg(seam_plot(traces, side)), replaced) &&
        write_file(output, "seam.csv", seam_csv(traces, side), replaced);
    note_replaced(output, replaced);
    if (!written)
        return 2;
    // Found only after the files are written, so the plot is there to look at when the status is
    // 1.
    bool clicks = false;
    for (const SEAM_TRACE& t : traces) {
        const SEAM_FIGURES f = seam_figures(t);
        std::printf("%s: loop %lld:%lld, step across the wrap-around %d left, %d right; largest "
                    "step inside the loop %d left, %d right\n",
                    t.label.c_str(), static_cast<long long>(t.loop.start),
                    static_cast<long long>(t.loop.end), f.step[0], f.step[1], f.inner[0],
                    f.inner[1]);
        // Each channel is held against its own largest inner step, and an equal step passes. A
        // left step of 900 against an inner 850 fails the run even if the right channel is smooth.
        if (f.step[0] > f.inner[0] || f.step[1] > f.inner[1])
            clicks = true; // any file that clicks fails the run
    }
    std::printf("wrote seam.svg and seam.csv to %s\n", output.c_str());
    return clicks ? 1 : 0;
}

// What stems and analyse are given: the output directory, the decoding
// mode, analyse's source file and the one file each reads.
struct FILE_ARGUMENTS {
    std::string output = "zavprobe-out";
    std::string source;
    // Active decoding unless --passive is given.
    std::int32_t mode = DECODE_ACTIVE;
    std::string file;
};

// The arguments after the subcommand; --source only where with_source.
// Returns -1 to go on, otherwise the exit status.
//   needs: the message when there is not exactly one file
int parse_file_arguments(int argc, char** argv, bool with_source, const char* needs,
                         FILE_ARGUMENTS& args) {
    std::vector<std::string> files;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--") { // the rest are files, whatever their names
            files.insert(files.end(), argv + i + 1, argv + argc);
            break;
        }
        // Where with_source is false, --source is not recognised and is refused below as an
        // unexpected argument.
        const bool source = with_source && a == "--source";
        if (a == "-o" || a == "--output" || source) {
            // An empty value is refused along with a missing one, since run_analyse reads an empty
            // source as no comparison asked for.
            if (i + 1 >= argc || argv[i + 1][0] == '\0')
                return usage_error(a + (source ? " needs the source file" : " needs a directory"));
            (source ? args.source : args.output) = argv[++i];
        } else if (a == "--passive") {
            args.mode = DECODE_PASSIVE;
        } else if (a == "-h" || a == "--help") {
            std::fputs(USAGE, stdout);
            return 0;
        } else if (a.size() > 1 && a[0] == '-') {
            // A lone "-" is let through as a file name, unlike in run_seam, and it is left to the
            // code that opens the file to deal with it.
            return usage_error("unexpected argument '" + a + "'");
        } else {
            files.push_back(a);
        }
    }
    // Counted after the loop, so that --help works without a file and files after "--" are
    // included.
    if (files.size() != 1)
        return usage_error(needs);
    args.file = files[0];
    return -1;
}

// zavprobe stems: returns the exit status.
int run_stems(int argc, char** argv) {
    FILE_ARGUMENTS args;
    const int status = parse_file_arguments(argc, argv, false, "stems needs one 6.1 file", args);
    if (status >= 0)
        return status;
    const std::string& output = args.output;
    const std::int32_t mode = args.mode;
    const std::string& file = args.file;
    AUDIO_INPUT input{};
    std::string error;
    if (!open_input(file.c_str(), nullptr, input, error)) {
        std::fprintf(stderr, "zavprobe: %s: %s\n", file.c_str(), error.c_str());
        // close_input is called after a failed open too, so whatever open_input had already set up
        // in input is released.
        close_input(input);
        return 2;
    }
    // Copied out while the input is open, because dominance_plot and dominance_csv need the rate
    // after close_input.
    const double rate = input.info.samplerate;
    STEM_MAP map;
    const bool measured = measure_stem_map(input, mode, map, error);
    // Closed before the result is looked at, so that success and failure share one close.
    close_input(input);
    if (!measured) {
        std::fprintf(stderr, "zavprobe: %s: %s\n", file.c_str(), error.c_str());
        return 2;
    }
    const std::string label = path_name(file_path(file).filename());
    const std::string table = stem_table(map, label);
    // The table is printed before any file is written, so the user has it even if the output
    // directory cannot be made.
    std::fputs(table.c_str(), stdout);
    std::vector<std::string> replaced;
    const bool written =
        make_output_directory(output) && write_file(output, "stems.txt", table, replaced) &&
        write_file(output, "stems.csv", stem_csv(map), replaced) &&
        write_file(output, "stems.svg", render_svg(stem_plot(map, label)), replaced) &&
        write_file(output, "dominance.svg", render_svg(dominance_plot(map, rate, label)),
                   replaced) &&
        write_file(output, "dominance.csv", dominance_csv(map, rate), replaced);
    note_replaced(output, replaced);
    if (!written)
        return 2;
    std::printf("wrote stems (.txt, .csv, .svg) and dominance (.svg, .csv) to %s\n",
                output.c_str());
    return 0;
}

// zavprobe analyse: returns the exit status.
int run_analyse(int argc, char** argv) {
    FILE_ARGUMENTS args;
    const int status =
        parse_file_arguments(argc, argv, true, "analyse needs one encoded file", args);
    if (status >= 0)
        return status;
    const std::string& output = args.output;
    const std::string& source = args.source;
    const std::int32_t mode = args.mode;
    const std::string& file = args.file;
    ENCODE_ANALYSIS analysis;
    std::vector<std::int16_t> samples;
    std::string error;
    // Its default has compared false, which keeps differs below false when no source was given.
    SOURCE_MATCH match;
    // The order matters: analyse_encoded fills samples and analysis.rate, which match_source then
    // takes. Without --source the second call is skipped.
    if (!analyse_encoded(file, mode, analysis, samples, error) ||
        (!source.empty() && !match_source(source, samples, analysis.rate, match, error))) {
        std::fprintf(stderr, "zavprobe: %s\n", error.c_str());
        return 2;
    }
    // A null match tells the report that no comparison was asked for, as distinct from one that
    // was asked for but could not be made.
    const std::string report = analysis_report(analysis, source.empty() ? nullptr : &match, source);
    std::fputs(report.c_str(), stdout);
    std::vector<std::string> replaced;
    const bool written =
        make_output_directory(output) && write_file(output, "analysis.txt", report, replaced) &&
        write_file(output, "analysis.svg", render_svg(analysis_plot(analysis)), replaced) &&
        write_file(output, "analysis.csv", analysis_csv(analysis), replaced) &&
        write_file(output, "dominance.svg",
                   render_svg(dominance_plot(analysis.decode, analysis.rate, analysis.label)),
                   replaced) &&
        write_file(output, "dominance.csv", dominance_csv(analysis.decode, analysis.rate),
                   replaced);
    note_replaced(output, replaced);
    if (!written)
        return 2;
    std::printf("wrote analysis (.txt, .svg, .csv) and dominance (.svg, .csv) to %s\n",
                output.c_str());
    const bool clips = analysis.full_scale[0] + analysis.full_scale[1] > 0;
    // differing covers only the frames both have, so the lengths are compared as well: a source of
    // 1000 frames against a file of 990 differs even with no differing frame. A source that could
    // not be encoded at the file's rate does not count as a difference.
    const bool differs =
        match.compared && (match.differing > 0 || match.source_frames != analysis.frames);
    return clips || differs ? 1 : 0;
}

} // namespace

int main(int argc, char** system_argv) {
    // argv points into this vector, so it has to live as long as the arguments are used, here
    // until main returns.
    std::vector<char*> arguments = program_arguments(argc, system_argv);
    char** argv = arguments.data();
    // Subcommands with their own parser are recognised only as the first argument; after an
    // option, "seam" reaches parse and is refused there.
    if (argc > 1 && std::string(argv[1]) == "seam")
        return run_seam(argc, argv);
    if (argc > 1 && std::string(argv[1]) == "stems")
        return run_stems(argc, argv);
    if (argc > 1 && (std::string(argv[1]) == "analyse" || std::string(argv[1]) == "analyze"))
        return run_analyse(argc, argv);
    OPTIONS o;
    if (const int status = parse(argc, argv, o); status >= 0)
        return status;

    // Made before the encoding and measuring, so that an unusable directory is reported at once.
    if (!o.output.empty() && !make_output_directory(o.output))
        return 2;

    // The ratios of the design steering table go into the plan, so that the test stream is built
    // with the points check_figures has design values for.
    std::vector<double> checked_ratios;
    for (const DESIGN_STEERING& d : DESIGN_STEERING_GAINS)
        checked_ratios.push_back(d.ratio);
    PROBE_PLAN plan;
    build_plan(plan, checked_ratios);

    // Two samples a frame, left then right. The library encodes the stream even when a module is
    // measured, because its output is the reference for the comparison below.
    std::vector<std::int16_t> library(static_cast<std::size_t>(plan.frames) * 2);
    ENCODER_INSTANCE encoder;
    init_instance(encoder);
    encode_stream(encoder.context, plan.stream.data(), plan.frames, library.data());
    std::vector<std::int16_t> module;
    std::string source = "library";
    if (!o.module.module.empty()) {
        std::string error;
        if (!encode_with_module(o.module, plan.stream, plan.frames, module, error)) {
            std::fprintf(stderr, "zavprobe: %s\n", error.c_str());
            return 2;
        }
        source = path_name(file_path(o.module.module).filename());
    }
    // The figures are measured on the module's output when there is one, otherwise on the
    // library's.
    const std::vector<std::int16_t>& output = module.empty() ? library : module;

    PROBE_RESULTS results;
    measure(plan, output.data(), 10.0 / o.rate, results);
    std::vector<CHECK_LINE> checks = check_figures(results, o.rate);
    if (!module.empty()) {
        // Every build gives the same bytes: the module must match the library
        // frame for frame on the whole test stream.
        double differing = 0.0;
        // Steps over whole frames, so a frame that differs on both sides counts once. This relies
        // on both buffers having the same length, which encode_with_module ensures by its size
        // check.
        for (std::size_t i = 0; i < library.size(); i += 2)
            differing += (library[i] != module[i] || library[i + 1] != module[i + 1]) ? 1.0 : 0.0;
        // Joins the ordinary checks with no tolerance, so a single differing frame makes check
        // exit with status 1.
        checks.push_back({"frames where the module differs from the library", "", differing, 0.0,
                          0.0, false, false, differing == 0.0});
    }
    const std::string report = make_report(results, o.rate, source, checks);
    if (!o.output.empty() && !write_outputs(o, results, source, report))
        return 2;

    std::size_t failed = 0;
    for (const CHECK_LINE& l : checks)
        failed += l.ok ? 0 : 1;
    // Only check turns a figure out of tolerance into an exit status; measure prints the count and
    // returns 0.
    if (o.check) {
        for (const CHECK_LINE& l : checks)
            std::printf("%s\n", format_check_line(l).c_str());
        std::printf("zavprobe check (%s): %zu of %zu figures within tolerance\n", source.c_str(),
                    checks.size() - failed, checks.size());
        return failed == 0 ? 0 : 1;
    }
    const PHASE_BAND& band = results.bands[SIDE_LEFT][1];
    // Band edges are fractions of the sample rate, so 0.002 at 48000 Hz prints as 96.0 Hz. They
    // are printed only when a band was found.
    if (band.found)
        std::printf("90 +- 5 deg band at %.0f Hz: %.1f Hz to %.0f Hz\n", o.rate, band.low * o.rate,
                    band.high * o.rate);
    std::printf("%zu of %zu design figures within tolerance (see %s/report.txt)\n",
                checks.size() - failed, checks.size(), o.output.c_str());
    std::printf("wrote input_gain, input_phase, phase_difference, filters, steering (.svg, .csv) "
                "to %s\n",
                o.output.c_str());
    return 0;
}
