/* SPDX-License-Identifier: Zlib */
/* Decodes an audio file with libsndfile to raw little-endian 64-bit floats,
 * frame by frame as libsndfile gives them, optionally resampled by libsoxr at
 * its very-high-quality setting in double precision (as zavenc --rate uses it):
 *
 *     decode_file IN OUT.raw [RATE]
 *
 * Built natively and for Windows from this one source, so that the two
 * builds of the libraries can be compared byte for byte on the same files. */
#include <stdio.h>
#include <stdlib.h>

#include <sndfile.h>
#include <soxr.h>

#define BLOCK 4096

static int fail(const char* what, const char* detail) {
    fprintf(stderr, "decode_file: %s: %s\n", what, detail);
    return 1;
}

int main(int argc, char** argv) {
    SF_INFO info = {0};
    SNDFILE* in;
    FILE* out;
    double* frames;
    sf_count_t total;
    if (argc != 3 && argc != 4)
        return fail("usage", "decode_file IN OUT.raw [RATE]");
    in = sf_open(argv[1], SFM_READ, &info);
    if (in == NULL)
        return fail(argv[1], sf_strerror(NULL));
    /* The whole file at once: the fixtures are short. */
    frames = malloc(sizeof(double) * (size_t)(info.frames * info.channels));
    total = frames == NULL ? 0 : sf_readf_double(in, frames, info.frames);
    sf_close(in);
    if (total != info.frames)
        return fail(argv[1], "short read");
    if (argc == 4) {
        const double rate = atof(argv[3]);
        const size_t capacity = (size_t)(total * rate / info.samplerate) + BLOCK;
        double* resampled = malloc(sizeof(double) * capacity * (size_t)info.channels);
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
        size_t done = 0;
        soxr_error_t error;
        if (resampled == NULL)
            return fail(argv[1], "out of memory");
        error = soxr_oneshot(info.samplerate, rate, (unsigned)info.channels, frames, (size_t)total,
                             NULL, resampled, capacity, &done, &io, &quality, NULL);
        if (error)
            return fail("soxr", error);
        free(frames);
        frames = resampled;
        total = (sf_count_t)done;
    }
    out = fopen(argv[2], "wb");
    if (out == NULL ||
        fwrite(frames, sizeof(double) * (size_t)info.channels, (size_t)total, out) !=
            (size_t)total ||
        fclose(out) != 0)
        return fail(argv[2], "cannot write");
    printf("%s: %d channels, %d Hz, %lld frames\n", argv[1], info.channels, info.samplerate,
           (long long)total);
    return 0;
}
