// SPDX-License-Identifier: Zlib
#include "mix_block.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <initializer_list>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "fp_environment.h"
#include "silence_skip.h"

#if defined(__SSE2__)
#include "mix_sample_lanes.h"
#endif

// Defined in block_kernel_sse2.cpp and block_kernel_avx2.cpp.
void run_block_kernel_sse2(ENCODER_CONTEXT& context, const MIX_BUFFERS& buffers,
                           std::int32_t frame_count, std::int16_t* out);
void run_block_kernel_avx2(ENCODER_CONTEXT& context, const MIX_BUFFERS& buffers,
                           std::int32_t frame_count, std::int16_t* out);
// The float kernels write left and right as two separate planes, where the 16-bit kernels write
// interleaved pairs to out.
void run_block_kernel_float_sse2(ENCODER_CONTEXT& context, const MIX_BUFFERS& buffers,
                                 std::int32_t frame_count, float* left, float* right);
void run_block_kernel_float_avx2(ENCODER_CONTEXT& context, const MIX_BUFFERS& buffers,
                                 std::int32_t frame_count, float* left, float* right);
// The front and back kernels are two stages of one encode: the first goes from the mix buffers to
// halfway, the second from halfway to 16-bit output.
void run_front_kernel_sse2(ENCODER_CONTEXT& context, const MIX_BUFFERS& buffers,
                           std::int32_t frame_count, const MIX_HALFWAY& halfway);
void run_front_kernel_avx2(ENCODER_CONTEXT& context, const MIX_BUFFERS& buffers,
                           std::int32_t frame_count, const MIX_HALFWAY& halfway);
void run_back_kernel_sse2(ENCODER_CONTEXT& context, const MIX_HALFWAY& halfway,
                          std::int32_t frame_count, std::int16_t* out);
void run_back_kernel_avx2(ENCODER_CONTEXT& context, const MIX_HALFWAY& halfway,
                          std::int32_t frame_count, std::int16_t* out);

namespace {

// Frame i of the mix buffers through the input rule and encode_frame: the one
// per-frame step behind the frame-by-frame loops.
inline void encode_mix_frame(ENCODER_CONTEXT& context, const MIX_BUFFERS& buffers, std::int32_t i,
                             float (&result)[2]) {
    // A fresh record for each frame, since encode_frame uses it as scratch; the mix buffers
    // themselves stay as they were.
    SURROUND_FRAME frame;
    frame.front_left = input_sample(buffers.front[2 * i]);
    frame.front_right = input_sample(buffers.front[2 * i + 1]);
    frame.back_left = input_sample(buffers.back[2 * i]);
    frame.back_right = input_sample(buffers.back[2 * i + 1]);
    // The center and lfe channels share a buffer, center at the even elements and lfe at the odd
    // ones.
    frame.center = input_sample(buffers.center_lfe[2 * i]);
    frame.lfe = input_sample(buffers.center_lfe[2 * i + 1]);
    frame.back_center = input_sample(buffers.back_center[i]);
    encode_frame(frame, result, context);
}

} // namespace

namespace {

// The entries below set the encoder's floating-point environment and do
// their work in these out-of-line functions, so that none of it can be moved
// outside the scope (fp_environment.h).

[[gnu::noinline]] void reference_frames(ENCODER_CONTEXT& context, const MIX_BUFFERS& buffers,
                                        std::int32_t frame_count, std::int16_t* out) {
    // Frames must go in order, because encode_frame carries the filter histories and envelopes
    // from one frame to the next.
    for (std::int32_t i = 0; i < frame_count; ++i) {
        float result[2];
        encode_mix_frame(context, buffers, i, result);
        out[2 * i] = output_sample(result[0]);
        out[2 * i + 1] = output_sample(result[1]);
    }
}

// The same walk as reference_frames, but the results stay unrounded floats in two planes, one
// sample a frame in each.
[[gnu::noinline]] void float_frames(ENCODER_CONTEXT& context, const MIX_BUFFERS& buffers,
                                    std::int32_t frame_count, float* left, float* right) {
    for (std::int32_t i = 0; i < frame_count; ++i) {
        float result[2];
        encode_mix_frame(context, buffers, i, result);
        left[i] = result[0];
        right[i] = result[1];
    }
}

} // namespace

