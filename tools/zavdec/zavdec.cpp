// SPDX-License-Identifier: Zlib
// zavdec: matrix-encoded stereo back to surround, for monitoring what a
// listener's decoder unfolds. Reads any stereo file libsndfile reads and
// writes 6.1 (FL FR FC LFE BL BR BC), 5.1 (FL FR FC LFE BL BR, the back
// centre folded into back left and right at 0.71), the decode folded back to
// stereo, or (--headphones) its binaural rendering, as 32-bit float with its
// channel mask (WAV: WAVE_FORMAT_EXTENSIBLE), or 24-bit for FLAC; the
// container by OUT's extension (wav, w64, rf64, caf, flac). The decoder's
// latency is taken out: the output is as long as the input and aligned with
// it to the sample.
//
// An output is written through zavenc's safe output (safe_output.h): to a
// temporary file beside it, renamed into place when complete and removed
// again on an interruption; an existing file is replaced only with -f, and
// skipped with -n. "-" reads standard input or writes standard output (WAV).
// Several inputs go into a folder (-o DIR), each as DIR/NAME.wav. Exit
// status: 0 done, 1 usage error, 2 input problem, 3 output problem; for
// several inputs the highest of theirs.
#include <getopt.h>
#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "matrix_decoder.h"
#include "monitor.h"
#include "output_format.h"
#include "platform.h"
#include "safe_output.h"
#include "sound_file.h"
#include "temporary_name.h"
#ifdef ZAVDEC_HEADPHONES
#include "binaural.h"
#endif

