// SPDX-License-Identifier: Zlib
// The I/O floor of zavenc: what encoding a file would cost if the encoder
// itself were free. Reads a 16-bit file through libsndfile in blocks, as
// zavenc does, keeps two of its channels and writes them as a 16-bit stereo
// WAV of the size zavenc writes. No DSP, no threads.
//
// Usage: io_floor IN.wav OUT.wav
#include <sndfile.h>

#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: io_floor IN.wav OUT.wav\n");
        return 1;
    }
    SF_INFO in_info{};
    SNDFILE* in = sf_open(argv[1], SFM_READ, &in_info);
    if (in == nullptr || in_info.channels < 2) {
        std::fprintf(stderr, "io_floor: %s: %s\n", argv[1], sf_strerror(in));
        return 1;
    }
    SF_INFO out_info{};
    out_info.samplerate = in_info.samplerate;
    out_info.channels = 2;
    out_info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* out = sf_open(argv[2], SFM_WRITE, &out_info);
    if (out == nullptr) {
        std::fprintf(stderr, "io_floor: %s: %s\n", argv[2], sf_strerror(nullptr));
        sf_close(in);
        return 1;
    }
    const sf_count_t block = 16384;
    const int channels = in_info.channels;
    std::vector<short> frames(static_cast<std::size_t>(block * channels));
    std::vector<short> stereo(static_cast<std::size_t>(block * 2));
    sf_count_t n;
    while ((n = sf_readf_short(in, frames.data(), block)) > 0) {
        for (sf_count_t i = 0; i < n; ++i) {
            stereo[2 * i] = frames[i * channels];
            stereo[2 * i + 1] = frames[i * channels + 1];
        }
        if (sf_writef_short(out, stereo.data(), n) != n) {
            std::fprintf(stderr, "io_floor: %s: %s\n", argv[2], sf_strerror(out));
            return 1;
        }
    }
    sf_close(in);
    return sf_close(out) == 0 ? 0 : 1;
}