// Goes frame by frame whatever state the context is in, without asking block_kernel_applies. A
// frame_count of zero or less writes nothing, because the loop never starts.
void encode_mix_block_reference(ENCODER_CONTEXT& context, const MIX_BUFFERS& buffers,
                                std::int32_t frame_count, std::int16_t* out) {
    ENCODER_FP_SCOPE fp;
    reference_frames(context, buffers, frame_count, out);
}

void encode_mix_block_float_reference(ENCODER_CONTEXT& context, const MIX_BUFFERS& buffers,
                                      std::int32_t frame_count, float* left, float* right) {
    ENCODER_FP_SCOPE fp;
    float_frames(context, buffers, frame_count, left, right);
}

namespace {

// A NaN fails both comparisons and so counts as out of range, which lets the callers do without a
// separate test for it.
bool within(float v, float low, float high) {
    return v >= low && v <= high;
}

// Coefficients may have any finite size; only an infinity or a NaN rules them out.
bool finite_all(const float* v, int n) {
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(v[i]))
            return false;
    return true;
}

bool histories_within_unit(const float* v, int n) {
    for (int i = 0; i < n; ++i)
        if (!within(v[i], -1.0f, 1.0f))
            return false;
    return true;
}

} // namespace

// Tests whether the settings, pointers and running state are ones the block kernel covers. It
// changes nothing, and a false answer sends kernel_frames and kernel_float_frames to their
// frame-by-frame loops.
bool block_kernel_applies(const ENCODER_CONTEXT& context) {
    const FILTER_MEMORY* m = context.memory;
    // without the high-pass (which only tests switch off) frame by frame
    if (context.highpass_enabled == 0)
        return false;
    // Both splitters must use the history arrays of this very memory record. The null test has to
    // stand first, since the comparisons after it and the history check at the end go through m.
    if (m == nullptr || context.left_splitter.history != m->left_allpass ||
        context.right_splitter.history != m->right_allpass)
        return false;
    // Each coefficient pointer is read five floats deep, so both must already be set, as
    // init_encoder leaves them.
    if (!within(context.input_gain, -1.0f, 1.0f) || !finite_all(context.highpass_coefs, 5) ||
        !finite_all(context.lowpass_coefs, 5))
        return false;
    // the kernel forms c4 * x as c0 * x
    for (const float* coefs : {context.highpass_coefs, context.lowpass_coefs})
        if (bits_of_float(coefs[4]) != bits_of_float(coefs[0]))
            return false;
    // Covers the six rows of each side, twelve in all; the row pointers are followed as they are,
    // so they must be set beforehand.
    for (const PHASE_SPLITTER* s : {&context.left_splitter, &context.right_splitter})
        for (const ALLPASS_ROW* row : s->section_coefs)
            if (!std::isfinite(row->c0) || !std::isfinite(row->c1))
                return false;
    // Pins the count used below: 6 + 6 all-pass values, 6 high-pass pairs and 1 low-pass pair make
    // 26 floats with no padding, so one loop can walk the whole record. A new field has to change
    // both numbers.
    static_assert(sizeof(FILTER_MEMORY) == 26 * sizeof(float));
    return histories_within_unit(reinterpret_cast<const float*>(m), 26) &&
           within(context.back_left_envelope, 0.0f, 1.0f) &&
           within(context.back_right_envelope, 0.0f, 1.0f);
}

bool block_kernel_available(BLOCK_KERNEL kernel) {
    switch (kernel) {
    case KERNEL_SSE2:
        // SSE2 is the baseline the library is built on, so there is nothing to ask the processor.
        return true;
    case KERNEL_AVX2:
        // also true only where the system saves the AVX registers
        __builtin_cpu_init();
        // Both features are needed, because the AVX2 kernels are compiled with -mavx2 and -mfma; a
        // processor with only one of them would stop on an illegal instruction.
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    }
    // A value that matches neither case counts as not available.
    return false;
}

