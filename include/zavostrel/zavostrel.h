/* SPDX-License-Identifier: Zlib
 *
 * zavostrel: a 6.1-to-2 channel matrix surround encoder, as a C library.
 *
 * Seven channels in (front left, front right, centre, LFE, back left, back
 * right, back centre), two out (left, right), in blocks of any length: each
 * call continues the stream where the last one ended. The output is byte for
 * byte what the zavostrel.flt module and zavenc give for the same mix.
 *
 *     zavostrel_encoder* encoder;
 *     if (zavostrel_create(&encoder) != ZAVOSTREL_OK)
 *         return;                                  (out of memory)
 *     while (mixing)
 *         zavostrel_encode_f32(encoder, frames, count, stereo);
 *     zavostrel_destroy(encoder);
 *
 * Sample scales: 32-bit input holds 2^26 (67108864) as full scale, as a
 * mixer that sums many channels into 32 bits does; float input is on the
 * +-1.0 scale; 16-bit output holds 32767 for +1.0, float output +-1.0. The
 * output never leaves -32767..32767 (float: [-1, 1]); -32768 never occurs.
 *
 * Sample rate: the encoder never reads it. Its filters have fixed
 * coefficients, so every filter frequency is a fixed fraction of the rate
 * the mix runs at: the high-pass of the full-range inputs and the LFE
 * low-pass have their corner at 0.0018 of the rate (80 Hz at 44.1 kHz, 87 Hz
 * at 48 kHz, 174 Hz at 96 kHz), and the back channels lag the front by
 * 90 +- 5 degrees from 0.0019 to 0.0617 of the rate. Resample a mix to the
 * rate the game mixes at to hear what the game will play.
 *
 * Latency: none. Output frame i depends on input frames 0 to i only, and a
 * call writes every frame it reads.
 *
 * Floating point: the output is the same, bit for bit, on every processor,
 * build and thread, and whatever floating-point settings the calling thread
 * has made (rounding mode, flush-to-zero, denormals-are-zero, unmasked
 * exceptions, the x87 control word): each encoding call puts the encoder's
 * own in place (round to nearest, no flush-to-zero, every exception masked)
 * and hands the caller's back exactly as it was, exception flags included.
 * The encoder does no x87 arithmetic; setting the x87 control word is a
 * defence for 32-bit callers, whose float returns pass through the x87
 * stack.
 *
 * Memory: an encoder is ZAVOSTREL_ENCODER_SIZE bytes (zavostrel_size(): 264
 * on 64-bit targets, 192 on 32-bit ones). zavostrel_create takes it from
 * malloc; zavostrel_init builds one in memory of the caller's own (an
 * engine's allocator, a static buffer) and allocates nothing. An encoding
 * call needs at most ZAVOSTREL_STACK_BYTES (12 KiB) of stack on x86 and
 * x86-64 (measured on x86-64: about 10.3 KiB), and allocates nothing.
 *
 * Counts: every call takes any frame count from 0 to INT32_MAX; the encoder
 * works through it in blocks inside.
 *
 * Threads: an encoder is a plain record with no locks. Calls on one encoder
 * must not overlap (one encoder per thread, or the caller's own lock); calls
 * on different encoders may run at the same time on any threads. None
 * blocks.
 *
 * Every call checks its arguments first: on an error nothing is written and
 * the encoder is left as it was. No call aborts or throws.
 *
 * Usable from C89 and every later C, and from C++98 and every later C++. */
#ifndef ZAVOSTREL_ZAVOSTREL_H
#define ZAVOSTREL_ZAVOSTREL_H

#include <stddef.h>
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
    ZAVOSTREL_ERROR_BAD_MEMORY = -4     /* zavostrel_init: too small, or not aligned */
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
    ZAVOSTREL_INPUT_CHANNELS = 7
};

