// SPDX-License-Identifier: Zlib
#include "options.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>

#include "console.h"

namespace {

const char USAGE[] = "Usage: zavenc [OPTIONS] IN OUT\n"
                     "       zavenc [OPTIONS] -o DIR IN...\n"
                     "       zavenc --info [--json] [--channels LIST] IN...\n"
                     "       zavenc --demo OUT\n"
                     "       zavenc --demo-source OUT.wav\n";

const char HELP[] =
    "\n"
    "Encodes a 6.1 mix, or any smaller layout, into matrix-encoded 16-bit stereo,\n"
    "exactly as the zavostrel plug-in does for the same mix. IN or OUT may be -\n"
    "for standard input or output.\n"
    "\n"
    "Options:\n"
    "  -o, --output-dir DIR  write each IN to DIR/NAME.wav, encoding several files\n"
    "                   at once; DIR is created when missing (with one IN, a name\n"
    "                   with a container's extension, -o x.flac, names the output)\n"
    "  -t, --type TYPE  the output container (wav, flac, aiff, caf, w64, rf64, raw,\n"
    "                   ...) whatever OUT's extension; with -o DIR, DIR/NAME.TYPE;\n"
    "                   -t mix: the inputs are the host's raw 2^26-scale mixes\n"
    "                   (a file with a WAV, FLAC, Ogg, ... header is refused)\n"
    "  -f, --force      replace existing outputs\n"
    "  -n, --skip-existing  leave existing outputs and skip their inputs\n"
    "  --mirror         with -o DIR, keep the INs' folders under DIR, below the\n"
    "                   folder they all share (in/a/x.wav and in/b/x.wav to\n"
    "                   DIR/a/x.wav and DIR/b/x.wav); folders are created as needed\n"
    "  --base FOLDER    --mirror below FOLDER instead (every IN must lie in it)\n"
    "  -j, --jobs N     encode up to N files at once (default: as many as the cores\n"
    "                   it may run on)\n"
    "  --channels LIST  the speaker of each input channel, comma-separated, in place\n"
    "                   of the file's channel map: FL FR FC LFE BL BR BC, SL SR (they\n"
    "                   feed the back pair), - to leave a channel out; or a layout\n"
    "                   as ffmpeg names it, in ffmpeg's order: mono stereo 2.1 3.0\n"
    "                   3.0(back) 4.0 quad quad(side) 3.1 5.0 5.0(side) 4.1 5.1\n"
    "                   5.1(side) 6.0 hexagonal 6.1 (FL FR FC LFE BC SL SR)\n"
    "                   6.1(back) (FL FR FC LFE BL BR BC) 7.0 7.1 ...; or 5.0(film)\n"
    "                   5.1(film) (L C R Ls Rs LFE) 5.1(aac) (C L R Ls Rs LFE).\n"
    "                   --info prints these names, and a list where none fits\n"
    "  --info           for each IN, the layout, which channel feeds which encoder\n"
    "                   input, the rate, the length and any warning; writes nothing\n"
    "  --json           with --info (which it implies), the same as one JSON document\n"
    "  --loop[=START:END]  encode a looping asset in the steady state of its loop:\n"
    "                   the file's first sustain loop (its smpl or INST chunk), else\n"
    "                   the whole file, or START to END (END one past its last\n"
    "                   frame), each in frames (48000), seconds (1.5 or 1.5s) or\n"
    "                   minutes and seconds (1:02.5); the range may also follow as\n"
    "                   the next argument when that starts with a digit or a point\n"
    "                   or holds a colon, and names no file (--loop 0:4800)\n"
    "  --rate HZ        resample to the game's mix rate (libsoxr, very high quality)\n"
    "                   and encode and write at that rate\n"
    "  --gain DB        multiply every input sample by DB decibels before encoding\n"
    "  -q, --quiet      no progress bar (drawn only when stderr is a terminal), no\n"
    "                   notes, no clip warnings, no skipped-file lines and no summary\n"
    "  -v, --verbose    name the metadata an output's container cannot hold\n"
    "  --demo[=OUT]     write the encoding of a built-in 6.1 example (12 s, 48 kHz)\n"
    "                   to OUT (--demo OUT or --demo=OUT)\n"
    "  --demo-source[=OUT]  write that example's 6.1 source, not encoded, as a\n"
    "                   16-bit seven-channel WAV file with its channel mask;\n"
    "                   zavenc OUT DEMO.wav gives the bytes --demo DEMO.wav gives\n"
    "  -h, --help       show this text\n"
    "  -V, --version    show the version\n"
    "\n"
    "Spellings: a value follows its option as the next argument or attached to it\n"
    "(-o DIR, -oDIR, --output-dir DIR, --output-dir=DIR); short options bundle\n"
    "(-qfj2 is -q -f -j 2); a long option may be shortened to any prefix that\n"
    "names no other (--skip for --skip-existing); options and files may come in any\n"
    "order; -- ends the options, so that a file named -x is given as -- -x. An\n"
    "optional value is attached: --loop=START:END, --demo=OUT,\n"
    "--demo-source=OUT.\n"
    "\n"
    "Input: any file libsndfile reads (WAV and WAVE_FORMAT_EXTENSIBLE, W64, RF64,\n"
    "AIFF, CAF, FLAC, Ogg Vorbis, Opus, ...), at any sample rate, integer or\n"
    "floating point (which clips at full scale). Channels follow the file's channel\n"
    "map (the WAV, RF64 or W64 channel mask, FLAC's channel-mask comment, the AIFF\n"
    "or CAF layout chunk); a layout stated without an order is refused with a\n"
    "--channels list to try. Without a map, the container's own order for the\n"
    "channel count: WAV 1 FC, 2 FL FR, 3 FL FR FC, 4 FL FR BL BR, 5 FL FR FC BL BR,\n"
    "6 FL FR FC LFE BL BR, 7 FL FR FC LFE BL BR BC; FLAC the same but 7 FL FR FC LFE\n"
    "BC SL SR; Vorbis and Opus 3 FL FC FR, 5 FL FC FR BL BR, 6 FL FC FR BL BR LFE,\n"
    "7 FL FC FR SL SR BC LFE; other containers 1, 2 and 7 as WAV. Other counts need\n"
    "--channels. Side channels feed the back pair; inputs that no channel feeds are\n"
    "silent. A layout with both back and side pairs (7.1) is refused: choose its\n"
    "channels with --channels, e.g. FL,FR,FC,LFE,BL,BR,-,-.\n"
    "\n"
    "Output: 16-bit PCM stereo at the input's sample rate, in the container that\n"
    "-t or OUT's extension names (.wav, .flac, .aiff, .caf, .w64, .rf64, .raw, ...);\n"
    "an unknown extension is refused. WAV into a pipe carries the length when the\n"
    "input's is known, else 0xFFFFFFFF (read as \"to the end\" by ffmpeg and sox);\n"
    "FLAC, AU and raw go into a pipe too, AIFF, CAF, W64 and RF64 do not.\n"
    "An existing OUT is refused unless -f replaces it or -n skips it; no input is\n"
    "ever written, even with -f. OUT is written to a temporary file beside it and\n"
    "renamed into place when complete; on any failure or interruption OUT is left\n"
    "as it was, and a temporary file that a killed run left is removed by the next\n"
    "run for the same OUT. Every output problem is reported before encoding starts.\n"
    "\n"
    "Metadata: WAV, RF64 and W64 outputs keep the loops (smpl, each with its cue\n"
    "id), the cue points with their labels, notes and region texts (LIST adtl),\n"
    "the broadcast extension (bext) and every INFO tag; the software tag and a\n"
    "coding-history line name zavenc (not into a pipe: there libsndfile's header\n"
    "alone). AIFF keeps the markers that no loop uses, with their names, and the\n"
    "name, author and comment; FLAC the tags; -v names what a container drops.\n"
    "\n"
    "Sample rate: the encoder's filters are fixed, so every filter frequency scales\n"
    "with the sample rate: the 80 Hz corner of the high-pass and LFE low-pass at\n"
    "44.1 kHz is 87 Hz at 48 kHz (0.0018 of the rate). Above 48 kHz zavenc says so;\n"
    "--rate encodes at the rate the game mixes at.\n"
    "\n"
    "Levels: a sample beyond full scale (float input above 1.0, or after --gain)\n"
    "clips; zavenc counts them and names the count for each file.\n"
    "\n"
    "Exit status: 0 done, 1 usage error (nothing is encoded: a bad option, an\n"
    "unknown extension, a container that cannot go into a pipe, an OUT that is an\n"
    "input), 2 input problem (unreadable, truncated, unmappable), 3 output problem\n"
    "(exists, folder missing or not writable, disk full); with several files, the\n"
    "highest of theirs (the other files are still encoded), and unless -q a\n"
    "summary line.\n";

bool parse_count(const char* text, int& value) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < 1 || v > 1024)
        return false;
    value = static_cast<int>(v);
    return true;
}

