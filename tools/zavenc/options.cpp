/*
 * Turns the command line into an OPTIONS record and holds the program's usage and help texts.
 * parse_arguments first sets the defaults, then walks argv once, sorting operands from options and
 * passing option values through small strict parsers. It stops at the first problem, where
 * usage_error prints the message and supplies the exit status to return. The result is therefore
 * either an exit status, for help, version or an error, or -1 when the caller is to go on with the
 * filled options. Conflicts between options are checked only after the walk, so their order does
 * not matter.
 */
#include "options.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// Shared by usage_error, which prints it on stderr under the problem, and by --help, which prints
// it on stdout ahead of HELP. It must end in a newline, since both continue with new text right
// after it.
const char USAGE[] = "Usage: zavenc [OPTIONS] IN OUT\n"
                     "       zavenc [OPTIONS] -o DIR IN...\n"
                     "       zavenc --info [--channels LIST] IN...\n"
                     "       zavenc --demo OUT\n";

// Starts with an empty line because it is printed straight after USAGE. The text is separate from
// the option names and limits that parse_arguments tests, so a changed option has to be changed in
// both places.
const char HELP[] =
    "\n"
    "Encodes a 6.1 mix, or any smaller layout, into matrix-encoded 16-bit stereo,\n"
    "exactly as the zavostrel plug-in does for the same mix. IN or OUT may be -\n"
    "for standard input or output.\n"
    "\n"
    "Options:\n"
    "  -o DIR           write each IN to DIR/NAME.wav, encoding several files at once\n"
    "                   (with one IN, -o FILE names the output itself)\n"
    "  -t, --type TYPE  the output container (wav, flac, aiff, caf, w64, rf64, raw,\n"
    "                   ...) whatever OUT's extension; with -o DIR, DIR/NAME.TYPE;\n"
    "                   -t mix: the inputs are the host's raw 2^26-scale mixes\n"
    "  -f, --force      replace existing outputs\n"
    "  -n, --skip-existing  leave existing outputs and skip their inputs\n"
    "  --mirror         with -o DIR, keep each IN's folders under DIR (a/x.wav and\n"
    "                   b/x.wav to DIR/a/x.wav and DIR/b/x.wav)\n"
    "  -j N             encode up to N files at once (default: the cores it may run on)\n"
    "  --channels LIST  the speaker of each input channel, comma-separated, in place\n"
    "                   of the file's channel map: FL FR FC LFE BL BR BC, SL SR (they\n"
    "                   feed the back pair), - to leave a channel out; or a layout:\n"
    "                   mono stereo 3.0 quad quad(side) 4.0 5.0 5.0(side) 5.0(film)\n"
    "                   5.1 5.1(side) 5.1(film) 5.1(aac) 6.0 hexagonal 6.1 6.1(back)\n"
    "                   7.1, in ffmpeg's channel orders (film: L C R Ls Rs LFE)\n"
    "  --info           for each IN, the layout, which channel feeds which encoder\n"
    "                   input, the rate, the length and any warning; writes nothing\n"
    "  --loop [START:END]  encode a looping asset in the steady state of its loop:\n"
    "                   the file's first sustain loop (its smpl or INST chunk), else\n"
    "                   the whole file, or frames START to END - 1\n"
    "  --rate HZ        resample to the game's mix rate (libsoxr, very high quality)\n"
    "                   and encode and write at that rate\n"
    "  --gain DB        multiply every input sample by DB decibels before encoding\n"
    "  -q, --quiet      no progress bar (drawn only when stderr is a terminal), no\n"
    "                   notes, no clip warnings and no summary line\n"
    "  -v, --verbose    name the metadata an output's container cannot hold\n"
    "  --demo OUT       write the encoding of a built-in 6.1 example (12 s, 48 kHz)\n"
    "  -h, --help       show this text\n"
    "  -V, --version    show the version\n"
    "\n"
    "Input: any file libsndfile reads (WAV and WAVE_FORMAT_EXTENSIBLE, W64, RF64,\n"
    "AIFF, CAF, FLAC, Ogg Vorbis, Opus, ...), at any sample rate, integer or\n"
    "floating point (which clips at full scale). Channels follow the file's channel\n"
    "map (the WAV channel mask, the CAF or AIFF layout tag); without one, the\n"
    "container's own order for the channel count: WAV 1 FC, 2 FL FR, 3 FL FR FC,\n"
    "4 FL FR BL BR, 5 FL FR FC BL BR, 6 FL FR FC LFE BL BR, 7 FL FR FC LFE BL BR BC;\n"
    "FLAC the same but 7 FL FR FC LFE BC SL SR; Vorbis and Opus 3 FL FC FR, 5 FL FC\n"
    "FR BL BR, 6 FL FC FR BL BR LFE, 7 FL FC FR SL SR BC LFE; other containers\n"
    "1, 2 and 7 as WAV. Other counts need --channels. Side channels feed the back\n"
    "pair; inputs that no channel feeds are silent. A layout with both back and\n"
    "side pairs (7.1) is refused: choose its channels with --channels, e.g.\n"
    "FL,FR,FC,LFE,BL,BR,-,-.\n"
    "\n"
    "Output: 16-bit PCM stereo at the input's sample rate, in the container that\n"
    "-t or OUT's extension names (.wav, .flac, .aiff, .caf, .w64, .rf64, .raw, ...);\n"
    "an unknown extension is refused. WAV into a pipe carries the length when the\n"
    "input's is known, else 0xFFFFFFFF (read as \"to the end\" by ffmpeg and sox).\n"
    "An existing OUT is refused unless -f replaces it or -n skips it; no input is\n"
    "ever written, even with -f. OUT is written to a temporary file beside it and\n"
    "renamed into place when complete; on any failure or interruption OUT is left\n"
    "as it was, and a temporary file that a killed run left is removed by the next\n"
    "run for the same OUT. Every output problem is reported before encoding starts.\n"
    "\n"
    "Metadata: loop points and the instrument chunk, cue markers with their labels,\n"
    "the broadcast extension (bext) and the title, artist, comment, date and other\n"
    "tags are copied wherever the output's container can hold them.\n"
    "\n"
    "Sample rate: the encoder's filters are fixed, so every filter frequency scales\n"
    "with the sample rate: the 80 Hz corner of the high-pass and LFE low-pass at\n"
    "44.1 kHz is 87 Hz at 48 kHz (0.0018 of the rate). Above 48 kHz zavenc says so;\n"
    "--rate encodes at the rate the game mixes at.\n"
    "\n"
    "Levels: a sample beyond full scale (float input above 1.0, or after --gain)\n"
    "clips; zavenc counts them and names the count for each file.\n"
    "\n"
    "Exit status: 0 done, 1 usage error (nothing is encoded), 2 input problem\n"
    "(unreadable, truncated, unmappable), 3 output problem (exists, folder missing\n"
    "or not writable, disk full); with several files, the highest of theirs (the\n"
    "other files are still encoded), and on a terminal a summary line.\n";

