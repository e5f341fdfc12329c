// SPDX-License-Identifier: Zlib
// Prints the separation of every full-range channel through the active and
// the passive decoder: band-limited noise (200 Hz to 2 kHz, 10 s at 48 kHz) on
// one input channel at a time and on the pairs C+BC, FL+BL and FR+BR, encoded
// by the library; each row is one stem, each column an output's power in dB
// relative to the stem's own output (pairs: to one noise's power).
//
//   separation                 the two tables
//   separation --stems DIR     also writes each encoded stem as DIR/NAME.wav
//   separation --measure DIR   the table of DIR/NAME.decoded.wav instead: 6.1
//                              float WAVs another decoder wrote from the stems,
//                              channels in the decoder's order (FL FR FC LFE
//                              BL BR BC)
#include <sndfile.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "separation.h"

namespace {

constexpr std::int32_t FRAMES = 10 * SEPARATION_RATE;
constexpr double RMS = 0.1;
constexpr std::int64_t SETTLE = SEPARATION_RATE / 10;
const char* const NAMES[DECODED_CHANNELS] = {"FL", "FR", "C", "LFE", "BL", "BR", "BC"};
constexpr int INPUT_OF[DECODED_CHANNELS] = {
    ZAVOSTREL_FRONT_LEFT, ZAVOSTREL_FRONT_RIGHT, ZAVOSTREL_CENTER,     ZAVOSTREL_LFE,
    ZAVOSTREL_BACK_LEFT,  ZAVOSTREL_BACK_RIGHT,  ZAVOSTREL_BACK_CENTER};

struct Stem {
    const char* name;
    int first, second; // decoded channels driven; second -1 for one alone
};

constexpr Stem STEMS[] = {
    {"FL", DECODED_FRONT_LEFT, -1},
    {"FR", DECODED_FRONT_RIGHT, -1},
    {"C", DECODED_CENTER, -1},
    {"BL", DECODED_BACK_LEFT, -1},
    {"BR", DECODED_BACK_RIGHT, -1},
    {"BC", DECODED_BACK_CENTER, -1},
    {"C+BC", DECODED_CENTER, DECODED_BACK_CENTER},
    {"FL+BL", DECODED_FRONT_LEFT, DECODED_BACK_LEFT},
    {"FR+BR", DECODED_FRONT_RIGHT, DECODED_BACK_RIGHT},
};

std::vector<float> encoded_stem(const Stem& s) {
    std::vector<float> channels[7];
    // The seeds the decoder's tests use for the same channels.
    channels[INPUT_OF[s.first]] = band_noise(FRAMES, 11u + static_cast<unsigned>(s.first), RMS);
    if (s.second >= 0)
        channels[INPUT_OF[s.second]] =
            band_noise(FRAMES, 101u + static_cast<unsigned>(s.second), RMS);
    return encode_channels(channels, FRAMES);
}

void print_row(const Stem& s, const std::vector<float>& decoded) {
    double power[DECODED_CHANNELS];
    channel_powers(decoded, SETTLE, power);
    const double reference = s.second >= 0 ? RMS * RMS : power[s.first];
    std::printf("| %-5s |", s.name);
    for (int c = 0; c < DECODED_CHANNELS; ++c)
        std::printf(" %6.1f |", decibels(power[c] / reference));
    std::printf("\n");
}

void print_header(const char* title) {
    std::printf("\n%s\n\n| stem  |", title);
    for (const char* n : NAMES)
        std::printf(" %6s |", n);
    std::printf("\n|-------|");
    for (int c = 0; c < DECODED_CHANNELS; ++c)
        std::printf("--------|");
    std::printf("\n");
}

bool write_stem(const std::string& path, const std::vector<float>& stereo) {
    SF_INFO info{};
    info.samplerate = SEPARATION_RATE;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (f == nullptr)
        return false;
    // The stem is the encoder's 16-bit output; s / 32767 back to s exactly.
    std::vector<short> pcm(stereo.size());
    for (std::size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<short>(std::lround(stereo[i] * 32767.0));
    const bool ok = sf_write_short(f, pcm.data(), static_cast<sf_count_t>(pcm.size())) ==
                    static_cast<sf_count_t>(pcm.size());
    return sf_close(f) == 0 && ok;
}

bool read_decoded(const std::string& path, std::vector<float>& decoded) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (f == nullptr || info.channels != DECODED_CHANNELS) {
        if (f != nullptr)
            sf_close(f);
        return false;
    }
    decoded.resize(static_cast<std::size_t>(info.frames) * DECODED_CHANNELS);
    sf_readf_float(f, decoded.data(), info.frames);
    sf_close(f);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    const bool stems = argc == 3 && std::strcmp(argv[1], "--stems") == 0;
    const bool measure = argc == 3 && std::strcmp(argv[1], "--measure") == 0;
    if (argc != 1 && !stems && !measure) {
        std::fprintf(stderr, "usage: separation [--stems DIR | --measure DIR]\n");
        return 2;
    }
    if (measure) {
        print_header("Another decoder, output power in dB");
        for (const Stem& s : STEMS) {
            std::vector<float> decoded;
            const std::string path = std::string(argv[2]) + "/" + s.name + ".decoded.wav";
            if (!read_decoded(path, decoded)) {
                std::fprintf(stderr, "separation: cannot read %s as 7 channels\n", path.c_str());
                return 1;
            }
            print_row(s, decoded);
        }
        return 0;
    }
    std::vector<float> encoded[sizeof STEMS / sizeof STEMS[0]];
    for (std::size_t i = 0; i < sizeof STEMS / sizeof STEMS[0]; ++i) {
        encoded[i] = encoded_stem(STEMS[i]);
        if (stems && !write_stem(std::string(argv[2]) + "/" + STEMS[i].name + ".wav", encoded[i])) {
            std::fprintf(stderr, "separation: cannot write into %s\n", argv[2]);
            return 1;
        }
    }
    const std::int32_t modes[2] = {DECODE_ACTIVE, DECODE_PASSIVE};
    const char* const titles[2] = {"Active decoder, output power in dB",
                                   "Passive decoder, output power in dB"};
    for (int m = 0; m < 2; ++m) {
        print_header(titles[m]);
        for (std::size_t i = 0; i < sizeof STEMS / sizeof STEMS[0]; ++i)
            print_row(STEMS[i], decode_aligned(encoded[i], modes[m]));
    }
    return 0;
}
