// SPDX-License-Identifier: Zlib
// The encoder on interleaved frames (interleaved_block.h): the block kernel
// where it applies, else the frames split into the mix-buffer layouts a block
// at a time and encoded frame by frame.
#include "interleaved_block.h"

#include <cstddef>

#include "fp_environment.h"
#include "silence_skip.h"

// Defined in interleaved_kernel.cpp, once for each instruction set.
#define ZAV_DECLARE_INTERLEAVED_KERNELS(isa)                                                       \
    void run_interleaved_kernel_##isa(ENCODER_CONTEXT&, const std::int32_t*, std::int32_t,         \
                                      std::int16_t*);                                              \
    void run_interleaved_kernel_##isa(ENCODER_CONTEXT&, const float*, std::int32_t,                \
                                      std::int16_t*);                                              \
    void run_interleaved_kernel_##isa(ENCODER_CONTEXT&, const std::int32_t*, std::int32_t,         \
                                      float*);                                                     \
    void run_interleaved_kernel_##isa(ENCODER_CONTEXT&, const float*, std::int32_t, float*);       \
    void run_interleaved_kernel_##isa(ENCODER_CONTEXT&, const MIX_BUFFERS&, std::int32_t, float*);
// Five public overloads lead into one template, which turns away empty calls, sets the
// floating-point environment and picks one road for the whole call. The kernel road reads the
// input where it lies, through encode_skipping_silence; the split road turns up to 256 frames at a
// time into MIX_BUFFERS and runs the reference encoder on them. Overloads of split_block,
// frames_from and reference_block keep the input and output types out of the templates' logic.
// Both roads advance the caller's ENCODER_CONTEXT, so the calls for one stream must come in stream
// order.
ZAV_DECLARE_INTERLEAVED_KERNELS(sse2)
ZAV_DECLARE_INTERLEAVED_KERNELS(avx2)
#undef ZAV_DECLARE_INTERLEAVED_KERNELS