/* The channels of an output frame: left first, then right. */
enum zavostrel_output_channel {
    ZAVOSTREL_LEFT = 0,
    ZAVOSTREL_RIGHT = 1,
    ZAVOSTREL_OUTPUT_CHANNELS = 2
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

/* An encoder: one continuous stream's filter histories, steering envelopes
 * and the pointers between them. Opaque. */
typedef struct zavostrel_encoder zavostrel_encoder;

/* The size of an encoder in bytes, as zavostrel_size() returns it for this
 * target, and the alignment zavostrel_init needs (what malloc gives, and any
 * double's). */
#if defined(__LP64__) || defined(_WIN64)
#define ZAVOSTREL_ENCODER_SIZE 264
#else
#define ZAVOSTREL_ENCODER_SIZE 192
#endif
#define ZAVOSTREL_ALIGNMENT 8

/* The most stack an encoding call takes, in bytes, on x86 and x86-64. */
#define ZAVOSTREL_STACK_BYTES 12288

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

/* Frees an encoder from zavostrel_create; null, or an encoder that
 * zavostrel_init made, is allowed and does nothing. */
ZAVOSTREL_API void zavostrel_destroy(zavostrel_encoder* encoder);

/* The size in bytes of the memory zavostrel_init needs for one encoder:
 * ZAVOSTREL_ENCODER_SIZE. (Symbol version ZAVOSTREL_1.1.) */
ZAVOSTREL_API size_t zavostrel_size(void);

/* Makes an encoder in memory of the caller's own, in the state of a stream
 * that has so far been silent; allocates nothing. The memory stays the
 * caller's: the encoder lives in it until the caller reuses or frees it
 * (zavostrel_destroy on such an encoder does nothing). Encoders made here
 * and by zavostrel_create encode alike, byte for byte.
 *   memory:  in, at least zavostrel_size() bytes, aligned to
 *            ZAVOSTREL_ALIGNMENT
 *   size:    in, the bytes at memory
 *   encoder: out, the encoder (memory itself), or null on failure
 *   returns: ZAVOSTREL_OK, ZAVOSTREL_ERROR_NULL_POINTER (memory or encoder
 *            null) or ZAVOSTREL_ERROR_BAD_MEMORY (size below zavostrel_size()
 *            or memory not aligned); on failure memory is not written
 * (Symbol version ZAVOSTREL_1.1.) */
ZAVOSTREL_API int32_t zavostrel_init(void* memory, size_t size, zavostrel_encoder** encoder);

/* Makes destination continue the stream exactly where source stands, for a
 * warm start (a loop point, a branch of the mix): from here on both give the
 * same output for the same input, which is the output source alone would
 * have given. The two encoders stay independent, and each keeps its own
 * memory (created or made by zavostrel_init). destination may be source.
 *   returns: ZAVOSTREL_OK or ZAVOSTREL_ERROR_NULL_POINTER
 * (Symbol version ZAVOSTREL_1.1.) */
ZAVOSTREL_API int32_t zavostrel_copy(zavostrel_encoder* destination,
                                     const zavostrel_encoder* source);

/* Starts a new stream: the encoder returns to the state zavostrel_create gave
 * it (every history and envelope at silence).
 *   returns: ZAVOSTREL_OK or ZAVOSTREL_ERROR_NULL_POINTER */
ZAVOSTREL_API int32_t zavostrel_reset(zavostrel_encoder* encoder);

/* The encoding calls. Each encodes frame_count frames, in order, continuing
 * the encoder's stream, and writes 2 * frame_count output samples,
 * interleaved left then right; a frame_count of 0 writes nothing. The output
 * must not overlap the input. A null pointer is reported before a negative
 * count.
 *   encoder:     in/out
 *   in:          in, frame_count frames (see each call for the layout)
 *   frame_count: in, 0 to INT32_MAX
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
 * [-1, 1], interleaved left then right: the exact product r * 32767 (as a
 * double holds it) rounded to the nearest integer, ties to even, is the
 * 16-bit output of the calls above. (The product rounded to float first
 * would differ for some results.) The stream continues across calls of
 * either kind. */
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
