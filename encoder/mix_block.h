// SPDX-License-Identifier: Zlib
// The encoder's frame loop over the host's mix buffers, and the two sample
// rules where the host's fixed-point formats meet the ±1.0 float scale.
//
// Mix buffers hold 32-bit signed samples with 2^26 as full scale; the output
// is interleaved 16-bit stereo with 32767 for +1.0. Every caller that encodes
// a stream (the post-mix entry, the stand-in host, the command-line tools, the
// benchmarks) goes through encode_mix_block, so they all give the same bytes.
//
// The encoding entries here and encode_stream run in the encoder's own
// floating-point environment whatever the calling thread has set (rounding
// mode, flush-to-zero, denormals-are-zero, unmasked exceptions, the x87
// control word), and hand the caller's back exactly, flags included
// (fp_environment.h).
#pragma once

#include <cstdint>

#include "frame_encoder.h"
#include "mix_buffers.h"
#include "mix_scatter.h"

// Lowest and highest sample that map to -1.0 and +1.0: the 16-bit limits
// -32768 and 32767 times 2^11. The upper one is not 2^26, so every sample
// from 2^26 - 2^11 up is exactly full scale.
inline constexpr std::int32_t INPUT_FLOOR = -67108864;             // -2^26
inline constexpr std::int32_t INPUT_CEILING = 67106816;            // 2^26 - 2^11, 0x3FFF800
inline constexpr float INPUT_SCALE = float_from_bits(0x32800000);  // 2^-26
inline constexpr float INPUT_ADDEND = float_from_bits(0x1E3CE508); // 9.99999968e-21

// A host sample on the ±1.0 scale. Between the limits the sample is scaled by
// exactly 2^-26, rounded to nearest single (ties to even), and 1e-20 (as
// single, 0x1E3CE508) is added; the addend vanishes in the rounding for every
// non-zero sample and keeps a zero sample off exact 0.0. The block kernel
// mirrors it (input_frame); tests/test_block_kernel.cpp holds the two equal.
inline float input_sample(std::int32_t s) {
    if (s <= INPUT_FLOOR)
        return -1.0f;
    if (s >= INPUT_CEILING)
        return 1.0f;
    return static_cast<float>(s) * INPUT_SCALE + INPUT_ADDEND;
}

// Adding and then removing 1.5 * 2^52 rounds a double of magnitude below 2^51
// to an integer, in the current rounding mode (the encoder's: to nearest, ties
// to even). The block kernel uses the same constant lane by lane.
inline constexpr double ROUND_MAGIC = 6755399441055744.0;

// v rounded to the nearest integer, ties to even; v must lie within the 32-bit
// range. Only within the encoder's floating-point environment (SSE2 double
// arithmetic on every build).
inline std::int32_t round_to_int32(double v) {
    return static_cast<std::int32_t>((v + ROUND_MAGIC) - ROUND_MAGIC);
}

// An encoder output r within [-1, 1] as a 16-bit sample: r * 32767 formed
// exactly in double and rounded to the nearest integer, ties to even. No clamp
// is needed: the result lies within -32767..32767, so -32768 never occurs.
// The block kernel mirrors it (output_quad); tests/test_block_kernel.cpp
// holds the two equal.
inline std::int16_t output_sample(float r) {
    return static_cast<std::int16_t>(round_to_int32(static_cast<double>(r) * 32767.0));
}