bool parse_number(const std::string& text, double low, double high, double& value) {
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0' || errno != 0 || !(v >= low && v <= high))
        return false;
    value = v;
    return true;
}

// Every option, in the form getopt_long reads: a long name, the short letter
// where there is one (else an identifier above any letter) and whether it
// takes a value. The problem text is the usage error for a missing or bad
// value.
enum LONG_ONLY : int {
    OPT_GAIN = 256,
    OPT_RATE,
    OPT_LOOP,
    OPT_DEMO,
    OPT_DEMO_SOURCE,
    OPT_INFO,
    OPT_JSON,
    OPT_MIRROR,
    OPT_BASE,
    OPT_CHANNELS,
};

struct OPTION_ROW {
    const char* name;
    int id;
    int argument; // no_argument, required_argument, optional_argument
    const char* problem;
};

const OPTION_ROW OPTION_TABLE[] = {
    {"help", 'h', no_argument, nullptr},
    {"version", 'V', no_argument, nullptr},
    {"quiet", 'q', no_argument, nullptr},
    {"verbose", 'v', no_argument, nullptr},
    {"force", 'f', no_argument, nullptr},
    {"skip-existing", 'n', no_argument, nullptr},
    {"type", 't', required_argument, "-t needs a container such as wav, flac, aiff, caf, w64, raw"},
    {"output-dir", 'o', required_argument, "-o needs a folder"},
    {"jobs", 'j', required_argument, "-j needs a number of files from 1 to 1024"},
    {"gain", OPT_GAIN, required_argument, "--gain needs a level in decibels from -120 to 60"},
    {"rate", OPT_RATE, required_argument,
     "--rate needs a sample rate in hertz from 8000 to 384000"},
    {"loop", OPT_LOOP, optional_argument, nullptr},
    {"demo", OPT_DEMO, optional_argument, nullptr},
    {"demo-source", OPT_DEMO_SOURCE, optional_argument, nullptr},
    {"info", OPT_INFO, no_argument, nullptr},
    {"json", OPT_JSON, no_argument, nullptr},
    {"mirror", OPT_MIRROR, no_argument, nullptr},
    {"base", OPT_BASE, required_argument, "--base needs the folder to mirror the inputs below"},
    {"channels", OPT_CHANNELS, required_argument,
     "--channels needs a list such as FL,FR,FC,LFE,BL,BR,BC"},
};