// Reads a whole number from 1 to 1024 and leaves value alone on failure. The test on *end refuses
// trailing text, so "4x" fails, and end == text refuses text without digits. strtol returns
// LONG_MAX or LONG_MIN on overflow, which the range test refuses too, so errno need not be read.
bool parse_count(const char* text, int& value) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < 1 || v > 1024)
        return false;
    value = static_cast<int>(v);
    return true;
}

// Reads a floating-point number that must fill the whole text and lie within low and high, both
// included. value is written only on success.
bool parse_number(const std::string& text, double low, double high, double& value) {
    char* end = nullptr;
    // strtod sets errno on overflow or underflow but does not clear it on success, so an old error
    // would otherwise refuse a good number.
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    // The range is written as a negated "inside" test so that NaN, for which every comparison is
    // false, is refused. Testing v < low || v > high would let it through.
    if (end == text.c_str() || *end != '\0' || errno != 0 || !(v >= low && v <= high))
        return false;
    value = v;
    return true;
}

// "START:END", two frame numbers.
bool looks_like_range(const char* text) {
    const char* p = text;
    while (*p >= '0' && *p <= '9')
        ++p;
    if (p == text || *p != ':')
        return false;
    // q marks where END should begin, so that p != q below demands at least one digit after the
    // colon.
    const char* q = ++p;
    while (*p >= '0' && *p <= '9')
        ++p;
    return p != q && *p == '\0';
}

} // namespace

