/* SPDX-License-Identifier: Zlib */
/* Embedding the encoder the way a game engine's mixer would: every block the
 * mixer produces, seven channels of float frames on the +-1.0 scale, goes
 * through the encoder, and the 16-bit stereo that comes out goes to the
 * sound device. The encoder is created once, before the first block, and
 * carries the stream from block to block; nothing is allocated per block.
 *
 * Here the "mixer" reads its seven-channel mix from a file of raw
 * little-endian 32-bit frames on the 2^26 scale (as vectors/mix_input.raw
 * holds them) and the "sound device" is a file of raw 16-bit stereo:
 *
 *     mixer IN.raw OUT.raw
 *
 * The output is byte for byte what zavenc and the zavostrel.flt module give
 * for the same mix. */
#include <stdint.h>
#include <stdio.h>

#include <zavostrel/zavostrel.h>

/* Frames per mixer block, as an engine would mix them between two device
 * callbacks. */
#define BLOCK_FRAMES 512

/* Fills block with up to BLOCK_FRAMES frames of the mix; returns how many. */
static int32_t mix_next_block(FILE* source, float block[BLOCK_FRAMES * ZAVOSTREL_INPUT_CHANNELS]) {
    int32_t samples[BLOCK_FRAMES * ZAVOSTREL_INPUT_CHANNELS];
    size_t frames =
        fread(samples, sizeof samples[0] * ZAVOSTREL_INPUT_CHANNELS, BLOCK_FRAMES, source);
    size_t i;
    for (i = 0; i < frames * ZAVOSTREL_INPUT_CHANNELS; ++i)
        block[i] = (float)samples[i] / 67108864.0f; /* 2^26 is full scale */
    return (int32_t)frames;
}

int main(int argc, char** argv) {
    static float block[BLOCK_FRAMES * ZAVOSTREL_INPUT_CHANNELS];
    static int16_t stereo[BLOCK_FRAMES * ZAVOSTREL_OUTPUT_CHANNELS];
    zavostrel_encoder* encoder;
    FILE* source;
    FILE* device;
    int32_t frames;
    int32_t result;
    int status = 0;

    if (argc != 3) {
        fprintf(stderr, "usage: mixer IN.raw OUT.raw\n");
        return 2;
    }
    if (ZAVOSTREL_VERSION_MAJOR != zavostrel_version() / 10000) {
        fprintf(stderr, "mixer: built for zavostrel %s but running with %s\n",
                ZAVOSTREL_VERSION_STRING, zavostrel_version_string());
        return 1;
    }
    result = zavostrel_create(&encoder);
    if (result != ZAVOSTREL_OK) {
        fprintf(stderr, "mixer: %s\n", zavostrel_strerror(result));
        return 1;
    }
    source = fopen(argv[1], "rb");
    device = fopen(argv[2], "wb");
    if (source == NULL || device == NULL) {
        fprintf(stderr, "mixer: cannot open '%s'\n", source == NULL ? argv[1] : argv[2]);
        status = 1;
    }
    while (status == 0 && (frames = mix_next_block(source, block)) > 0) {
        result = zavostrel_encode_f32(encoder, block, frames, stereo);
        if (result != ZAVOSTREL_OK) {
            fprintf(stderr, "mixer: %s\n", zavostrel_strerror(result));
            status = 1;
        } else if (fwrite(stereo, sizeof stereo[0] * ZAVOSTREL_OUTPUT_CHANNELS, (size_t)frames,
                          device) != (size_t)frames) {
            fprintf(stderr, "mixer: cannot write '%s'\n", argv[2]);
            status = 1;
        }
    }
    if (source != NULL)
        fclose(source);
    if (device != NULL && fclose(device) != 0 && status == 0) {
        fprintf(stderr, "mixer: cannot write '%s'\n", argv[2]);
        status = 1;
    }
    zavostrel_destroy(encoder);
    return status;
}
