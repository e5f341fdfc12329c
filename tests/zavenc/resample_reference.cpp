// SPDX-License-Identifier: Zlib
// A test helper that resamples a sound file the plain way, independent of
// zavenc: the whole file at once through soxr_oneshot at the very-high-quality
// setting (SOXR_VHQ, doubles in and out), written as a 64-bit float WAV of the
// same channels. zavenc --rate must give exactly the bytes of encoding this
// file.
//
// Usage: resample_reference IN RATE OUT
#include <sndfile.h>
#include <soxr.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: resample_reference IN RATE OUT\n");
        return 2;
    }
    SF_INFO info{};
    SNDFILE* in = sf_open(argv[1], SFM_READ, &info);
    if (in == nullptr) {
        std::fprintf(stderr, "%s: %s\n", argv[1], sf_strerror(nullptr));
        return 1;
    }
    const int rate = std::atoi(argv[2]);
    const auto channels = static_cast<std::size_t>(info.channels);
    std::vector<double> samples(static_cast<std::size_t>(info.frames) * channels);
    if (sf_readf_double(in, samples.data(), info.frames) != info.frames) {
        std::fprintf(stderr, "%s: short read\n", argv[1]);
        return 1;
    }
    sf_close(in);
    const auto frames = static_cast<std::size_t>(info.frames);
    const std::size_t capacity =
        frames * static_cast<std::size_t>(rate) / static_cast<std::size_t>(info.samplerate) + 1024;
    std::vector<double> out(capacity * channels);
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    std::size_t done = 0;
    const soxr_error_t error =
        soxr_oneshot(info.samplerate, rate, static_cast<unsigned>(info.channels), samples.data(),
                     frames, nullptr, out.data(), capacity, &done, &io, &quality, &runtime);
    if (error != nullptr) {
        std::fprintf(stderr, "soxr: %s\n", error);
        return 1;
    }
    SF_INFO out_info{};
    out_info.samplerate = rate;
    out_info.channels = info.channels;
    out_info.format = SF_FORMAT_WAV | SF_FORMAT_DOUBLE;
    SNDFILE* file = sf_open(argv[3], SFM_WRITE, &out_info);
    if (file == nullptr || sf_writef_double(file, out.data(), static_cast<sf_count_t>(done)) !=
                               static_cast<sf_count_t>(done)) {
        std::fprintf(stderr, "%s: cannot write\n", argv[3]);
        return 1;
    }
    sf_close(file);
    std::printf("%zu\n", done);
    return 0;
}