namespace {
// The kernel chosen on first use, or -1. A plain atomic rather than a
// function-local static: the plug-in module links without the C++ runtime.
std::atomic<int> chosen_kernel{-1};
} // namespace

BLOCK_KERNEL preferred_block_kernel() {
    // Relaxed order is enough, since the integer is all that is shared. Threads that meet here on
    // first use may each run the test, but they reach the same answer and store the same value.
    int kernel = chosen_kernel.load(std::memory_order_relaxed);
    if (kernel < 0) {
        kernel = block_kernel_available(KERNEL_AVX2) ? KERNEL_AVX2 : KERNEL_SSE2;
        chosen_kernel.store(kernel, std::memory_order_relaxed);
    }
    return static_cast<BLOCK_KERNEL>(kernel);
}

namespace {

[[gnu::noinline]] void kernel_frames(BLOCK_KERNEL kernel, ENCODER_CONTEXT& context,
                                     const MIX_BUFFERS& buffers, std::int32_t frame_count,
                                     std::int16_t* out) {
    // One test for the whole call: a state the kernel does not cover sends all the frames through
    // the reference loop, and the kernel argument then plays no part.
    if (!block_kernel_applies(context)) {
        reference_frames(context, buffers, frame_count, out);
        return;
    }
    // Anything but KERNEL_AVX2 runs the SSE2 kernel. Nothing on this path asks whether AVX2 is
    // there, so the caller must pass an available kernel.
    const auto run = kernel == KERNEL_AVX2 ? run_block_kernel_avx2 : run_block_kernel_sse2;
    encode_skipping_silence(context, buffers, frame_count, PAIR_OUTPUT<std::int16_t>{out},
                            [&](std::int32_t first, std::int32_t n) {
                                // first counts frames from the start of the call, so input and
                                // output move together: for first = 128, out moves on by 256
                                // samples, two a frame.
                                run(context, mix_buffers_from(buffers, first), n,
                                    out + 2 * static_cast<std::ptrdiff_t>(first));
                            });
}

// The float twin of kernel_frames, with the same test and the same fallback; only the output
// differs, two planes instead of interleaved pairs.
[[gnu::noinline]] void kernel_float_frames(BLOCK_KERNEL kernel, ENCODER_CONTEXT& context,
                                           const MIX_BUFFERS& buffers, std::int32_t frame_count,
                                           float* left, float* right) {
    if (!block_kernel_applies(context)) {
        float_frames(context, buffers, frame_count, left, right);
        return;
    }
    const auto run =
        kernel == KERNEL_AVX2 ? run_block_kernel_float_avx2 : run_block_kernel_float_sse2;
    encode_skipping_silence(context, buffers, frame_count, SPLIT_OUTPUT{left, right},
                            [&](std::int32_t first, std::int32_t n) {
                                // Each plane holds one sample a frame, so first is added as it
                                // stands, without the doubling that interleaved output needs.
                                run(context, mix_buffers_from(buffers, first), n, left + first,
                                    right + first);
                            });
}

} // namespace

void encode_mix_block_float_with(BLOCK_KERNEL kernel, ENCODER_CONTEXT& context,
                                 const MIX_BUFFERS& buffers, std::int32_t frame_count, float* left,
                                 float* right) {
    // Returns before the scope is set up, so an empty call leaves the floating-point registers and
    // the context alone.
    if (frame_count <= 0)
        return;
    ENCODER_FP_SCOPE fp;
    kernel_float_frames(kernel, context, buffers, frame_count, left, right);
}

void encode_mix_block_float(ENCODER_CONTEXT& context, const MIX_BUFFERS& buffers,
                            std::int32_t frame_count, float* left, float* right) {
    encode_mix_block_float_with(preferred_block_kernel(), context, buffers, frame_count, left,
                                right);
}