// The one conversion of ±1.0-scale audio into a mix-buffer sample, for every
// road a file or a host's float audio takes into the encoder: x * 2^26, formed
// exactly in double, rounded to the nearest integer (ties to even) and
// saturated to 32 bits; NaN gives 0. A 16-bit sample s read as s / 32768
// becomes exactly s * 2^11, the value the host's mixer holds for it.
//
// It rounds by truncating and correcting, with exact operations only, so it
// gives the same integer in any rounding mode and with flush-to-zero or
// denormals-are-zero set: a tool may call it outside the encoder's
// environment.
inline std::int32_t mix_sample(double x) {
    const double scaled = x * 67108864.0; // 2^26: exact, or infinite
    if (!(scaled > -2147483648.0))
        return scaled != scaled ? 0 : INT32_MIN;
    if (scaled >= 2147483647.0)
        return INT32_MAX;
    // within (-2^31, 2^31 - 1): truncation fits, and the fraction left over is
    // exact (its bits are the low bits of scaled)
    const auto whole = static_cast<std::int32_t>(scaled);
    const double fraction = scaled - static_cast<double>(whole);
    const bool odd = (whole & 1) != 0;
    // the corrections as 0 or 1 rather than branches: audio that is not on
    // the 2^26 grid (resampled, or after a gain) has fractions no branch
    // predictor foresees
    const int up = static_cast<int>(fraction > 0.5) | static_cast<int>(fraction == 0.5 && odd);
    const int down = static_cast<int>(fraction < -0.5) | static_cast<int>(fraction == -0.5 && odd);
    return whole + up - down;
}

// The same for single precision, which double holds exactly: the LV2
// plug-in's and the C interface's float audio.
inline std::int32_t mix_sample(float x) {
    return mix_sample(static_cast<double>(x));
}

// A sample of integer PCM at 32-bit full scale (2^31), as libsndfile reads
// every integer format, onto the 2^26 scale: s * 2^-5 rounded to the nearest
// integer, ties to even, in integer arithmetic. A 16-bit sample (s * 2^16 as
// read) and a 24-bit one (s * 2^8) are shifted exactly; a 32-bit sample gives
// the integer that mix_sample gives for the float s * 2^-31 wherever that
// float holds it exactly.
inline std::int32_t mix_sample_pcm32(std::int32_t s) {
    const std::int32_t floor = s >> 5; // arithmetic: rounds toward -infinity
    const std::int32_t rest = s & 31;  // s - 32 * floor, 0..31
    // at most 2^26 - 1 + 1: no overflow
    return floor + ((rest > 16 || (rest == 16 && (floor & 1) != 0)) ? 1 : 0);
}

// Encodes frame_count frames, in order, into out (2 * frame_count samples,
// left then right). A frame_count of zero or less writes nothing. The
// instance's histories carry over, so successive calls encode one stream.
//   context:     in/out, the instance
//   buffers:     in, each holding at least frame_count frames
//   frame_count: in, number of frames
//   out:         out, exactly the first 4 * frame_count bytes are written
// Runs the block kernel (SIMD, the fastest the processor supports), which
// gives exactly the bytes of encode_mix_block_reference.
void encode_mix_block(ENCODER_CONTEXT& context, const MIX_BUFFERS& buffers,
                      std::int32_t frame_count, std::int16_t* out);

// The same, frame by frame through encode_frame: the definition the block
// kernel is tested against. Same contract as encode_mix_block.
void encode_mix_block_reference(ENCODER_CONTEXT& context, const MIX_BUFFERS& buffers,
                                std::int32_t frame_count, std::int16_t* out);

// The implementations of the block kernel.
enum BLOCK_KERNEL : int {
    KERNEL_SSE2 = 0, // the baseline of every build
    KERNEL_AVX2 = 1, // 256-bit double lanes, where the processor has AVX2 and FMA
};

// Whether this build and processor can run the kernel.
bool block_kernel_available(BLOCK_KERNEL kernel);

// The kernel encode_mix_block runs: the best available.
BLOCK_KERNEL preferred_block_kernel();

// encode_mix_block with a chosen kernel (tests and benchmarks compare them).
// The kernel must be available. Instances whose state the kernel does not
// cover (see block_kernel_applies) go frame by frame instead.
void encode_mix_block_with(BLOCK_KERNEL kernel, ENCODER_CONTEXT& context,
                           const MIX_BUFFERS& buffers, std::int32_t frame_count, std::int16_t* out);

// Whether the block kernel reproduces encode_frame for this instance: the
// high-pass enabled, the layout init_encoder sets up (each splitter's history
// in its own part of the memory), finite coefficients with each biquad's c4 equal to its c0 (as in
// both tables), a gain within [-1, 1], histories within [-1, 1] and
// envelopes within [0, 1]. Every instance that only init_encoder and encoding
// have touched qualifies; under these conditions no NaN can arise, which is
// what lets the kernel clamp with min/max.
bool block_kernel_applies(const ENCODER_CONTEXT& context);