const OPTION_ROW* option_row(int id) {
    for (const OPTION_ROW& row : OPTION_TABLE)
        if (row.id == id)
            return &row;
    return nullptr;
}

// How a message names an option in full.
std::string option_text(const OPTION_ROW& row) {
    return std::string("--") + row.name;
}

// The usage error for an argument getopt_long did not take: an unknown or
// ambiguous option, a missing value, or a value given to an option without.
//   code:     in, what getopt_long returned ('?' or ':')
//   shown:    in, optopt, the option concerned where getopt_long knows it
//   argument: in, the argument it stopped at
int refusal(int code, int shown, const char* argument) {
    const OPTION_ROW* row = option_row(shown);
    if (code == ':' && row != nullptr && row->problem != nullptr)
        return usage_error(row->problem);
    std::string name = argument;
    name = name.substr(0, name.find('='));
    if (row != nullptr && std::strncmp(argument, "--", 2) == 0)
        return usage_error(name + " (" + option_text(*row) + ") takes no value");
    if (row == nullptr && shown != 0)
        return usage_error(std::string("unknown option -") + static_cast<char>(shown));
    std::string matches;
    for (const OPTION_ROW& s : OPTION_TABLE)
        if (name.size() > 2 && std::strncmp(s.name, name.c_str() + 2, name.size() - 2) == 0)
            matches += std::string(matches.empty() ? "" : ", ") + "--" + s.name;
    if (!matches.empty())
        return usage_error("option " + name + " is ambiguous: " + matches);
    return usage_error("unknown option " + name);
}

} // namespace

int usage_error(const std::string& problem) {
    std::fprintf(stderr, "zavenc: %s\n%sTry 'zavenc --help' for more.\n",
                 escape_text(problem).c_str(), USAGE);
    return EXIT_USAGE;
}