namespace {

constexpr int EXIT_USAGE = 1;
constexpr int EXIT_INPUT = 2;
constexpr int EXIT_OUTPUT = 3;
// Stereo: the decode folded back as a stereo listener of the 6.1 mix hears
// it, each side's front, the centre at 0.71, its back at 0.71 and the back
// centre at 0.71 of that (0.5041); the LFE left out.
constexpr float STEREO_FOLD = 0.71f;

constexpr const char* USAGE =
    "usage: zavdec [options] IN OUT\n"
    "       zavdec [options] -o DIR IN...\n"
    "Decodes matrix-encoded stereo IN into surround OUT (WAV, W64, RF64, CAF or FLAC\n"
    "by OUT's extension), as long as IN and aligned with it. IN - reads standard\n"
    "input, OUT - writes WAV to standard output.\n"
    "  -o, --output-dir DIR  write each IN to DIR/NAME.wav (NAME: IN's name without\n"
    "                    its extension)\n"
    "  --layout 6.1|5.1|stereo  the output's channels (default 6.1: FL FR FC LFE BL BR\n"
    "                    BC; stereo: the decode folded back to left and right)\n"
    "  --passive         the fixed sum-and-difference decode, not the active one\n"
#ifdef ZAVDEC_HEADPHONES
    "  --headphones      stereo for headphones: the 6.1 decode through head-related\n"
    "                    impulse responses (default: " ZAVDEC_DEFAULT_SOFA ")\n"
    "  --sofa FILE       the responses of FILE (SOFA) for --headphones\n"
#else
    "  --headphones      (not in this build: zavdec was built without libmysofa)\n"
#endif
    "  -f, --force       replace an existing OUT\n"
    "  -n, --skip-existing  leave an existing OUT as it is\n"
    "  -q, --quiet       no notes (progress on a terminal, a batch's summary)\n"
    "  -h, --help        show this help\n"
    "  -V, --version     show the version\n"
    "Exit status: 0 done, 1 usage error, 2 input problem, 3 output problem.\n";

struct OPTIONS {
    int channels = 7; // 7 for 6.1, 6 for 5.1
    std::int32_t mode = DECODE_ACTIVE;
    bool force = false;
    bool skip_existing = false;
    bool quiet = false;
    bool layout_given = false;
    bool headphones = false;
    std::string sofa;
    std::string folder;
    std::vector<std::string> inputs;
    std::string in, out;
};

// The container and sample format for OUT's extension, or 0.
int decoded_format(const std::string& path) {
    const std::size_t dot = path.rfind('.');
    const std::size_t slash = path.find_last_of(PATH_SEPARATORS);
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return 0;
    std::string ext = path.substr(dot + 1);
    for (char& c : ext)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (ext == "wav")
        return SF_FORMAT_WAVEX | SF_FORMAT_FLOAT;
    if (ext == "w64")
        return SF_FORMAT_W64 | SF_FORMAT_FLOAT;
    if (ext == "rf64")
        return SF_FORMAT_RF64 | SF_FORMAT_FLOAT;
    if (ext == "caf")
        return SF_FORMAT_CAF | SF_FORMAT_FLOAT;
    if (ext == "flac")
        return SF_FORMAT_FLAC | SF_FORMAT_PCM_24;
    return 0;
}

// --layout's value into o: 0, or the exit status.
int take_layout(const char* value, OPTIONS& o) {
    o.layout_given = true;
    if (std::strcmp(value, "6.1") == 0)
        o.channels = 7;
    else if (std::strcmp(value, "5.1") == 0)
        o.channels = 6;
    else if (std::strcmp(value, "stereo") == 0)
        o.channels = 2;
    else {
        std::fprintf(stderr, "zavdec: --layout takes 6.1, 5.1 or stereo, not '%s'\n", value);
        return EXIT_USAGE;
    }
    return 0;
}

// zavdec's long options, with the short ones they stand for.
const option LONG_OPTIONS[] = {
    {"layout", required_argument, nullptr, 'l'},
    {"passive", no_argument, nullptr, 'p'},
    {"force", no_argument, nullptr, 'f'},
    {"skip-existing", no_argument, nullptr, 'n'},
    {"quiet", no_argument, nullptr, 'q'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"headphones", no_argument, nullptr, 'H'},
    {"sofa", required_argument, nullptr, 'S'},
    {"output-dir", required_argument, nullptr, 'o'},
    {nullptr, 0, nullptr, 0},
};

// The options into o, each as it stands: 0, -1 after --help or --version, or
// the exit status.
int read_options(int argc, char** argv, OPTIONS& o) {
    opterr = 0;
    for (int c; (c = getopt_long(argc, argv, "fnqhVo:", LONG_OPTIONS, nullptr)) != -1;) {
        switch (c) {
        case 'o':
            o.folder = optarg;
            break;
        case 'H':
            o.headphones = true;
            break;
        case 'S':
            o.sofa = optarg;
            break;
        case 'l':
            if (take_layout(optarg, o) != 0)
                return EXIT_USAGE;
            break;
        case 'p':
            o.mode = DECODE_PASSIVE;
            break;
        case 'f':
            o.force = true;
            break;
        case 'n':
            o.skip_existing = true;
            break;
        case 'q':
            o.quiet = true;
            break;
        case 'h':
            std::fputs(USAGE, stdout);
            return -1;
        case 'V':
            std::printf("zavdec %s\n", ZAV_VERSION);
            return -1;
        default:
            std::fprintf(stderr, "zavdec: unknown option '%s'\n%s", argv[optind - 1], USAGE);
            return EXIT_USAGE;
        }
    }
    return 0;
}

// The options taken together: those that exclude each other refused, and
// what --headphones implies set; 0, or the exit status.
int settle_options(OPTIONS& o) {
    if (o.force && o.skip_existing) {
        std::fprintf(stderr, "zavdec: -f and -n exclude each other\n");
        return EXIT_USAGE;
    }
#ifndef ZAVDEC_HEADPHONES
    if (o.headphones || !o.sofa.empty()) {
        std::fprintf(stderr, "zavdec: this zavdec was built without libmysofa: no --headphones\n");
        return EXIT_USAGE;
    }
#else
    if (!o.sofa.empty() && !o.headphones) {
        std::fprintf(stderr, "zavdec: --sofa names the responses for --headphones\n");
        return EXIT_USAGE;
    }
    if (o.headphones && o.layout_given) {
        std::fprintf(stderr, "zavdec: --headphones writes stereo; --layout does not apply\n");
        return EXIT_USAGE;
    }
    if (o.headphones) {
        o.channels = 2;
        if (o.sofa.empty())
            o.sofa = ZAVDEC_DEFAULT_SOFA;
    }
#endif
    return 0;
}

// The operands after the options: the inputs for -o DIR, else IN and OUT;
// 0, or the exit status.
int take_operands(int argc, char** argv, OPTIONS& o) {
    if (!o.folder.empty()) {
        if (argc - optind < 1) {
            std::fprintf(stderr, "zavdec: -o DIR needs at least one IN\n");
            return EXIT_USAGE;
        }
        for (int i = optind; i < argc; ++i) {
            if (std::strcmp(argv[i], "-") == 0) {
                std::fprintf(stderr, "zavdec: standard input has no name for -o DIR; "
                                     "give it an OUT\n");
                return EXIT_USAGE;
            }
            o.inputs.push_back(argv[i]);
        }
        return 0;
    }
    if (argc - optind != 2) {
        std::fprintf(stderr, "%s", USAGE);
        return EXIT_USAGE;
    }
    o.in = argv[optind];
    o.out = argv[optind + 1];
    if (o.out != "-" && decoded_format(o.out) == 0) {
        std::fprintf(stderr,
                     "zavdec: %s: the extension names no container zavdec writes "
                     "(wav, w64, rf64, caf, flac)\n",
                     o.out.c_str());
        return EXIT_USAGE;
    }
    return 0;
}

// The command line into o: 0, -1 after --help or --version, or the exit
// status.
int parse(int argc, char** argv, OPTIONS& o) {
    int status = read_options(argc, argv, o);
    if (status == 0)
        status = settle_options(o);
    if (status == 0)
        status = take_operands(argc, argv, o);
    return status;
}

// Channel maps of the two layouts, in the decoder's order.
constexpr int MAP_61[7] = {SF_CHANNEL_MAP_LEFT,       SF_CHANNEL_MAP_RIGHT,
                           SF_CHANNEL_MAP_CENTER,     SF_CHANNEL_MAP_LFE,
                           SF_CHANNEL_MAP_REAR_LEFT,  SF_CHANNEL_MAP_REAR_RIGHT,
                           SF_CHANNEL_MAP_REAR_CENTER};

struct FILE_CLOSER {
    void operator()(SNDFILE* f) const { sf_close(f); }
};
using SOUND_FILE = std::unique_ptr<SNDFILE, FILE_CLOSER>;

// Progress on a terminal: the input's name and how far it is decoded, at most
// four times a second, on one line that the next message replaces.
struct PROGRESS {
    bool shown = false;
    std::chrono::steady_clock::time_point last{};
};

void show_progress(PROGRESS& p, const std::string& name, std::int64_t done, std::int64_t total) {
    const auto now = std::chrono::steady_clock::now();
    if (p.shown && now - p.last < std::chrono::milliseconds(250))
        return;
    p.last = now;
    p.shown = true;
    if (total > 0)
        std::fprintf(stderr, "\r\033[Kzavdec: %s %d%%", name.c_str(),
                     static_cast<int>(100 * done / total));
    else
        std::fprintf(stderr, "\r\033[Kzavdec: %s %lld frames", name.c_str(),
                     static_cast<long long>(done));
}

void clear_progress(PROGRESS& p) {
    if (p.shown)
        std::fputs("\r\033[K", stderr);
    p.shown = false;
}

// Where the decode goes: OUT through the safe output, or standard output
// through a complete file of our own first, since the header's lengths are
// known only at the end.
struct DECODED_OUTPUT {
    OUTPUT_FILE file{};
    SNDFILE* staged_file = nullptr;
    int staged = -1;
};

constexpr std::int64_t DECODE_BLOCK = 4096; // frames decoded at a time

// One input's decode: its files, the decoder and where it stands, so that
// each step works on them and the end closes them in one place.
struct DECODE_JOB {
    bool to_stdout = false;
    SF_INFO in_info{};
    SOUND_FILE in;
    DECODED_OUTPUT output;
    SNDFILE* out = nullptr; // the staged file or the safe output's
    std::string error;
    std::unique_ptr<MATRIX_DECODER> decoder;
#ifdef ZAVDEC_HEADPHONES
    std::unique_ptr<BINAURAL> binaural;
    std::unique_ptr<BINAURAL_FAST> fast;
#endif
    std::vector<float> stereo, decoded, frames;
    std::int64_t to_drop = 0;     // output frames before input frame 0's
    std::int64_t render_drop = 0; // rendered frames before input frame 0's
    std::int64_t flush = 0;       // silence after the input, to bring out its end
    std::int64_t frames_read = 0;
    bool input_done = false;
};

// Whether OUT may be written: true to go on, or false with status, 0 for an
// existing OUT skipped under -n.
bool may_write(const OPTIONS& o, int& status) {
    FILE_STATUS existing;
    if (o.out == "-" || !path_status(o.out, existing))
        return true;
    if (o.skip_existing) {
        if (!o.quiet)
            std::fprintf(stderr, "zavdec: %s exists; skipped\n", o.out.c_str());
        status = 0;
        return false;
    }
    status = EXIT_OUTPUT;
    if (!o.force) {
        std::fprintf(stderr, "zavdec: %s exists (-f replaces it, -n skips it)\n", o.out.c_str());
        return false;
    }
    if (existing.kind != FILE_REGULAR) {
        std::fprintf(stderr, "zavdec: %s is not a regular file\n", o.out.c_str());
        return false;
    }
    return true;
}

// Opens IN as a stereo sound file: 0, or the exit status.
int open_input(const OPTIONS& o, DECODE_JOB& job) {
    std::string reason;
    // Standard input is spooled into a file of its own: libsndfile reads most
    // containers only from a file it can seek in.
    int in_fd = o.in == "-" ? unnamed_file(temporary_folder()) : open_to_read(o.in);
    if (o.in == "-" && in_fd >= 0 && (!copy_all(STANDARD_INPUT, in_fd) || !seek_to(in_fd, 0))) {
        std::fprintf(stderr, "zavdec: standard input: cannot keep it in a temporary file: %s\n",
                     std::strerror(errno));
        close_fd(in_fd);
        return EXIT_INPUT;
    }
    if (in_fd < 0) {
        std::fprintf(stderr, "zavdec: %s: %s\n", o.in.c_str(), std::strerror(errno));
        return EXIT_INPUT;
    }
    job.in.reset(open_sound_fd(in_fd, SFM_READ, job.in_info, reason));
    close_fd(in_fd); // the stream holds a descriptor of its own
    if (!job.in) {
        std::fprintf(stderr, "zavdec: %s: %s\n", o.in.c_str(), reason.c_str());
        return EXIT_INPUT;
    }
    if (job.in_info.channels != 2) {
        std::fprintf(stderr, "zavdec: %s: %d channels; matrix-encoded stereo has 2\n", o.in.c_str(),
                     job.in_info.channels);
        return EXIT_INPUT;
    }
    return 0;
}

// Opens the output, staged for standard output, and sets what the decode's
// bytes depend on: 0, or the exit status.
int open_decoded(const OPTIONS& o, DECODE_JOB& job) {
    SF_INFO out_info{};
    out_info.samplerate = job.in_info.samplerate;
    out_info.channels = o.channels;
    out_info.format = decoded_format(job.to_stdout ? std::string("-.wav") : o.out);
    if (sf_format_check(&out_info) == 0) {
        std::fprintf(stderr, "zavdec: %s: the container does not take this rate or layout\n",
                     o.out.c_str());
        return EXIT_OUTPUT;
    }
    DECODED_OUTPUT& output = job.output;
    if (job.to_stdout) {
        std::string reason;
        output.staged = unnamed_file(temporary_folder());
        if (output.staged < 0) {
            std::fprintf(stderr, "zavdec: standard output: no temporary file: %s\n",
                         std::strerror(errno));
            return EXIT_OUTPUT;
        }
        output.staged_file = open_sound_fd(output.staged, SFM_WRITE, out_info, reason);
        if (output.staged_file == nullptr) {
            close_fd(output.staged);
            std::fprintf(stderr, "zavdec: standard output: %s\n", reason.c_str());
            return EXIT_OUTPUT;
        }
    } else if (!open_output(o.out, job.in_info.samplerate, out_info.format, job.in_info.frames,
                            o.force, 0, output.file, job.error, o.channels)) {
        std::fprintf(stderr, "zavdec: %s: %s\n", o.out.c_str(), job.error.c_str());
        return EXIT_OUTPUT;
    }
    job.out = job.to_stdout ? output.staged_file : output.file.file;
    int map[7];
    std::memcpy(map, MAP_61, sizeof map); // stereo: its first two, left and right
    sf_command(job.out, SFC_SET_CHANNEL_MAP_INFO, map, static_cast<int>(sizeof(int)) * o.channels);
    // FLAC holds integers: clip what the decode puts beyond full scale.
    sf_command(job.out, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    // No PEAK chunk in float files: it carries the time of writing, and the
    // same input is to give the same bytes on every run and every system.
    sf_command(job.out, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    return 0;
}

// The decoder, the headphones' rendering and the buffers, all before the
// first block: 0, or the exit status with the output discarded.
int start_decode(const OPTIONS& o, DECODE_JOB& job) {
#ifdef ZAVDEC_HEADPHONES
    job.binaural = std::make_unique<BINAURAL>();
    job.fast = std::make_unique<BINAURAL_FAST>();
    if (o.headphones) {
        if (!init_binaural(*job.binaural, o.sofa, job.in_info.samplerate, job.error)) {
            if (job.to_stdout)
                close_sound_file(job.output.staged_file, job.output.staged);
            else
                discard_output(job.output.file);
            std::fprintf(stderr, "zavdec: %s\n", job.error.c_str());
            return EXIT_INPUT;
        }
        init_binaural_fast(*job.fast, *job.binaural);
    }
    // the fast rendering's own delay, taken out as the decoder's is
    const std::int64_t render_latency = o.headphones ? BINAURAL_PART : 0;
#else
    const std::int64_t render_latency = 0;
#endif
    job.decoder = std::make_unique<MATRIX_DECODER>();
    init_decoder(*job.decoder, o.mode);
    job.stereo.resize(2 * DECODE_BLOCK);
    job.decoded.resize(DECODED_CHANNELS * DECODE_BLOCK);
    job.frames.resize(static_cast<std::size_t>(o.channels) * DECODE_BLOCK);
    job.to_drop = DECODER_LATENCY;
    job.render_drop = render_latency;
    job.flush = DECODER_LATENCY + render_latency;
    return 0;
}

// The next block of input frames into job.stereo, silence after the input's
// end until the flush is out: its frames, 0 at the end.
std::int64_t read_block(DECODE_JOB& job) {
    std::int64_t n = 0;
    if (!job.input_done) {
        n = sf_readf_float(job.in.get(), job.stereo.data(), DECODE_BLOCK);
        job.frames_read += n;
        if (n < DECODE_BLOCK)
            job.input_done = true;
    }
    if (job.input_done && n < DECODE_BLOCK) {
        const std::int64_t pad = job.flush < DECODE_BLOCK - n ? job.flush : DECODE_BLOCK - n;
        std::fill(job.stereo.begin() + 2 * n, job.stereo.begin() + 2 * (n + pad), 0.0f);
        n += pad;
        job.flush -= pad;
    }
    return n;
}

// count decoded frames from decoded into the output's layout in frames: 6.1
// as decoded, 5.1 folded, stereo folded back.
void lay_out(const OPTIONS& o, const float* decoded, float* frames, std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i) {
        const float* d = decoded + DECODED_CHANNELS * i;
        float* f = frames + o.channels * i;
        if (o.channels == 2) {
            const float back_center = STEREO_FOLD * STEREO_FOLD * d[DECODED_BACK_CENTER];
            for (int side = 0; side < 2; ++side)
                f[side] = d[DECODED_FRONT_LEFT + side] + STEREO_FOLD * d[DECODED_CENTER] +
                          STEREO_FOLD * d[DECODED_BACK_LEFT + side] + back_center;
        } else if (o.channels == 7) {
            std::memcpy(f, d, 7 * sizeof(float));
        } else {
            fold_to_5_1(d, f);
        }
    }
}

// Decodes the whole input into the output: false where writing failed (a
// read error is left in job.in).
bool decode_all(const OPTIONS& o, DECODE_JOB& job) {
    PROGRESS progress;
    const bool show = !o.quiet && is_terminal(STANDARD_ERROR);
    bool failed = false;
    while (!failed) {
        if (show && !job.input_done)
            show_progress(progress, o.in, job.frames_read, job.in_info.frames);
        const std::int64_t n = read_block(job);
        if (n == 0)
            break;
        decode_block(*job.decoder, job.stereo.data(), job.decoded.data(), n);
        const std::int64_t skip = job.to_drop < n ? job.to_drop : n;
        job.to_drop -= skip;
        const std::int64_t keep = n - skip;
        const float* decoded = job.decoded.data() + DECODED_CHANNELS * skip;
        if (!o.headphones)
            lay_out(o, decoded, job.frames.data(), keep);
#ifdef ZAVDEC_HEADPHONES
        else if (keep > 0)
            render_binaural_fast(*job.fast, decoded, job.frames.data(), keep);
#endif
        const std::int64_t early = job.render_drop < keep ? job.render_drop : keep;
        job.render_drop -= early;
        const std::int64_t write = keep - early;
        const float* kept = job.frames.data() + o.channels * early;
        if (write > 0 && job.to_stdout)
            failed = sf_writef_float(job.out, kept, write) != write;
        else if (write > 0)
            failed =
                !write_output(job.output.file, kept, static_cast<std::int32_t>(write), job.error);
    }
    clear_progress(progress);
    return !failed;
}

// Standard output's end: the staged file closed and copied out, whatever
// came before; 0, or the exit status.
int finish_to_stdout(const OPTIONS& o, DECODE_JOB& job, bool written, int read_error) {
    const int closed = sf_close(job.output.staged_file);
    const bool copied = read_error == SF_ERR_NO_ERROR && written && closed == 0 &&
                        seek_to(job.output.staged, 0) &&
                        copy_all(job.output.staged, STANDARD_OUTPUT);
    close_fd(job.output.staged);
    if (read_error != SF_ERR_NO_ERROR) {
        std::fprintf(stderr, "zavdec: %s: %s\n", o.in.c_str(), sf_error_number(read_error));
        return EXIT_INPUT;
    }
    if (!copied) {
        std::fprintf(stderr, "zavdec: standard output: writing failed\n");
        return EXIT_OUTPUT;
    }
    return 0;
}

// The decode's end: OUT put in place when all went well, discarded when not;
// 0, or the exit status.
int finish_decode(const OPTIONS& o, DECODE_JOB& job, bool written) {
    const int read_error = sf_error(job.in.get());
    if (job.to_stdout)
        return finish_to_stdout(o, job, written, read_error);
    if (read_error != SF_ERR_NO_ERROR) {
        discard_output(job.output.file);
        std::fprintf(stderr, "zavdec: %s: %s\n", o.in.c_str(), sf_error_number(read_error));
        return EXIT_INPUT;
    }
    if (!written) {
        discard_output(job.output.file);
        std::fprintf(stderr, "zavdec: %s: %s\n", o.out.c_str(), job.error.c_str());
        return EXIT_OUTPUT;
    }
    if (!finish_output(job.output.file, true, job.error) ||
        !place_output(job.output.file, job.error)) {
        std::fprintf(stderr, "zavdec: %s: %s\n", o.out.c_str(), job.error.c_str());
        return EXIT_OUTPUT;
    }
    return 0;
}

int decode_file(const OPTIONS& o) {
    int status = 0;
    if (!may_write(o, status))
        return status;
    DECODE_JOB job;
    job.to_stdout = o.out == "-";
    if ((status = open_input(o, job)) != 0 || (status = open_decoded(o, job)) != 0 ||
        (status = start_decode(o, job)) != 0)
        return status;
    const bool written = decode_all(o, job);
    return finish_decode(o, job, written);
}

// DIR/NAME.wav for each input, NAME its file name without the extension.
std::string output_in_folder(const std::string& folder, const std::string& in) {
    std::string name = base_of(in);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0)
        name.resize(dot);
    return path_in_folder(folder, name + ".wav");
}

} // namespace