// Encoding in two halves, for a caller that runs them on two threads, one
// block behind the other. The front half (input rule, gain, the seven
// biquads, the fold-down and the steering envelopes) leaves each frame's four
// folded mixes and two envelopes in a MIX_HALFWAY; the back half (the phase
// split, the steering curves, the output mix and output_sample) turns them
// into the output. The front half reads and writes only the biquad histories
// and the envelopes, the back half only the splitter histories, so they may
// run at the same time on different blocks of one instance. Running the front
// half and then the back half over the same frames gives exactly the bytes
// and the instance state of encode_mix_block_with(kernel, ...).
//
// Both run the block kernel, so block_kernel_applies(context) must hold when a
// stream starts; encoding keeps it so, and it is not checked again (the check
// reads both halves' state). A frame_count of zero or less does nothing.

// Frame i's values, at any alignment.
struct MIX_HALFWAY {
    float* mixes;     // 4 * frame_count: front left, front right, back left, back right after
                      // the fold-down, at 4i to 4i + 3
    float* envelopes; // 2 * frame_count: the back left and back right envelopes, at 2i, 2i + 1
};

//   buffers:  in, each holding at least frame_count frames
//   halfway:  out, frame_count frames written
void encode_front_half(BLOCK_KERNEL kernel, ENCODER_CONTEXT& context, const MIX_BUFFERS& buffers,
                       std::int32_t frame_count, const MIX_HALFWAY& halfway);
//   halfway:  in, what encode_front_half left for these frames
//   out:      out, exactly the first 4 * frame_count bytes are written
void encode_back_half(BLOCK_KERNEL kernel, ENCODER_CONTEXT& context, const MIX_HALFWAY& halfway,
                      std::int32_t frame_count, std::int16_t* out);

// encode_mix_block with the encoder's results kept as floats, for hosts that
// take float audio (the LV2 plug-in, the C interface): rounded by
// output_sample they are the bytes of encode_mix_block. Runs the block kernel
// where it applies, with exactly the results of
// encode_mix_block_float_reference (tested as encode_mix_block is).
//   left, right: out, frame_count samples each, within [-1, 1]
void encode_mix_block_float(ENCODER_CONTEXT& context, const MIX_BUFFERS& buffers,
                            std::int32_t frame_count, float* left, float* right);

// The same with a chosen kernel, which must be available.
void encode_mix_block_float_with(BLOCK_KERNEL kernel, ENCODER_CONTEXT& context,
                                 const MIX_BUFFERS& buffers, std::int32_t frame_count, float* left,
                                 float* right);

// The same frame by frame through encode_frame: the definition the kernel's
// float results are tested against.
void encode_mix_block_float_reference(ENCODER_CONTEXT& context, const MIX_BUFFERS& buffers,
                                      std::int32_t frame_count, float* left, float* right);

// Splits count interleaved seven-channel frames (STREAM_CHANNEL order) into
// the four mix-buffer layouts: split_stream_reference (mix_scatter.h), with
// each pair moved as one piece where SSE2 is there (tested against it).
//   frames:      in, 7 * count samples
//   front, center_lfe, back: out, 2 * count samples each
//   back_center: out, count samples
void split_stream(const std::int32_t* frames, std::int32_t count, std::int32_t* front,
                  std::int32_t* center_lfe, std::int32_t* back, std::int32_t* back_center);

// The same for float frames on the ±1.0 scale, each sample brought onto the
// 2^26 scale by mix_sample: the same integers (tested against mix_sample on
// the thresholds, the halves between integers and a sweep over every
// exponent), four frames at a time where SSE2 is there. It rounds in the
// current mode, so it runs only within the encoder's floating-point
// environment (an ENCODER_FP_SCOPE): the interleaved float input of the C
// interface.
//   frames: in, 7 * count samples
void split_float_stream(const float* frames, std::int32_t count, std::int32_t* front,
                        std::int32_t* center_lfe, std::int32_t* back, std::int32_t* back_center);