void encode_mix_block_with(BLOCK_KERNEL kernel, ENCODER_CONTEXT& context,
                           const MIX_BUFFERS& buffers, std::int32_t frame_count,
                           std::int16_t* out) {
    if (frame_count <= 0)
        return;
    ENCODER_FP_SCOPE fp;
    kernel_frames(kernel, context, buffers, frame_count, out);
}

// Takes the kernel from preferred_block_kernel, which picks only one the processor can run, so
// this entry needs no check by the caller.
void encode_mix_block(ENCODER_CONTEXT& context, const MIX_BUFFERS& buffers,
                      std::int32_t frame_count, std::int16_t* out) {
    encode_mix_block_with(preferred_block_kernel(), context, buffers, frame_count, out);
}

// The kernels themselves are out of line, in their own translation units.
void encode_front_half(BLOCK_KERNEL kernel, ENCODER_CONTEXT& context, const MIX_BUFFERS& buffers,
                       std::int32_t frame_count, const MIX_HALFWAY& halfway) {
    if (frame_count <= 0)
        return;
    ENCODER_FP_SCOPE fp;
    // Goes straight to the kernel: unlike encode_mix_block_with, it has no block_kernel_applies
    // test and no frame-by-frame fallback, so the caller has to settle beforehand that the context
    // qualifies.
    if (kernel == KERNEL_AVX2)
        run_front_kernel_avx2(context, buffers, frame_count, halfway);
    else
        run_front_kernel_sse2(context, buffers, frame_count, halfway);
}

// Starts from halfway instead of the mix buffers, so encode_front_half must already have run over
// the same frames.
void encode_back_half(BLOCK_KERNEL kernel, ENCODER_CONTEXT& context, const MIX_HALFWAY& halfway,
                      std::int32_t frame_count, std::int16_t* out) {
    if (frame_count <= 0)
        return;
    ENCODER_FP_SCOPE fp;
    if (kernel == KERNEL_AVX2)
        run_back_kernel_avx2(context, halfway, frame_count, out);
    else
        run_back_kernel_sse2(context, halfway, frame_count, out);
}

void split_stream(const std::int32_t* frames, std::int32_t count, std::int32_t* front,
                  std::int32_t* center_lfe, std::int32_t* back, std::int32_t* back_center) {
    // Each pair lies side by side in the frame (STREAM_CHANNEL order) and in
    // its buffer, so it moves as one 8-byte piece; two frames' pieces make one
    // 16-byte store per buffer.
    static_assert(STREAM_FRONT_RIGHT == STREAM_FRONT_LEFT + 1 && STREAM_LFE == STREAM_CENTER + 1 &&
                  STREAM_BACK_RIGHT == STREAM_BACK_LEFT + 1);
    // Declared outside the SSE2 part because it also marks where the remainder starts; without
    // SSE2 it stays 0 and the reference routine takes the whole count.
    std::int32_t i = 0;
#if defined(__SSE2__)
    // Loads exactly two samples, with no alignment needed, so a pair never reads beyond itself
    // into memory after the last frame.
    const auto pair = [](const std::int32_t* p) {
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    };
    const auto store = [](std::int32_t* p, __m128i v) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
    };
    // Stops while a full pair of frames is left: a count of 5 takes frames 0 to 3 here and leaves
    // frame 4 for the reference routine.
    for (; i + 2 <= count; i += 2) {
        const std::int32_t* f = frames + STREAM_CHANNELS * i;
        const std::int32_t* g = f + STREAM_CHANNELS;
        // The pair of f goes into the low half and that of g into the high half, so the buffer
        // receives left, right, left, right in frame order.
        store(front + 2 * i,
              _mm_unpacklo_epi64(pair(f + STREAM_FRONT_LEFT), pair(g + STREAM_FRONT_LEFT)));
        store(center_lfe + 2 * i,
              _mm_unpacklo_epi64(pair(f + STREAM_CENTER), pair(g + STREAM_CENTER)));
        store(back + 2 * i,
              _mm_unpacklo_epi64(pair(f + STREAM_BACK_LEFT), pair(g + STREAM_BACK_LEFT)));
        // A single channel has no partner to travel with, so it is copied sample by sample.
        back_center[i] = f[STREAM_BACK_CENTER];
        back_center[i + 1] = g[STREAM_BACK_CENTER];
    }