int main(int argc, char** system_argv) {
    std::vector<char*> arguments = program_arguments(argc, system_argv);
    char** argv = arguments.data();
    OPTIONS o;
    const int parsed = parse(argc, argv, o);
    if (parsed != 0)
        return parsed < 0 ? 0 : parsed;
    // Temporary outputs are .OUT.HEX.zavdec-part, and an interruption
    // removes them.
    set_program_name("zavdec");
    install_output_cleanup(1);
    if (o.folder.empty())
        return decode_file(o);
    FILE_STATUS folder;
    if (!path_status(o.folder, folder) || folder.kind != FILE_FOLDER) {
        std::fprintf(stderr, "zavdec: %s: not a folder\n", o.folder.c_str());
        return EXIT_OUTPUT;
    }
    std::vector<std::string> outs;
    for (const std::string& in : o.inputs) {
        outs.push_back(output_in_folder(o.folder, in));
        if (std::count(outs.begin(), outs.end(), outs.back()) > 1) {
            std::fprintf(stderr, "zavdec: two inputs would both be written to %s\n",
                         outs.back().c_str());
            return EXIT_USAGE;
        }
    }
    int status = 0, decoded = 0, failed = 0;
    for (std::size_t i = 0; i < o.inputs.size(); ++i) {
        o.in = o.inputs[i];
        o.out = outs[i];
        const int one = decode_file(o);
        status = std::max(status, one);
        (one == 0 ? decoded : failed) += 1;
    }
    if (!o.quiet)
        std::fprintf(stderr, "zavdec: %d of %zu inputs done, %d failed\n", decoded, o.inputs.size(),
                     failed);
    return status;
}
