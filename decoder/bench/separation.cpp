// SPDX-License-Identifier: Zlib
// Prints the separation of every full-range channel through the active and
// the passive decoder: band-limited noise (200 Hz to 2 kHz, 10 s at 48 kHz),
// encoded by the library, on one input channel at a time, on the pairs C+BC,
// FL+BL and FR+BR at once, and on two or three channels in turn (A/B: a
// quarter second each; A/B/C: 50 ms each). Each row is one stem, each column
// an output's power in dB relative to the stem's own output (one channel) or
// to one noise's power over the stem (several). For the stems in turns a
// second table gives each channel's own output while another plays: how
// closely the steering follows (its smear).
//
//   separation                 the two tables
//   separation --stems DIR     also writes each encoded stem as DIR/NAME.wav
//                              ('-' for the '/' of a name)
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
    int channel[3]; // decoded channels driven, -1 for none
    int turn;       // 0: all at once; else each alone in turn for this many ms
};

constexpr Stem STEMS[] = {
    {"FL", {DECODED_FRONT_LEFT, -1, -1}, 0},
    {"FR", {DECODED_FRONT_RIGHT, -1, -1}, 0},
    {"C", {DECODED_CENTER, -1, -1}, 0},
    {"BL", {DECODED_BACK_LEFT, -1, -1}, 0},
    {"BR", {DECODED_BACK_RIGHT, -1, -1}, 0},
    {"BC", {DECODED_BACK_CENTER, -1, -1}, 0},
    {"C+BC", {DECODED_CENTER, DECODED_BACK_CENTER, -1}, 0},
    {"FL+BL", {DECODED_FRONT_LEFT, DECODED_BACK_LEFT, -1}, 0},
    {"FR+BR", {DECODED_FRONT_RIGHT, DECODED_BACK_RIGHT, -1}, 0},
    {"C/BC", {DECODED_CENTER, DECODED_BACK_CENTER, -1}, 250},
    {"FL/BL", {DECODED_FRONT_LEFT, DECODED_BACK_LEFT, -1}, 250},
    {"FL/C", {DECODED_FRONT_LEFT, DECODED_CENTER, -1}, 250},
    {"FL/BC/BR", {DECODED_FRONT_LEFT, DECODED_BACK_CENTER, DECODED_BACK_RIGHT}, 50},
    {"C/BL/FR", {DECODED_CENTER, DECODED_BACK_LEFT, DECODED_FRONT_RIGHT}, 50},
};
constexpr int STEM_COUNT = sizeof STEMS / sizeof STEMS[0];

int channel_count(const Stem& s) {
    int n = 0;
    while (n < 3 && s.channel[n] >= 0)
        ++n;
    return n;
}

// Which of the stem's channels plays at frame i (turn stems only).
int playing(const Stem& s, std::int64_t i) {
    const std::int64_t turn = static_cast<std::int64_t>(s.turn) * SEPARATION_RATE / 1000;
    return static_cast<int>(i / turn % channel_count(s));
}

// The stem's file name: its name with '-' for '/'.
std::string file_name(const Stem& s) {
    std::string n = s.name;
    for (char& c : n)
        if (c == '/')
            c = '-';
    return n;
}

std::vector<float> encoded_stem(const Stem& s) {
    std::vector<float> channels[7];
    const int n = channel_count(s);
    for (int j = 0; j < n; ++j) {
        // The seeds the decoder's tests use for the same channels.
        const unsigned seed =
            (j == 0 ? 11u : 101u * static_cast<unsigned>(j)) + static_cast<unsigned>(s.channel[j]);
        std::vector<float>& c = channels[INPUT_OF[s.channel[j]]];
        c = band_noise(FRAMES, seed, RMS);
        if (s.turn > 0)
            for (std::int32_t i = 0; i < FRAMES; ++i)
                if (playing(s, i) != j)
                    c[i] = 0.0f;
    }
    return encode_channels(channels, FRAMES);
}

void print_row(const Stem& s, const std::vector<float>& decoded) {
    double power[DECODED_CHANNELS];
    channel_powers(decoded, SETTLE, power);
    const int n = channel_count(s);
    const double reference =
        n == 1 ? power[s.channel[0]] : (s.turn > 0 ? RMS * RMS / n : RMS * RMS);
    std::printf("| %-8s |", s.name);
    for (int c = 0; c < DECODED_CHANNELS; ++c)
        std::printf(" %6.1f |", decibels(power[c] / reference));
    std::printf("\n");
}

// For a stem in turns: the power in each channel's own output while another
// plays, in dB relative to one noise's power (the steering's smear).
void print_smear(const Stem& s, const std::vector<float>& decoded) {
    const int n = channel_count(s);
    double off[3] = {0.0, 0.0, 0.0};
    std::int64_t count[3] = {0, 0, 0};
    const std::int64_t frames = static_cast<std::int64_t>(decoded.size() / DECODED_CHANNELS);
    for (std::int64_t i = SETTLE; i < frames; ++i) {
        const int p = playing(s, i);
        for (int j = 0; j < n; ++j) {
            if (j == p)
                continue;
            const double v = decoded[static_cast<std::size_t>(i) * DECODED_CHANNELS + s.channel[j]];
            off[j] += v * v;
            ++count[j];
        }
    }
    std::printf("| %-8s |", s.name);
    for (int j = 0; j < 3; ++j) {
        if (j < n)
            std::printf(" %s %.1f |", NAMES[s.channel[j]],
                        decibels(off[j] / static_cast<double>(count[j]) / (RMS * RMS)));
        else
            std::printf("  |");
    }
    std::printf("\n");
}

void print_header(const char* title) {
    std::printf("\n%s\n\n| stem     |", title);
    for (const char* n : NAMES)
        std::printf(" %6s |", n);
    std::printf("\n|----------|");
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
    std::vector<float> decoded[2][STEM_COUNT];
    const char* titles[2] = {"Active decoder", "Passive decoder"};
    int tables = 2;
    if (measure) {
        titles[0] = "Another decoder";
        tables = 1;
        for (int i = 0; i < STEM_COUNT; ++i) {
            const std::string path =
                std::string(argv[2]) + "/" + file_name(STEMS[i]) + ".decoded.wav";
            if (!read_decoded(path, decoded[0][i])) {
                std::fprintf(stderr, "separation: cannot read %s as 7 channels\n", path.c_str());
                return 1;
            }
        }
    } else {
        for (int i = 0; i < STEM_COUNT; ++i) {
            const std::vector<float> encoded = encoded_stem(STEMS[i]);
            if (stems &&
                !write_stem(std::string(argv[2]) + "/" + file_name(STEMS[i]) + ".wav", encoded)) {
                std::fprintf(stderr, "separation: cannot write into %s\n", argv[2]);
                return 1;
            }
            decoded[0][i] = decode_aligned(encoded, DECODE_ACTIVE);
            decoded[1][i] = decode_aligned(encoded, DECODE_PASSIVE);
        }
    }
    for (int t = 0; t < tables; ++t) {
        print_header((std::string(titles[t]) + ", output power in dB").c_str());
        for (int i = 0; i < STEM_COUNT; ++i)
            print_row(STEMS[i], decoded[t][i]);
        std::printf("\n%s, each channel's own output while another plays, dB\n\n"
                    "| stem     | first | second | third |\n"
                    "|----------|-------|--------|-------|\n",
                    titles[t]);
        for (int i = 0; i < STEM_COUNT; ++i)
            if (STEMS[i].turn > 0)
                print_smear(STEMS[i], decoded[t][i]);
    }
    return 0;
}
