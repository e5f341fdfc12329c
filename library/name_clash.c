/* SPDX-License-Identifier: Zlib
 *
 * A C program that defines, for its own use, names the encoder uses inside
 * the library (its coefficient tables, its routines), links libzavostrel.a
 * and encodes a raw 32-bit seven-channel file to raw 16-bit stereo. It links
 * only while the archive keeps those names to itself.
 *
 * usage: name_clash IN.raw OUT.raw */
#include <stdio.h>
#include <stdlib.h>

#include <zavostrel/zavostrel.h>

/* The program's own tables and routines of the encoder's names. */
const float LOWPASS_COEFS[5] = {1.0f, 2.0f, 3.0f, 4.0f, 5.0f};
const float HIGHPASS_COEFS[5] = {5.0f, 4.0f, 3.0f, 2.0f, 1.0f};
float ALLPASS_COEFS[6];
int init_encoder(void) {
    return 7;
}
int encode_mix_block(int frames) {
    return 2 * frames;
}

int main(int argc, char** argv) {
    enum { BLOCK = 4096 };
    static int32_t in[BLOCK * ZAVOSTREL_INPUT_CHANNELS];
    static int16_t out[BLOCK * ZAVOSTREL_OUTPUT_CHANNELS];
    zavostrel_encoder* encoder;
    FILE* input;
    FILE* output;
    size_t frames;
    if (argc != 3)
        return 2;
    /* the program's names are its own: unchanged by the library */
    if (LOWPASS_COEFS[0] != 1.0f || init_encoder() != 7 || encode_mix_block(3) != 6)
        return 3;
    input = fopen(argv[1], "rb");
    output = fopen(argv[2], "wb");
    if (input == NULL || output == NULL || zavostrel_create(&encoder) != ZAVOSTREL_OK)
        return 1;
    while ((frames = fread(in, sizeof in[0] * ZAVOSTREL_INPUT_CHANNELS, BLOCK, input)) > 0) {
        if (zavostrel_encode_s32(encoder, in, (int32_t)frames, out) != ZAVOSTREL_OK)
            return 1;
        fwrite(out, sizeof out[0] * ZAVOSTREL_OUTPUT_CHANNELS, frames, output);
    }
    zavostrel_destroy(encoder);
    return fclose(output) == 0 && fclose(input) == 0 ? 0 : 1;
}
