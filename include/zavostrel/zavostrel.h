/* zavostrel: a 6.1-to-2 channel matrix surround encoder, as a C library.
 *
 * Seven channels in (front left, front right, centre, LFE, back left, back
 * right, back centre), two out (left, right), in blocks of any length: each
 * call continues the stream where the last one ended. The output is byte for
 * byte what the zavostrel.flt module and zavenc give for the same mix.
 *
 *     zavostrel_encoder* encoder;
 *     if (zavostrel_create(&encoder) != ZAVOSTREL_OK)
 *         return;                                  // out of memory
 *     while (mixing)
 *         zavostrel_encode_f32(encoder, frames, count, stereo);
 *     zavostrel_destroy(encoder);
 *
 * Sample scales: 32-bit input holds 2^26 (67108864) as full scale, as a
 * mixer that sums many channels into 32 bits does; float input is on the
 * +-1.0 scale; 16-bit output holds 32767 for +1.0, float output +-1.0.
 *
 * Threads: an encoder is a plain record with no locks. Calls on one encoder
 * must not overlap (one encoder per thread, or the caller's own lock); calls
 * on different encoders may run at the same time on any threads. Every call
 * except zavostrel_create allocates nothing, and none blocks.
 *
 * Every call checks its arguments first: on an error nothing is written and
 * the encoder is left as it was. No call aborts or throws.
 *
 * Usable from C99 and C++. */
#ifndef ZAVOSTREL_ZAVOSTREL_H
#define ZAVOSTREL_ZAVOSTREL_H

#include <stdint.h>

#include <zavostrel/zavostrel_version.h>

#if defined(ZAVOSTREL_BUILDING) && (defined(__GNUC__) || defined(__clang__))
#define ZAVOSTREL_API __attribute__((visibility("default")))
#else
#define ZAVOSTREL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Results. Every call that can fail returns one of these. */
enum zavostrel_result {
    ZAVOSTREL_OK = 0,
    ZAVOSTREL_ERROR_NULL_POINTER = -1,  /* an encoder, buffer or record pointer was null */
    ZAVOSTREL_ERROR_BAD_COUNT = -2,     /* a negative frame count */
    ZAVOSTREL_ERROR_OUT_OF_MEMORY = -3, /* zavostrel_create could not allocate the encoder */
};

/* The channels of an interleaved input frame, in the order the seven samples
 * of each frame are stored. */
enum zavostrel_channel {
    ZAVOSTREL_FRONT_LEFT = 0,
    ZAVOSTREL_FRONT_RIGHT = 1,
    ZAVOSTREL_CENTER = 2,
    ZAVOSTREL_LFE = 3,
    ZAVOSTREL_BACK_LEFT = 4,
    ZAVOSTREL_BACK_RIGHT = 5,
    ZAVOSTREL_BACK_CENTER = 6,
    ZAVOSTREL_INPUT_CHANNELS = 7,
};

/* The channels of an output frame: left first, then right. */
enum zavostrel_output_channel {
    ZAVOSTREL_LEFT = 0,
    ZAVOSTREL_RIGHT = 1,
    ZAVOSTREL_OUTPUT_CHANNELS = 2,
};

/* The host mixer's four mix buffers, 32-bit samples on the 2^26 scale. Frame
 * i of front (front left, front right), center_lfe (centre, LFE) and back
 * (back left, back right) is at positions 2i and 2i + 1; frame i of
 * back_center is at position i. */
typedef struct zavostrel_mix_buffers {
    const int32_t* front;
    const int32_t* center_lfe;
    const int32_t* back;
    const int32_t* back_center;
} zavostrel_mix_buffers;

/* An encoder: one continuous stream's filter histories and steering
 * envelopes. Opaque; a few hundred bytes plus the space of its block
 * conversions (about 36 KiB). */
typedef struct zavostrel_encoder zavostrel_encoder;

/* The library's version as ZAVOSTREL_VERSION_NUMBER encodes it:
 * major * 10000 + minor * 100 + patch. Compare it with the macro to tell
 * the library loaded at run time from the header compiled against. */