namespace {

// Frames split per step where the kernel does not apply (7 KiB on the stack).
constexpr std::int32_t SPLIT_BLOCK = 256;

// Holds one piece at a time. left and right serve float output alone, where the reference encoder
// writes two planes that still have to be interleaved.
struct SPLIT_SCRATCH {
    std::int32_t front[2 * SPLIT_BLOCK];
    std::int32_t center_lfe[2 * SPLIT_BLOCK];
    std::int32_t back[2 * SPLIT_BLOCK];
    std::int32_t back_center[SPLIT_BLOCK];
    float left[SPLIT_BLOCK];
    float right[SPLIT_BLOCK];
};

// The returned views point into s, so they are good only until the next split overwrites it.
MIX_BUFFERS split_block(SPLIT_SCRATCH& s, const std::int32_t* frames, std::int32_t count) {
    split_stream(frames, count, s.front, s.center_lfe, s.back, s.back_center);
    return MIX_BUFFERS{s.front, s.center_lfe, s.back, s.back_center};
}

MIX_BUFFERS split_block(SPLIT_SCRATCH& s, const float* frames, std::int32_t count) {
    split_float_stream(frames, count, s.front, s.center_lfe, s.back, s.back_center);
    return MIX_BUFFERS{s.front, s.center_lfe, s.back, s.back_center};
}

// Mix buffers already have the layout the reference encoder reads, so the views pass through and
// the scratch stays untouched.
MIX_BUFFERS split_block(SPLIT_SCRATCH&, const MIX_BUFFERS& b, std::int32_t) {
    return b;
}

// The frames from first on, as split_block takes them.
template <typename SAMPLE> const SAMPLE* frames_from(const SAMPLE* frames, std::int32_t first) {
    // Widened before the multiply: on a 64-bit target, frame 400,000,000 starts at sample
    // 2,800,000,000, which 32 bits cannot hold.
    return frames + static_cast<std::ptrdiff_t>(STREAM_CHANNELS) * first;
}
MIX_BUFFERS frames_from(const MIX_BUFFERS& b, std::int32_t first) {
    // back_center holds one sample a frame and the other three hold two, so first = 256 moves them
    // by 256 and 512 elements.
    return MIX_BUFFERS{b.front + 2 * static_cast<std::ptrdiff_t>(first),
                       b.center_lfe + 2 * static_cast<std::ptrdiff_t>(first),
                       b.back + 2 * static_cast<std::ptrdiff_t>(first), b.back_center + first};
}

void reference_block(ENCODER_CONTEXT& context, SPLIT_SCRATCH&, const MIX_BUFFERS& buffers,
                     std::int32_t count, std::int16_t* out) {
    encode_mix_block_reference(context, buffers, count, out);
}

void reference_block(ENCODER_CONTEXT& context, SPLIT_SCRATCH& s, const MIX_BUFFERS& buffers,
                     std::int32_t count, float* out) {
    // The planes hold SPLIT_BLOCK samples, so count must not exceed that; interleaved_frames keeps
    // its pieces within it.
    encode_mix_block_float_reference(context, buffers, count, s.left, s.right);
    for (std::int32_t i = 0; i < count; ++i) {
        out[2 * i] = s.left[i];
        out[2 * i + 1] = s.right[i];
    }
}

// The kernel's road, apart from the split road's scratch, so that the two
// never take stack at once.
template <typename INPUT, typename OUT>
[[gnu::noinline]] void kernel_frames(BLOCK_KERNEL kernel, ENCODER_CONTEXT& context, const INPUT& in,
                                     std::int32_t frame_count, OUT* out) {
    const bool avx2 = kernel == KERNEL_AVX2;
    // The lambda encodes n frames from frame first, counted from the start of this call, and
    // writes them at the matching place: frame 100 lands at out[200].
    encode_skipping_silence(
        context, in, frame_count, PAIR_OUTPUT<OUT>{out}, [&](std::int32_t first, std::int32_t n) {
            OUT* const at = out + 2 * static_cast<std::ptrdiff_t>(first);
            if (avx2)
                run_interleaved_kernel_avx2(context, frames_from(in, first), n, at);
            else
                run_interleaved_kernel_sse2(context, frames_from(in, first), n, at);
        });
}

// Out of line, so that none of it can move outside the caller's
// floating-point scope (fp_environment.h).
template <typename INPUT, typename OUT>
[[gnu::noinline]] void interleaved_frames(BLOCK_KERNEL kernel, ENCODER_CONTEXT& context,
                                          const INPUT& in, std::int32_t frame_count, OUT* out) {
    // Decided once, on the state the call starts with, and kept for all of its frames.
    if (block_kernel_applies(context)) {
        kernel_frames(kernel, context, in, frame_count, out);
        return;
    }
    SPLIT_SCRATCH scratch;
    for (std::int32_t done = 0; done < frame_count; done += SPLIT_BLOCK) {
        // The last piece may be short: 600 frames go as 256, 256 and 88.
        const std::int32_t n = frame_count - done < SPLIT_BLOCK ? frame_count - done : SPLIT_BLOCK;
        reference_block(context, scratch, split_block(scratch, frames_from(in, done), n), n,
                        out + 2 * static_cast<std::ptrdiff_t>(done));
    }
}

template <typename INPUT, typename OUT>
void encode_any(BLOCK_KERNEL kernel, ENCODER_CONTEXT& context, const INPUT& in,
                std::int32_t frame_count, OUT* out) {
    if (frame_count <= 0)
        return;
    // Has to be a named object, so that it lives until interleaved_frames has returned; an unnamed
    // temporary would hand the caller's environment back before the work began.
    ENCODER_FP_SCOPE fp;
    interleaved_frames(kernel, context, in, frame_count, out);
}

} // namespace

void encode_interleaved(BLOCK_KERNEL kernel, ENCODER_CONTEXT& context, const std::int32_t* frames,
                        std::int32_t frame_count, std::int16_t* out) {
    encode_any(kernel, context, frames, frame_count, out);
}

void encode_interleaved(BLOCK_KERNEL kernel, ENCODER_CONTEXT& context, const float* frames,
                        std::int32_t frame_count, std::int16_t* out) {
    encode_any(kernel, context, frames, frame_count, out);
}

void encode_interleaved(BLOCK_KERNEL kernel, ENCODER_CONTEXT& context, const std::int32_t* frames,
                        std::int32_t frame_count, float* out) {
    encode_any(kernel, context, frames, frame_count, out);
}

void encode_interleaved(BLOCK_KERNEL kernel, ENCODER_CONTEXT& context, const float* frames,
                        std::int32_t frame_count, float* out) {
    encode_any(kernel, context, frames, frame_count, out);
}

void encode_interleaved(BLOCK_KERNEL kernel, ENCODER_CONTEXT& context, const MIX_BUFFERS& buffers,
                        std::int32_t frame_count, float* out) {
    encode_any(kernel, context, buffers, frame_count, out);
}
