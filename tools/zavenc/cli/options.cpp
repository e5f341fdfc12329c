// SPDX-License-Identifier: Zlib
#include "options.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>

#include "console.h"
#include "output_name.h"

namespace {

// Shared by take_help, which sends it to stdout as part of an answer, and usage_error, which sends
// it to stderr below the problem. Each line ends in a newline, since both callers go on printing
// straight after it.
const char USAGE[] = "Usage: zavenc [OPTIONS] IN OUT\n"
                     "       zavenc [OPTIONS] -o DIR IN...\n"
                     "       zavenc --info [--json] [--channels LIST] IN...\n"
                     "       zavenc --demo OUT\n"
                     "       zavenc --demo-source OUT.wav\n";

// Begins with an empty line because take_help prints it directly after USAGE. It is plain text
// written with fputs, so a percent sign needs no doubling. The limits and spellings it gives are
// enforced by the take functions and OPTION_TABLE, so a change there has to be made here as well.
const char HELP[] =
    "\n"
    "Encodes a 6.1 mix, or any smaller layout, into matrix-encoded 16-bit stereo,\n"
    "exactly as the zavostrel plug-in does for the same mix. IN or OUT may be -\n"
    "for standard input or output.\n"
    "\n"
    "Options:\n"
    "  -o, --output-dir DIR  write each IN to DIR/NAME.wav, encoding several files\n"
    "                   at once; DIR is created when missing (with one IN, a name\n"
    "                   with a container's extension, -o x.flac, names the output;\n"
    "                   a new x.xyz is refused, x.xyz/ makes that folder)\n"
    "  -t, --type TYPE  the output container (wav, flac, aiff, caf, w64, rf64, raw,\n"
    "                   ...) whatever OUT's extension; with -o DIR, DIR/NAME.TYPE;\n"
    "                   -t mix: the inputs are the host's raw 2^26-scale mixes\n"
    "                   (a file with a WAV, FLAC, Ogg, ... header is refused);\n"
    "                   -t mix -t flac: those in, FLAC out; two containers refused\n"
    "  -f, --force      replace existing outputs\n"
    "  -n, --skip-existing  leave existing outputs and skip their inputs\n"
    "  --mirror         with -o DIR, keep the INs' folders under DIR, below the\n"
    "                   folder they all share (in/a/x.wav and in/b/x.wav to\n"
    "                   DIR/a/x.wav and DIR/b/x.wav); folders are created as needed\n"
    "  --base FOLDER    --mirror below FOLDER instead (every IN must lie in it)\n"
    "  --name PATTERN   with -o DIR, name each output DIR/PATTERN, where {stem} is\n"
    "                   IN's name without its extension, {ext} that extension,\n"
    "                   {parent} the name of IN's folder, {dir} IN's folder below\n"
    "                   the one all INs share (or --base), {type} the container's\n"
    "                   extension (wav, or -t's); a / makes folders below DIR:\n"
    "                   --name '{stem}.{ext}.wav', --name '{parent}/{stem}.{type}'\n"
    "                   (no absolute name, no . or .. parts; {{ and }} for braces)\n"
    "  -j, --jobs N     encode up to N files at once (default: as many as the cores\n"
    "                   it may run on; under make -j, as many as make's jobserver\n"
    "                   hands out tokens, with -j N as the cap)\n"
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
    "  --all-cores      encode a long file (15 s or more, read from a file, not\n"
    "                   resampled or looped) on the cores its job has, the same\n"
    "                   bytes, from three cores on (without it, from eight)\n"
    "  -q, --quiet      no progress bar (drawn only when stderr is a terminal), no\n"
    "                   notes, no clip warnings, no skipped-file lines and no summary\n"
    "  -v, --verbose    name the metadata an output's container cannot hold\n"
    "  --demo OUT       write the encoding of a built-in 6.1 example (12 s, 48 kHz)\n"
    "                   to OUT (also --demo=OUT); OUT is needed\n"
    "  --demo-source OUT.wav  write that example's 6.1 source, not encoded, as a\n"
    "                   16-bit seven-channel WAV file with its channel mask;\n"
    "                   zavenc OUT DEMO.wav gives the bytes --demo DEMO.wav gives\n"
    "  --dry-run        check everything that needs no encoding and print the\n"
    "                   outputs the run would write, one a line; writes nothing\n"
    "                   (with --report, the report says planned)\n"
    "  --shard I/N      take only the inputs whose place in the sorted list of all\n"
    "                   inputs, counted from 0, is I-1 modulo N: N tasks given\n"
    "                   1/N .. N/N cover the list exactly once\n"
    "  --report FILE    one JSON object a line for each input (input, output, their\n"
    "                   SHA-256, status, exit, message, frames, clips, options,\n"
    "                   versions, times); FILE is renamed into place at the end,\n"
    "                   even when the run fails; - writes it to standard output\n"
    "  --cache DIR      look each output up in DIR by the SHA-256 of its input's\n"
    "                   bytes, the options that change bytes and the versions; a\n"
    "                   hit is copied into place without encoding, a miss is\n"
    "                   encoded and stored; DIR may be shared between machines\n"
    "  -h, --help       show this text\n"
    "  -V, --version    show the version\n"
    "\n"
    "Spellings: a value follows its option as the next argument or attached to it\n"
    "(-o DIR, -oDIR, --output-dir DIR, --output-dir=DIR); short options bundle\n"
    "(-qfj2 is -q -f -j 2); a long option may be shortened to any prefix that\n"
    "names no other (--skip for --skip-existing); options and files may come in any\n"
    "order; -- ends the options, so that a file named -x is given as -- -x.\n"
    "--loop's value is optional: --loop START:END or --loop=START:END.\n"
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

// Whether text is a plain decimal number: an optional sign, digits and an
// optional fraction; no spaces, no 0x, no exponent, no inf or nan (which the
// C library's conversions all take).
bool plain_decimal(const std::string& text, bool fraction) {
    // Skips one leading sign. The || binds tighter than the ?:, so empty text and unsigned text
    // both start at 0.
    std::size_t i = text.empty() || (text[0] != '+' && text[0] != '-') ? 0 : 1;
    const std::size_t whole = text.find_first_not_of("0123456789", i);
    // Counts the digits before the first other character, or up to the end. For "-12.5", i is 1
    // and whole is 3, which gives 2; for a lone "+" it is 0, so the return below refuses it.
    const std::size_t digits = (whole == std::string::npos ? text.size() : whole) - i;
    if (whole == std::string::npos)
        return digits > 0;
    if (!fraction || text[whole] != '.')
        return false;
    // Only digits may follow the point, and at least one digit must stand on either side of it.
    // "-12.5" has 2 + 1 digits, "5." has 1 + 0 and ".5" has 0 + 1, so all three pass; "." has none
    // and fails.
    const std::size_t rest = text.find_first_not_of("0123456789", whole + 1);
    return rest == std::string::npos && digits + (text.size() - whole - 1) > 0;
}

// Reads a whole number from 1 to 1024, and leaves value untouched when it refuses the text. A
// leading plus sign is accepted, so "+8" gives 8.
bool parse_count(const char* text, int& value) {
    if (!plain_decimal(text, false))
        return false;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    // The range test also covers overflow: strtol returns LONG_MAX or LONG_MIN for a number too
    // large for a long, and both lie outside 1 to 1024, so errno need not be looked at.
    if (end == text || *end != '\0' || v < 1 || v > 1024)
        return false;
    value = static_cast<int>(v);
    return true;
}

// I/N with 1 <= I <= N.
bool parse_shard(const std::string& text, int& index, int& count) {
    // Splits at the first slash. In "1/2/3" the second part becomes "2/3", which the digit test
    // below refuses.
    const std::size_t slash = text.find('/');
    if (slash == std::string::npos)
        return false;
    const std::string i = text.substr(0, slash);
    const std::string n = text.substr(slash + 1);
    // Six digits are enough for the largest count, 100000, and at most 999999 reaches atoi, which
    // cannot overflow on it. Signs and spaces, which atoi would let through, are refused here too.
    auto digits = [](const std::string& t) {
        return !t.empty() && t.size() <= 6 &&
               t.find_first_not_of("0123456789") == std::string::npos;
    };
    if (!digits(i) || !digits(n))
        return false;
    // Both results are written before their range is tested, so after a false return they may hold
    // refused values such as the 5 and 4 of "5/4". The caller must not use them then;
    // parse_arguments ends with a usage error.
    index = std::atoi(i.c_str());
    count = std::atoi(n.c_str());
    return index >= 1 && count <= 100000 && index <= count;
}

// Reads a decimal number from low to high, both included. value is set only on success, so a
// caller's earlier value survives a refusal.
bool parse_number(const std::string& text, double low, double high, double& value) {
    if (!plain_decimal(text, true))
        return false;
    char* end = nullptr;
    // strtod sets errno on overflow or underflow but never clears it, so an error left by an
    // earlier call would otherwise refuse a good number.
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    // The range test is written as a negation so that a value that compares false with everything,
    // as NaN does, would be refused rather than let through.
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
    // Starts at 256 because parse_arguments turns every id below that into a short option letter.
    // The ids must also stay clear of 1, '?' and ':', which getopt_long returns for an operand and
    // for errors.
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
    OPT_DRY_RUN,
    OPT_ALL_CORES,
    OPT_SHARD,
    OPT_REPORT,
    OPT_CACHE,
    OPT_NAME,
};

// One option as getopt_long gave it.
struct ARGUMENT {
    const char* value;   // its value, or nullptr
    const char* next;    // the command line's next argument, or nullptr
    bool took_next;      // the option took next as its value (--loop START:END)
    int finish;          // from 0: the command line ends here with this status (--help)
    std::string problem; // why the value is refused, where the row's problem does not say
};

// What an option does to the options: false when its value is refused.
using TAKE = bool (*)(OPTIONS& options, ARGUMENT& argument);

// One row drives everything about an option: parse_arguments builds getopt_long's table and
// letters from it, calls take when the option turns up, and refusal draws its messages from it.
struct OPTION_ROW {
    const char* name;
    // Must be unique, since option_row returns the first row that matches.
    int id;
    int argument; // no_argument, required_argument, optional_argument
    // May be nullptr only where take cannot return false or fills ARGUMENT::problem whenever it
    // does, because parse_arguments builds the message from this text when the other is empty. A
    // row with required_argument needs it too, for the case where the value is missing.
    const char* problem;
    // Called once for each time the option appears, in command-line order, so for an option that
    // simply assigns its value the last one given wins.
    TAKE take;
};

// Makes a missing value look like an empty one, so that the take functions that build on it need
// no null test of their own.
std::string value_of(const ARGUMENT& a) {
    return a.value != nullptr ? a.value : "";
}

// Setting finish makes parse_arguments return at once, so whatever follows --help is not examined,
// while an error before it has already ended the run.
bool take_help(OPTIONS&, ARGUMENT& a) {
    std::fputs(USAGE, stdout);
    std::fputs(HELP, stdout);
    a.finish = EXIT_DONE;
    return true;
}

bool take_version(OPTIONS&, ARGUMENT& a) {
    std::printf("zavenc %s\n", ZAV_VERSION);
    a.finish = EXIT_DONE;
    return true;
}

// The fields the two templates below set.
using FLAG_FIELD = bool OPTIONS::*;
using NAME_FIELD = std::string OPTIONS::*;

// An option that sets one flag of the options.
template <FLAG_FIELD FLAG> bool take_flag(OPTIONS& options, ARGUMENT&) {
    // The field is a template argument, so each instance is an ordinary function that fits TAKE
    // and can stand in OPTION_TABLE. It only ever sets the flag, so giving the option twice
    // changes nothing.
    options.*FLAG = true;
    return true;
}

// An option whose value is a name that may not be empty.
template <NAME_FIELD FIELD> bool take_name(OPTIONS& options, ARGUMENT& a) {
    // Stored before it is tested; an empty name does stay in options, but the false return then
    // ends the command line with the row's problem text.
    options.*FIELD = value_of(a);
    return !(options.*FIELD).empty();
}

bool take_jobs(OPTIONS& options, ARGUMENT& a) {
    // parse_count refuses 0, which leaves the 0 set by parse_arguments free to mean that no -j was
    // given.
    return parse_count(value_of(a).c_str(), options.jobs);
}

bool take_gain(OPTIONS& options, ARGUMENT& a) {
    double db = 0;
    if (!parse_number(value_of(a), -120.0, 60.0, db))
        return false;
    // Turns decibels into an amplitude factor: 20 dB gives 10, 0 dB gives 1 and -20 dB gives 0.1.
    // The accepted range of -120 to 60 dB therefore becomes 0.000001 to 1000.
    options.gain = std::pow(10.0, db / 20.0);
    return true;
}

bool take_rate(OPTIONS& options, ARGUMENT& a) {
    double hz = 0;
    // Parsed as a decimal and then required to be whole, so "48000.0" is taken and "44100.5"
    // refused. The cast below is exact, as the range fits an int.
    if (!parse_number(value_of(a), 8000.0, 384000.0, hz) || hz != std::floor(hz))
        return false;
    options.rate = static_cast<int>(hz);
    return true;
}

bool take_loop(OPTIONS& options, ARGUMENT& a) {
    options.loop = true;
    // an optional value is attached (--loop=START:END); a range as the next
    // argument is taken too (loop_value_follows)
    const char* text = a.value;
    // getopt_long hands over an optional value only when it is attached, so a separate range has
    // to be recognised here. When loop_value_follows says no, the argument is left for the scan to
    // treat as a file or an option.
    if (text == nullptr && a.next != nullptr && loop_value_follows(a.next)) {
        text = a.next;
        // Tells parse_arguments to step over the range; otherwise the next round would return it
        // again as an operand.
        a.took_next = true;
    }
    // A bare --loop is complete without a range. It leaves have_loop_range alone, so a range from
    // an earlier --loop stays in force.
    if (text == nullptr)
        return true;
    // The row in OPTION_TABLE has no problem text for --loop, so the message for a bad range has
    // to come from parse_loop_range through a.problem.
    options.have_loop_range = parse_loop_range(text, options.loop_range, a.problem);
    return options.have_loop_range;
}

// -t mix names the inputs' format, any other -t the output container: both
// may be given, but not two containers.
bool take_type(OPTIONS& options, ARGUMENT& a) {
    const std::string type = value_of(a);
    if (type.empty())
        return false;
    // Tested before the container clash, so "mix" never counts as a container and may come before
    // or after the other -t.
    if (type == "mix") {
        options.mix_input = true;
        return true;
    }
    // Only a different container is a clash: "-t flac -t flac" passes, "-t flac -t wav" does not.
    if (!options.type.empty() && options.type != type) {
        a.problem = "-t names two output containers, " + options.type + " and " + type +
                    "; give one (-t mix, the inputs' format, may come besides)";
        return false;
    }
    options.type = type;
    return true;
}

// With "--demo OUT" the value is not attached, so OUT arrives through the scan as an operand of
// its own. Pushing the attached form onto the same list lets later code see one shape for both.
bool take_demo(OPTIONS& options, ARGUMENT& a) {
    options.demo = true;
    if (a.value != nullptr) // --demo=OUT: the output, as --demo OUT gives it
        options.operands.push_back(a.value);
    return true;
}

bool take_demo_source(OPTIONS& options, ARGUMENT& a) {
    options.demo_source = true;
    if (a.value != nullptr) // --demo-source=OUT, as --demo-source OUT
        options.operands.push_back(a.value);
    return true;
}

bool take_shard(OPTIONS& options, ARGUMENT& a) {
    return parse_shard(value_of(a), options.shard_index, options.shard_count);
}

bool take_json(OPTIONS& options, ARGUMENT&) {
    // --json alone is enough to ask for the description, so both flags are set together.
    options.info = true;
    options.json = true;
    return true;
}

bool take_base(OPTIONS& options, ARGUMENT& a) {
    // --base has no meaning without mirroring, so it switches that on and --mirror need not be
    // given as well.
    options.mirror = true;
    options.base = value_of(a);
    return !options.base.empty();
}

bool take_name_pattern(OPTIONS& options, ARGUMENT& a) {
    options.name_pattern = value_of(a);
    // A reason that check_name_pattern puts in a.problem takes precedence over the row's general
    // text, which parse_arguments uses when it is empty.
    return check_name_pattern(options.name_pattern, a.problem);
}

bool take_channels(OPTIONS& options, ARGUMENT& a) {
    const std::string value = value_of(a);
    std::string bad;
    // A layout name is tried first, and the || means the value is read as a speaker list only when
    // it is none: "5.1" ends at the first call, "FL,FR" goes on to the second. bad is therefore
    // used only after both have failed.
    options.have_speakers = parse_layout_name(value.c_str(), options.speakers) ||
                            parse_speaker_list(value.c_str(), options.speakers, bad);
    if (!options.have_speakers)
        a.problem = "--channels: " + bad +
                    " is not a channel name (FL FR FC LFE BL BR BC SL SR FLC FRC TC TFL TFC TFR "
                    "TBL TBC TBR, or - to leave one out) nor a layout (" +
                    layout_names_text() + ")";
    return options.have_speakers;
}

// To add an option, add a row here, and an id in LONG_ONLY if it has no letter; the scan picks it
// up from there. Row order has no effect on parsing, only on the order in which refusal lists the
// candidates for an ambiguous prefix.
const OPTION_ROW OPTION_TABLE[] = {
    {"help", 'h', no_argument, nullptr, take_help},
    {"version", 'V', no_argument, nullptr, take_version},
    {"quiet", 'q', no_argument, nullptr, take_flag<&OPTIONS::quiet>},
    {"verbose", 'v', no_argument, nullptr, take_flag<&OPTIONS::verbose>},
    {"force", 'f', no_argument, nullptr, take_flag<&OPTIONS::force>},
    {"skip-existing", 'n', no_argument, nullptr, take_flag<&OPTIONS::skip_existing>},
    {"type", 't', required_argument, "-t needs a container such as wav, flac, aiff, caf, w64, raw",
     take_type},
    {"output-dir", 'o', required_argument, "-o needs a folder", take_name<&OPTIONS::output_dir>},
    {"jobs", 'j', required_argument, "-j needs a number of files from 1 to 1024", take_jobs},
    {"gain", OPT_GAIN, required_argument, "--gain needs a level in decibels from -120 to 60",
     take_gain},
    {"rate", OPT_RATE, required_argument, "--rate needs a sample rate in hertz from 8000 to 384000",
     take_rate},
    {"loop", OPT_LOOP, optional_argument, nullptr, take_loop},
    {"demo", OPT_DEMO, optional_argument, nullptr, take_demo},
    {"demo-source", OPT_DEMO_SOURCE, optional_argument, nullptr, take_demo_source},
    {"info", OPT_INFO, no_argument, nullptr, take_flag<&OPTIONS::info>},
    {"json", OPT_JSON, no_argument, nullptr, take_json},
    {"mirror", OPT_MIRROR, no_argument, nullptr, take_flag<&OPTIONS::mirror>},
    {"base", OPT_BASE, required_argument, "--base needs the folder to mirror the inputs below",
     take_base},
    {"name", OPT_NAME, required_argument, "--name needs a pattern such as {stem}.{ext}.wav",
     take_name_pattern},
    {"channels", OPT_CHANNELS, required_argument,
     "--channels needs a list such as FL,FR,FC,LFE,BL,BR,BC", take_channels},
    {"dry-run", OPT_DRY_RUN, no_argument, nullptr, take_flag<&OPTIONS::dry_run>},
    {"all-cores", OPT_ALL_CORES, no_argument, nullptr, take_flag<&OPTIONS::all_cores>},
    {"shard", OPT_SHARD, required_argument,
     "--shard needs I/N, this task's share of N (1 <= I <= N <= 100000)", take_shard},
    {"report", OPT_REPORT, required_argument, "--report needs a file name, or - for stdout",
     take_name<&OPTIONS::report_path>},
    {"cache", OPT_CACHE, required_argument, "--cache needs the cache's folder",
     take_name<&OPTIONS::cache_dir>},
};

// Returns nullptr for an id that has no row. parse_arguments relies on this to tell getopt_long's
// '?' and ':' from a real option, so no row may use either as its id.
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
    // A missing value is answered with the row's own text, which says what the option needs.
    if (code == ':' && row != nullptr && row->problem != nullptr)
        return usage_error(row->problem);
    std::string name = argument;
    // Drops an attached value, so that "--quiet=1" is reported as "--quiet"; without an equals
    // sign the whole argument stays.
    name = name.substr(0, name.find('='));
    // A known long option that getopt_long still refused was given a value it does not take. Both
    // spellings are shown because the user may have typed a prefix: "--qui=1" gives "--qui
    // (--quiet) takes no value".
    if (row != nullptr && std::strncmp(argument, "--", 2) == 0)
        return usage_error(name + " (" + option_text(*row) + ") takes no value");
    // For an unknown short option optopt holds its letter. The letter is named rather than the
    // argument, since it may stand inside a bundle such as -qx.
    if (row == nullptr && shown != 0)
        return usage_error(std::string("unknown option -") + static_cast<char>(shown));
    std::string matches;
    // getopt_long reports unknown and ambiguous long options alike, so the table is searched again
    // for names that begin with what was typed. "--de" finds --demo and --demo-source and is
    // called ambiguous; "--zzz" finds nothing and falls through to the unknown option message. The
    // size test keeps a bare "--" from matching every row.
    for (const OPTION_ROW& s : OPTION_TABLE)
        if (name.size() > 2 && std::strncmp(s.name, name.c_str() + 2, name.size() - 2) == 0)
            matches += std::string(matches.empty() ? "" : ", ") + "--" + s.name;
    if (!matches.empty())
        return usage_error("option " + name + " is ambiguous: " + matches);
    return usage_error("unknown option " + name);
}

} // namespace