// Returns the exit status so that a caller can report and leave in one statement. The problem goes
// in as an argument, not as the format, so a percent sign in the user's text prints as it is.
int usage_error(const std::string& problem) {
    std::fprintf(stderr, "zavenc: %s\n%sTry 'zavenc --help' for more.\n", problem.c_str(), USAGE);
    return EXIT_USAGE;
}

// Returns -1 when the program should go on, else the status to exit with. Only the fields assigned
// at the top are reset: operands is appended to, and type, output_dir and speakers keep what they
// held, so options should come in fresh. When an option that takes a value is repeated, the last
// one wins.
int parse_arguments(int argc, char** argv, OPTIONS& options) {
    // parse_count accepts nothing below 1, so 0 can only mean that no -j was given.
    options.jobs = 0;
    options.have_speakers = false;
    options.quiet = false;
    options.verbose = false;
    options.demo = false;
    options.gain = 1.0;
    options.loop = false;
    options.have_loop_range = false;
    options.loop_range = {0, 0};
    // Stays 0 unless --rate is given, whose lowest accepted value is 8000.
    options.rate = 0;
    options.force = false;
    options.skip_existing = false;
    options.info = false;
    options.mirror = false;
    bool only_operands = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A lone "-" is an operand, standing for standard input or output. The test for an empty
        // argument has to come before arg[0] is compared, and it makes an empty argument an
        // operand too.
        if (only_operands || arg.empty() || arg[0] != '-' || arg == "-") {
            options.operands.push_back(arg);
            continue;
        }
        std::string value;
        bool has_inline = false;
        std::string name = arg;
        // Only long options are split, and at the first '=': "--output-dir=a=b" gives the value
        // "a=b". A short option keeps the sign as part of its text, so "-oa=b" names the folder
        // "a=b".
        const std::size_t eq = arg.find('=');
        if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            has_inline = true;
        }
        // Fetches an option's value from behind the '=' or from the next argument. It captures i
        // by reference, so taking the next argument also keeps the loop from reading it again as
        // an operand. A leading dash is not refused, which is what lets "--gain -6" work.
        auto take_value = [&](std::string& out) {
            if (has_inline) {
                out = value;
                return true;
            }
            if (i + 1 >= argc)
                return false;
            out = argv[++i];
            return true;
        };
        if (name == "--") {
            only_operands = true;
        } else if (name == "-h" || name == "--help") {
            // Help ends the parse at once: arguments after it are not looked at, but a mistake
            // before it has already been reported as a usage error.
            std::fputs(USAGE, stdout);
            std::fputs(HELP, stdout);
            return EXIT_DONE;
        } else if (name == "-V" || name == "--version") {
            std::printf("zavenc %s\n", ZAV_VERSION);
            return EXIT_DONE;
        } else if (name == "-q" || name == "--quiet") {
            options.quiet = true;
        } else if (name == "-v" || name == "--verbose") {
            options.verbose = true;
        } else if (name == "--gain") {
            std::string text;
            double db = 0;
            if (!take_value(text) || !parse_number(text, -120.0, 60.0, db))
                return usage_error("--gain needs a level in decibels from -120 to 60");
            // Decibels become an amplitude factor: 20 dB gives 10, 0 dB gives 1 and -120 dB gives
            // 0.000001.
            options.gain = std::pow(10.0, db / 20.0);
        } else if (name == "--rate") {
            std::string text;
            double hz = 0;
            // Parsing as a floating-point number allows "44.1e3" for 44100, while the floor test
            // refuses fractions such as 44100.5. The upper limit keeps the later cast to int in
            // range.
            if (!take_value(text) || !parse_number(text, 8000.0, 384000.0, hz) ||
                hz != std::floor(hz))
                return usage_error("--rate needs a sample rate in hertz from 8000 to 384000");
            options.rate = static_cast<int>(hz);
        } else if (name == "--loop") {
            options.loop = true;
            std::string text;
            // The value is optional, so the next argument is taken only if it has the shape of a
            // range: in "--loop in.wav out.wav" both names stay operands. An input really named
            // "10:20" has to be written "./10:20" here. After "--loop=" any text counts as the
            // range, and a malformed one is an error.
            if (has_inline || (i + 1 < argc && looks_like_range(argv[i + 1]))) {
                // The result needs no test, since the condition above has already made sure that
                // there is a value.
                take_value(text);
                std::string problem;
                if (!parse_loop_range(text.c_str(), options.loop_range, problem))
                    return usage_error(problem);
                options.have_loop_range = true;
            }
        } else if (name == "--demo") {
            options.demo = true;
        } else if (name == "-f" || name == "--force") {
            options.force = true;
        } else if (name == "-n" || name == "--skip-existing") {
            options.skip_existing = true;
        } else if (name == "--info") {
            options.info = true;
        } else if (name == "--mirror") {
            options.mirror = true;
        } else if (name == "-t" || name == "--type") {
            // The value is checked for emptiness as well, because "--type=" supplies one with no
            // characters in it.
            if (!take_value(options.type) || options.type.empty())
                return usage_error("-t needs a container such as wav, flac, aiff, caf, w64, raw");
        } else if (name == "-o" || name == "--output-dir") {
            if (!take_value(options.output_dir) || options.output_dir.empty())
                return usage_error("-o needs a folder");
        } else if (name == "-j" || name == "--jobs") {
            std::string text;
            if (!take_value(text) || !parse_count(text.c_str(), options.jobs))
                return usage_error("-j needs a number of files from 1 to 1024");
        } else if (name == "--channels") {
            std::string text, bad;
            if (!take_value(text))
                return usage_error("--channels needs a list such as FL,FR,FC,LFE,BL,BR,BC");
            // A layout name is tried first, and only text that is none is parsed as a list of
            // speakers. bad is filled by the second parser alone, which is enough because the
            // message is built only when both have refused.
            if (!parse_layout_name(text.c_str(), options.speakers) &&
                !parse_speaker_list(text.c_str(), options.speakers, bad))
                return usage_error("--channels: " + bad +
                                   " is not a channel name (FL FR FC LFE BL BR BC SL SR FLC "
                                   "FRC TC TFL TFC TFR TBL TBC TBR, or - to leave one out) "
                                   "nor a layout (" +
                                   layout_names_text() + ")");
            options.have_speakers = true;
        } else if (arg.size() > 2 && arg[1] != '-' &&
                   (arg[1] == 'o' || arg[1] == 'j' || arg[1] == 't')) {
            // -oDIR, -j4, -tflac
            const std::string rest = arg.substr(2);
            // The bare -o, -t and -j were matched above, so rest holds at least one character and
            // needs no test for emptiness. Other joined letters, such as "-qf", are not split and
            // end as an unknown option.
            if (arg[1] == 'o')
                options.output_dir = rest;
            else if (arg[1] == 't')
                options.type = rest;
            else if (!parse_count(rest.c_str(), options.jobs))
                return usage_error("-j needs a number of files from 1 to 1024");
        } else {
            return usage_error("unknown option " + arg);
        }
    }
    // Checked after the loop so that the two are refused in whichever order they were given.
    if (options.force && options.skip_existing)
        return usage_error("-f (--force) and -n (--skip-existing) exclude each other");
    return -1;
}