ZAVOSTREL_API int32_t zavostrel_version(void);

/* The library's version as text, "MAJOR.MINOR.PATCH"; a static string. */
ZAVOSTREL_API const char* zavostrel_version_string(void);

/* A short English text for a result code; a static string (an unknown code
 * gives "unknown result"). */
ZAVOSTREL_API const char* zavostrel_strerror(int32_t result);

/* Creates an encoder in the state of a stream that has so far been silent.
 *   encoder: out, the new encoder, or null on failure
 *   returns: ZAVOSTREL_OK, ZAVOSTREL_ERROR_NULL_POINTER (encoder null) or
 *            ZAVOSTREL_ERROR_OUT_OF_MEMORY */
ZAVOSTREL_API int32_t zavostrel_create(zavostrel_encoder** encoder);

/* Frees an encoder; null is allowed and does nothing. */
ZAVOSTREL_API void zavostrel_destroy(zavostrel_encoder* encoder);

/* Starts a new stream: the encoder returns to the state zavostrel_create gave
 * it (every history and envelope at silence).
 *   returns: ZAVOSTREL_OK or ZAVOSTREL_ERROR_NULL_POINTER */
ZAVOSTREL_API int32_t zavostrel_reset(zavostrel_encoder* encoder);

/* The encoding calls. Each encodes frame_count frames, in order, continuing
 * the encoder's stream, and writes 2 * frame_count output samples,
 * interleaved left then right; a frame_count of 0 writes nothing. The output
 * must not overlap the input.
 *   encoder:     in/out
 *   in:          in, frame_count frames (see each call for the layout)
 *   frame_count: in, 0 or more
 *   out:         out, 2 * frame_count samples
 *   returns:     ZAVOSTREL_OK, ZAVOSTREL_ERROR_NULL_POINTER (encoder, in, out
 *                or one of the mix buffers null, whatever frame_count is) or
 *                ZAVOSTREL_ERROR_BAD_COUNT (frame_count negative) */

/* Interleaved 32-bit input, ZAVOSTREL_INPUT_CHANNELS samples a frame in
 * zavostrel_channel order, on the 2^26 scale. */
ZAVOSTREL_API int32_t zavostrel_encode_s32(zavostrel_encoder* encoder, const int32_t* in,
                                           int32_t frame_count, int16_t* out);

/* Interleaved float input, ZAVOSTREL_INPUT_CHANNELS samples a frame in
 * zavostrel_channel order, on the +-1.0 scale. Each sample becomes
 * x * 2^26 rounded to the nearest integer (ties to even, saturated to 32
 * bits, NaN as 0): the conversion zavenc and the LV2 plug-in make, so a
 * 16-bit sample s given as s / 32768.0f encodes as the mixer's s * 2^11. */
ZAVOSTREL_API int32_t zavostrel_encode_f32(zavostrel_encoder* encoder, const float* in,
                                           int32_t frame_count, int16_t* out);

/* The host mixer's four buffers as input, read in place. */
ZAVOSTREL_API int32_t zavostrel_encode_mix(zavostrel_encoder* encoder,
                                           const zavostrel_mix_buffers* in, int32_t frame_count,
                                           int16_t* out);

/* The same three inputs with the encoder's results kept as floats within
 * [-1, 1], interleaved left then right: r * 32767 rounded to the nearest
 * integer (ties to even) is the 16-bit output of the calls above. The stream
 * continues across calls of either kind. */
ZAVOSTREL_API int32_t zavostrel_encode_s32_float(zavostrel_encoder* encoder, const int32_t* in,
                                                 int32_t frame_count, float* out);
ZAVOSTREL_API int32_t zavostrel_encode_f32_float(zavostrel_encoder* encoder, const float* in,
                                                 int32_t frame_count, float* out);
ZAVOSTREL_API int32_t zavostrel_encode_mix_float(zavostrel_encoder* encoder,
                                                 const zavostrel_mix_buffers* in,
                                                 int32_t frame_count, float* out);

#ifdef __cplusplus
}
#endif

#endif