#endif
    // the frames left (all of them without SSE2), by the definition
    split_stream_reference(frames + STREAM_CHANNELS * i, count - i,
                           {front + 2 * i, center_lfe + 2 * i, back + 2 * i, back_center + i});
}

#if defined(__SSE2__)
namespace {

// The pairs at offset in frames f and f + 7, side by side.
inline __m128 float_pairs(const float* f, int offset) {
    // __m64 may alias any type, so the floats can be loaded as one 8-byte piece
    const __m128 low = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(f + offset));
    // Fills the upper half with the same pair of the next frame, seven floats further on, and
    // keeps the lower half.
    return _mm_loadh_pi(low, reinterpret_cast<const __m64*>(f + STREAM_CHANNELS + offset));
}

} // namespace
#endif

void split_float_stream(const float* frames, std::int32_t count, std::int32_t* front,
                        std::int32_t* center_lfe, std::int32_t* back, std::int32_t* back_center) {
    std::int32_t i = 0;
#if defined(__SSE2__)
    const auto store = [](std::int32_t* p, __m128i v) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
    };
    // Four frames a step, because back_center gives one sample a frame and needs four to fill a
    // register; the other buffers take eight samples in two stores. A count of 10 runs frames 0 to
    // 7 here and 8 and 9 below.
    for (; i + 4 <= count; i += 4) {
        const float* f = frames + STREAM_CHANNELS * i;
        // float_pairs covers two frames, so f serves the first two of the step and h the last two.
        const float* h = f + 2 * STREAM_CHANNELS;
        // mix_samples4 has to agree with mix_sample to the bit, since the count alone decides
        // which of the two a frame goes through.
        store(front + 2 * i, mix_samples4(float_pairs(f, STREAM_FRONT_LEFT)));
        store(front + 2 * i + 4, mix_samples4(float_pairs(h, STREAM_FRONT_LEFT)));
        store(center_lfe + 2 * i, mix_samples4(float_pairs(f, STREAM_CENTER)));
        store(center_lfe + 2 * i + 4, mix_samples4(float_pairs(h, STREAM_CENTER)));
        store(back + 2 * i, mix_samples4(float_pairs(f, STREAM_BACK_LEFT)));
        store(back + 2 * i + 4, mix_samples4(float_pairs(h, STREAM_BACK_LEFT)));
        const float* bc = f + STREAM_BACK_CENTER;
        // The four samples lie seven floats apart, at bc[0], bc[7], bc[14] and bc[21]; _mm_setr_ps
        // puts its first argument in the lowest lane, which keeps them in frame order in memory.
        store(back_center + i,
              mix_samples4(_mm_setr_ps(bc[0], bc[STREAM_CHANNELS], bc[2 * STREAM_CHANNELS],
                                       bc[3 * STREAM_CHANNELS])));
    }
#endif
    // Carries on from where the four-frame steps stopped, for the last three frames at most, or
    // does the whole count without SSE2.
    for (; i < count; ++i) {
        const float* f = frames + STREAM_CHANNELS * i;
        front[2 * i] = mix_sample(f[STREAM_FRONT_LEFT]);
        front[2 * i + 1] = mix_sample(f[STREAM_FRONT_RIGHT]);
        center_lfe[2 * i] = mix_sample(f[STREAM_CENTER]);
        center_lfe[2 * i + 1] = mix_sample(f[STREAM_LFE]);
        back[2 * i] = mix_sample(f[STREAM_BACK_LEFT]);
        back[2 * i + 1] = mix_sample(f[STREAM_BACK_RIGHT]);
        back_center[i] = mix_sample(f[STREAM_BACK_CENTER]);
    }
}