int parse_arguments(int argc, char** argv, OPTIONS& options) {
    options.jobs = 0;
    options.have_speakers = false;
    options.quiet = false;
    options.verbose = false;
    options.demo = false;
    options.demo_source = false;
    options.gain = 1.0;
    options.loop = false;
    options.have_loop_range = false;
    options.loop_range = frame_range(0, 0);
    options.rate = 0;
    options.force = false;
    options.skip_existing = false;
    options.info = false;
    options.json = false;
    options.mirror = false;
    // getopt_long's table and short option letters, from OPTION_TABLE. The
    // leading '-' hands each operand over in its place (so that options may
    // follow the files even with POSIXLY_CORRECT set), the ':' tells a
    // missing value from an unknown option.
    std::vector<option> table;
    std::string letters = "-:";
    for (const OPTION_ROW& row : OPTION_TABLE) {
        table.push_back({row.name, row.argument, nullptr, row.id});
        if (row.id < 256)
            letters += std::string(1, static_cast<char>(row.id)) +
                       (row.argument == required_argument ? ":" : "");
    }
    table.push_back({nullptr, 0, nullptr, 0});
    opterr = 0;
    optind = 0; // a full restart of getopt_long's scan
    for (;;) {
        const int id = getopt_long(argc, argv, letters.c_str(), table.data(), nullptr);
        if (id == -1)
            break;
        const OPTION_ROW* row = option_row(id);
        const std::string value = optarg != nullptr ? optarg : "";
        switch (id) {
        case 1: // an operand
            options.operands.push_back(value);
            break;
        case 'h':
            std::fputs(USAGE, stdout);
            std::fputs(HELP, stdout);
            return EXIT_DONE;
        case 'V':
            std::printf("zavenc %s\n", ZAV_VERSION);
            return EXIT_DONE;
        case 'q':
            options.quiet = true;
            break;
        case 'v':
            options.verbose = true;
            break;
        case 'f':
            options.force = true;
            break;
        case 'n':
            options.skip_existing = true;
            break;
        case 't':
            if (value.empty())
                return usage_error(row->problem);
            options.type = value;
            break;
        case 'o':
            if (value.empty())
                return usage_error(row->problem);
            options.output_dir = value;
            break;
        case 'j':
            if (!parse_count(value.c_str(), options.jobs))
                return usage_error(row->problem);
            break;
        case OPT_GAIN: {
            double db = 0;
            if (!parse_number(value, -120.0, 60.0, db))
                return usage_error(row->problem);
            options.gain = std::pow(10.0, db / 20.0);
            break;
        }
        case OPT_RATE: {
            double hz = 0;
            if (!parse_number(value, 8000.0, 384000.0, hz) || hz != std::floor(hz))
                return usage_error(row->problem);
            options.rate = static_cast<int>(hz);
            break;
        }
        case OPT_LOOP: {
            options.loop = true;
            // an optional value is attached (--loop=START:END); a range as the
            // next argument is taken too (loop_value_follows)
            const char* text = optarg;
            if (text == nullptr && optind < argc && loop_value_follows(argv[optind]))
                text = argv[optind++];
            if (text != nullptr) {
                std::string problem;
                if (!parse_loop_range(text, options.loop_range, problem))
                    return usage_error(problem);
                options.have_loop_range = true;
            }
            break;
        }
        case OPT_DEMO:
            options.demo = true;
            if (optarg != nullptr) // --demo=OUT: the output, as --demo OUT gives it
                options.operands.push_back(value);
            break;
        case OPT_DEMO_SOURCE:
            options.demo_source = true;
            if (optarg != nullptr) // --demo-source=OUT, as --demo-source OUT
                options.operands.push_back(value);
            break;
        case OPT_INFO:
            options.info = true;
            break;
        case OPT_JSON:
            options.info = true;
            options.json = true;
            break;
        case OPT_MIRROR:
            options.mirror = true;
            break;
        case OPT_BASE:
            if (value.empty())
                return usage_error(row->problem);
            options.mirror = true;
            options.base = value;
            break;
        case OPT_CHANNELS: {
            std::string bad;
            if (!parse_layout_name(value.c_str(), options.speakers) &&
                !parse_speaker_list(value.c_str(), options.speakers, bad))
                return usage_error("--channels: " + bad +
                                   " is not a channel name (FL FR FC LFE BL BR BC SL SR FLC "
                                   "FRC TC TFL TFC TFR TBL TBC TBR, or - to leave one out) "
                                   "nor a layout (" +
                                   layout_names_text() + ")");
            options.have_speakers = true;
            break;
        }
        default: // '?' or ':'
            return refusal(id, optopt, argv[optind - 1]);
        }
    }
    for (int i = optind; i < argc; ++i)
        options.operands.emplace_back(argv[i]);
    if (options.force && options.skip_existing)
        return usage_error("-f (--force) and -n (--skip-existing) exclude each other");
    return -1;
}
