// SPDX-License-Identifier: Zlib
// zavdec: matrix-encoded stereo back to surround, for monitoring what a
// listener's decoder unfolds. Reads any stereo file libsndfile reads and
// writes 6.1 (FL FR FC LFE BL BR BC) or 5.1 (FL FR FC LFE BL BR, the back
// centre folded into back left and right at 0.71) as 32-bit float with its
// channel mask (WAV: WAVE_FORMAT_EXTENSIBLE), or 24-bit for FLAC; the
// container by OUT's extension (wav, w64, rf64, caf, flac). The decoder's
// latency is taken out: the output is as long as the input and aligned with
// it to the sample.
//
// An output is written to a temporary file beside it and renamed into place
// when complete; an existing file is replaced only with -f, and skipped with
// -n. Exit status: 0 done, 1 usage error, 2 input problem, 3 output problem.
#include <getopt.h>
#include <sndfile.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "matrix_decoder.h"

namespace {

constexpr int EXIT_USAGE = 1;
constexpr int EXIT_INPUT = 2;
constexpr int EXIT_OUTPUT = 3;
// 5.1: the back centre goes into back left and right at the encoder's own
// fold-down gain.
constexpr float BACK_CENTER_FOLD = 0.71f;

constexpr const char* USAGE =
    "usage: zavdec [options] IN OUT\n"
    "Decodes matrix-encoded stereo IN into surround OUT (WAV, W64, RF64, CAF or FLAC\n"
    "by OUT's extension), as long as IN and aligned with it.\n"
    "  --layout 6.1|5.1  the output's channels (default 6.1: FL FR FC LFE BL BR BC)\n"
    "  --passive         the fixed sum-and-difference decode, not the active one\n"
    "  -f, --force       replace an existing OUT\n"
    "  -n, --skip-existing  leave an existing OUT as it is\n"
    "  -q, --quiet       no notes\n"
    "  -h, --help        show this help\n"
    "  -V, --version     show the version\n"
    "Exit status: 0 done, 1 usage error, 2 input problem, 3 output problem.\n";

struct OPTIONS {
    int channels = 7; // 7 for 6.1, 6 for 5.1
    std::int32_t mode = DECODE_ACTIVE;
    bool force = false;
    bool skip_existing = false;
    bool quiet = false;
    std::string in, out;
};

// The container and sample format for OUT's extension, or 0.
int output_format(const std::string& path) {
    const std::size_t dot = path.rfind('.');
    const std::size_t slash = path.rfind('/');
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

int parse(int argc, char** argv, OPTIONS& o) {
    static const option LONG[] = {
        {"layout", required_argument, nullptr, 'l'}, {"passive", no_argument, nullptr, 'p'},
        {"force", no_argument, nullptr, 'f'},        {"skip-existing", no_argument, nullptr, 'n'},
        {"quiet", no_argument, nullptr, 'q'},        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},      {nullptr, 0, nullptr, 0},
    };
    opterr = 0;
    for (;;) {
        const int c = getopt_long(argc, argv, "fnqhV", LONG, nullptr);
        if (c == -1)
            break;
        switch (c) {
        case 'l':
            if (std::strcmp(optarg, "6.1") == 0)
                o.channels = 7;
            else if (std::strcmp(optarg, "5.1") == 0)
                o.channels = 6;
            else {
                std::fprintf(stderr, "zavdec: --layout takes 6.1 or 5.1, not '%s'\n", optarg);
                return EXIT_USAGE;
            }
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
    if (o.force && o.skip_existing) {
        std::fprintf(stderr, "zavdec: -f and -n exclude each other\n");
        return EXIT_USAGE;
    }
    if (argc - optind != 2) {
        std::fprintf(stderr, "%s", USAGE);
        return EXIT_USAGE;
    }
    o.in = argv[optind];
    o.out = argv[optind + 1];
    if (output_format(o.out) == 0) {
        std::fprintf(stderr,
                     "zavdec: %s: the extension names no container zavdec writes "
                     "(wav, w64, rf64, caf, flac)\n",
                     o.out.c_str());
        return EXIT_USAGE;
    }
    return 0;
}

// A temporary name beside path: ".BASE.HEX.zavdec-part".
std::string temporary_beside(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::random_device device;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%08x%08x", device(), device());
    return folder + "." + base + "." + hex + ".zavdec-part";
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

int decode_file(const OPTIONS& o) {
    struct stat existing;
    if (stat(o.out.c_str(), &existing) == 0) {
        if (o.skip_existing) {
            if (!o.quiet)
                std::fprintf(stderr, "zavdec: %s exists; skipped\n", o.out.c_str());
            return 0;
        }
        if (!o.force) {
            std::fprintf(stderr, "zavdec: %s exists (-f replaces it, -n skips it)\n",
                         o.out.c_str());
            return EXIT_OUTPUT;
        }
        if (!S_ISREG(existing.st_mode)) {
            std::fprintf(stderr, "zavdec: %s is not a regular file\n", o.out.c_str());
            return EXIT_OUTPUT;
        }
    }

    SF_INFO in_info{};
    SOUND_FILE in(sf_open(o.in.c_str(), SFM_READ, &in_info));
    if (!in) {
        std::fprintf(stderr, "zavdec: %s: %s\n", o.in.c_str(), sf_strerror(nullptr));
        return EXIT_INPUT;
    }
    if (in_info.channels != 2) {
        std::fprintf(stderr, "zavdec: %s: %d channels; matrix-encoded stereo has 2\n", o.in.c_str(),
                     in_info.channels);
        return EXIT_INPUT;
    }

    const std::string temp = temporary_beside(o.out);
    SF_INFO out_info{};
    out_info.samplerate = in_info.samplerate;
    out_info.channels = o.channels;
    out_info.format = output_format(o.out);
    if (sf_format_check(&out_info) == 0) {
        std::fprintf(stderr, "zavdec: %s: the container does not take this rate or layout\n",
                     o.out.c_str());
        return EXIT_OUTPUT;
    }
    SOUND_FILE out(sf_open(temp.c_str(), SFM_WRITE, &out_info));
    if (!out) {
        std::fprintf(stderr, "zavdec: %s: %s\n", o.out.c_str(), sf_strerror(nullptr));
        return EXIT_OUTPUT;
    }
    int map[7];
    std::memcpy(map, MAP_61, sizeof map);
    sf_command(out.get(), SFC_SET_CHANNEL_MAP_INFO, map,
               static_cast<int>(sizeof(int)) * o.channels);
    // FLAC holds integers: clip what the decode puts beyond full scale.
    sf_command(out.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);

    constexpr std::int64_t block = 4096;
    auto decoder = std::make_unique<MATRIX_DECODER>();
    init_decoder(*decoder, o.mode);
    std::vector<float> stereo(2 * block), decoded(DECODED_CHANNELS * block),
        frames(static_cast<std::size_t>(o.channels) * block);
    std::int64_t to_drop = DECODER_LATENCY; // output frames before input frame 0's
    std::int64_t flush = DECODER_LATENCY;   // silence after the input, to bring out its end
    bool input_done = false, failed = false;
    while (!failed) {
        std::int64_t n = 0;
        if (!input_done) {
            n = sf_readf_float(in.get(), stereo.data(), block);
            if (n < block)
                input_done = true;
        }
        if (input_done && n < block) {
            const std::int64_t pad = flush < block - n ? flush : block - n;
            std::fill(stereo.begin() + 2 * n, stereo.begin() + 2 * (n + pad), 0.0f);
            n += pad;
            flush -= pad;
        }
        if (n == 0)
            break;
        decode_block(*decoder, stereo.data(), decoded.data(), n);
        const std::int64_t skip = to_drop < n ? to_drop : n;
        to_drop -= skip;
        const std::int64_t keep = n - skip;
        for (std::int64_t i = 0; i < keep; ++i) {
            const float* d = decoded.data() + DECODED_CHANNELS * (skip + i);
            float* f = frames.data() + o.channels * i;
            if (o.channels == 7) {
                std::memcpy(f, d, 7 * sizeof(float));
            } else {
                std::memcpy(f, d, 6 * sizeof(float));
                f[DECODED_BACK_LEFT] += BACK_CENTER_FOLD * d[DECODED_BACK_CENTER];
                f[DECODED_BACK_RIGHT] += BACK_CENTER_FOLD * d[DECODED_BACK_CENTER];
            }
        }
        if (keep > 0 && sf_writef_float(out.get(), frames.data(), keep) != keep)
            failed = true;
    }
    const int read_error = sf_error(in.get());
    if (sf_close(out.release()) != 0)
        failed = true;
    if (read_error != SF_ERR_NO_ERROR) {
        std::remove(temp.c_str());
        std::fprintf(stderr, "zavdec: %s: %s\n", o.in.c_str(), sf_error_number(read_error));
        return EXIT_INPUT;
    }
    if (failed || std::rename(temp.c_str(), o.out.c_str()) != 0) {
        const int e = errno;
        std::remove(temp.c_str());
        std::fprintf(stderr, "zavdec: %s: %s\n", o.out.c_str(),
                     failed ? "writing failed (disk full?)" : std::strerror(e));
        return EXIT_OUTPUT;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    OPTIONS o;
    const int parsed = parse(argc, argv, o);
    if (parsed != 0)
        return parsed < 0 ? 0 : parsed;
    return decode_file(o);
}