// Only prints and returns the status; it does not end the process, so a caller has to return the
// result, as parse_arguments does. The problem may quote the user's own arguments, so it goes
// through escape_text and is passed as a %s argument, never as the format.
int usage_error(const std::string& problem) {
    std::fprintf(stderr, "zavenc: %s\n%sTry 'zavenc --help' for more.\n",
                 escape_text(problem).c_str(), USAGE);
    return EXIT_USAGE;
}

// Returns -1 when the run should go on, or the exit status to end with. It scans the line once,
// letting each option's take function fill options, and stops at the first error. Fields that are
// not set below, such as operands and type, keep what the caller passed in, and operands are
// appended, so options should be fresh for each call.
int parse_arguments(int argc, char** argv, OPTIONS& options) {
    options.jobs = 0;
    options.have_speakers = false;
    options.quiet = false;
    options.verbose = false;
    options.demo = false;
    options.demo_source = false;
    // A factor of 1 leaves samples unchanged, the same as --gain 0.
    options.gain = 1.0;
    options.loop = false;
    options.have_loop_range = false;
    options.loop_range = frame_range(0, 0);
    // Stands for no --rate; take_rate accepts nothing below 8000, so the two cannot be confused.
    options.rate = 0;
    options.all_cores = false;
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
        // The null flag pointer makes getopt_long return row.id itself, for the long name just as
        // for the letter, so one lookup serves both spellings.
        table.push_back({row.name, row.argument, nullptr, row.id});
        // Letters that need a value get a colon, which makes "-:hVqvfnt:o:j:" from the present
        // rows. A letter with an optional value would need two colons, which this does not
        // produce.
        if (row.id < 256)
            letters += std::string(1, static_cast<char>(row.id)) +
                       (row.argument == required_argument ? ":" : "");
    }
    // getopt_long finds the end of its table by this all-zero entry.
    table.push_back({nullptr, 0, nullptr, 0});
    // Silences getopt_long's own messages, since refusal words them in zavenc's form.
    opterr = 0;
    optind = 0; // a full restart of getopt_long's scan
    for (;;) {
        const int id = getopt_long(argc, argv, letters.c_str(), table.data(), nullptr);
        if (id == -1)
            break;
        if (id == 1) { // an operand
            options.operands.emplace_back(optarg);
            continue;
        }
        const OPTION_ROW* row = option_row(id);
        if (row == nullptr) // '?' or ':'
            return refusal(id, optopt, argv[optind - 1]);
        // optind already points past the option and any value it took, so argv[optind] is the
        // argument that --loop may claim; at the end of the line there is none, hence the nullptr.
        // finish starts at -1 because 0 is a valid status to end with.
        ARGUMENT argument{optarg, optind < argc ? argv[optind] : nullptr, false, -1, {}};
        const bool taken = row->take(options, argument);
        if (argument.took_next)
            ++optind;
        if (argument.finish >= 0)
            return argument.finish;
        // The message from the take function is the more exact one, so the row's general text is
        // used only when there is none.
        if (!taken)
            return usage_error(argument.problem.empty() ? row->problem : argument.problem);
    }
    // After "--" the scan stops and the remaining arguments are never returned as operands, so
    // they are added here. This is how a file named -x gets in with "-- -x".
    for (int i = optind; i < argc; ++i)
        options.operands.emplace_back(argv[i]);
    // Tested after the whole line has been read, so the clash is found whichever of the two comes
    // first.
    if (options.force && options.skip_existing)
        return usage_error("-f (--force) and -n (--skip-existing) exclude each other");
    return -1;
}
