// SPDX-License-Identifier: Zlib
// The I/O floor of zavenc: what encoding a file would cost if the encoder
// itself were free. Reads a 16-bit file through libsndfile in blocks, as
// zavenc does, keeps two of its channels and writes them as a 16-bit stereo
// WAV of the size zavenc writes. No DSP, no threads. With --durable it also
// syncs the output to the disk before closing it, as zavenc does with every
// output: the durable floor.
//
// Usage: io_floor [--durable] IN.wav OUT.wav
#include <sndfile.h>

#include <cstdio>
#include <cstring>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

// Writes the file's data out to the disk (its pages are the file's, whichever
// descriptor wrote them).
bool sync_file(const char* path) {
#if defined(_WIN32)
    const int fd = _open(path, _O_RDWR);
    if (fd < 0)
        return false;
    const bool synced = _commit(fd) == 0;
    return _close(fd) == 0 && synced;
#else
    const int fd = open(path, O_RDONLY);
    if (fd < 0)
        return false;
    const bool synced = fsync(fd) == 0;
    return close(fd) == 0 && synced;
#endif
}

} // namespace

int main(int argc, char** argv) {
    const bool durable = argc == 4 && std::strcmp(argv[1], "--durable") == 0;
    if (durable) {
        --argc;
        ++argv;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: io_floor [--durable] IN.wav OUT.wav\n");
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
    if (sf_close(out) != 0)
        return 1;
    return durable && !sync_file(argv[2]) ? 1 : 0;
}
