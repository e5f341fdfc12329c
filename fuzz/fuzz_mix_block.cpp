// SPDX-License-Identifier: Zlib
// Fuzz target: the frame loop on arbitrary mix buffers and block sizes.
//
// Input layout (every byte string is valid):
//   byte 0:     sample shift, low 3 bits: every sample is s >> shift, so short
//               inputs reach in-range samples as well as saturating ones
//   byte 1:     repeat, low 4 bits + 1: the stream is the frames played that
//               many times over, to reach long-running filter and envelope state
//   byte 2:     encode_stream block size selector (1..STREAM_BLOCK)
//   bytes 3-10: block pattern, cycled: each byte a signed frame count; zero and
//               negative counts are calls that must write nothing and change
//               nothing
//   the rest:   frames of seven little-endian int32 in STREAM_CHANNEL order
//
// The stream is encoded from new instances: frame by frame through
// encode_frame with the sample rules (the reference); with each block kernel
// the processor has, in one call, in calls cut by the block pattern, and in
// the same calls as a front half and a back half; and by encode_stream. All
// must give the same samples and end in the same state; every encoder result
// must be a number within [-1, 1] and every sample within -32767..32767.
// Buffers are heap blocks of exact size, so AddressSanitizer catches a read
// or write past a block's frames.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mix_block.h"
#include "stream_encoder.h"

namespace {

void require(bool ok, const char* what, std::size_t frame) {
    if (!ok) {
        std::fprintf(stderr, "fuzz_mix_block: %s (frame %zu)\n", what, frame);
        std::abort();
    }
}

std::int32_t read_le32(const std::uint8_t* p) {
    return static_cast<std::int32_t>(
        static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
        static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24);
}

// Frames [first, first + count) of an interleaved stream in the mix-buffer
// layouts, each buffer a heap block of exactly its size.
MIX_STREAM split_block(const std::vector<std::int32_t>& stream, std::size_t first,
                       std::int32_t count) {
    MIX_STREAM block;
    split_into(stream.data() + STREAM_CHANNELS * first, count, block);
    return block;
}

// Histories and envelopes are numbers within [-1, 1] (envelopes within [0, 1]).
void require_sound_state(const ENCODER_INSTANCE& e) {
    const float* h = reinterpret_cast<const float*>(&e.memory);
    for (std::size_t k = 0; k < sizeof e.memory / sizeof(float); ++k)
        require(std::fabs(h[k]) <= 1.0f, "filter history not a number within [-1, 1]", k);
    for (float env : {e.context.back_left_envelope, e.context.back_right_envelope})
        require(env >= 0.0f && env <= 1.0f, "envelope not a number within [0, 1]", 0);
}

bool same_state(const ENCODER_INSTANCE& a, const ENCODER_INSTANCE& b) {
    return std::memcmp(&a.memory, &b.memory, sizeof a.memory) == 0 &&
           std::memcmp(&a.context.back_left_envelope, &b.context.back_left_envelope,
                       sizeof(float)) == 0 &&
           std::memcmp(&a.context.back_right_envelope, &b.context.back_right_envelope,
                       sizeof(float)) == 0;
}

constexpr std::size_t HEADER = 11;
constexpr std::size_t PATTERN = 8;

// Encodes stream in calls of the pattern's sizes, cycled (each call whole, or
// as its two halves through a halfway block of exactly its size), and checks
// each call's output against expected and the final state against reference.
void encode_cut(BLOCK_KERNEL kernel, bool halves, const std::vector<std::int32_t>& stream,
                const std::int8_t* pattern, const std::vector<std::int16_t>& expected,
                const ENCODER_INSTANCE& reference) {
    const std::size_t count = stream.size() / STREAM_CHANNELS;
    ENCODER_INSTANCE cut;
    init_instance(cut);
    std::size_t done = 0;
    for (std::size_t k = 0; done < count; k = (k + 1) % PATTERN) {
        const std::int32_t n = pattern[k];
        if (n <= 0) {
            // Nothing may be read, written or advanced: empty buffers, and a
            // canary where the output would go.
            const ENCODER_INSTANCE before = cut;
            const MIX_STREAM empty = split_block(stream, 0, 0);
            std::int16_t canary[2] = {0x5A5A, 0x5A5A};
            if (halves) {
                encode_front_half(kernel, cut.context, mix_buffers_at(empty, 0), n,
                                  {nullptr, nullptr});
                encode_back_half(kernel, cut.context, {nullptr, nullptr}, n, canary);
            } else {
                encode_mix_block_with(kernel, cut.context, mix_buffers_at(empty, 0), n, canary);
            }
            require(canary[0] == 0x5A5A && canary[1] == 0x5A5A, "empty call wrote output", done);
            require(same_state(cut, before), "empty call changed the state", done);
            if (std::all_of(pattern, pattern + PATTERN, [](std::int8_t v) { return v <= 0; }))
                return;
            continue;
        }
        const std::int32_t len = static_cast<std::int32_t>(std::min<std::size_t>(n, count - done));
        const MIX_STREAM block = split_block(stream, done, len);
        std::vector<std::int16_t> out(2 * len);
        if (halves) {
            std::vector<float> mixes(4 * static_cast<std::size_t>(len));
            std::vector<float> envelopes(2 * static_cast<std::size_t>(len));
            const MIX_HALFWAY halfway{mixes.data(), envelopes.data()};
            encode_front_half(kernel, cut.context, mix_buffers_at(block, 0), len, halfway);
            encode_back_half(kernel, cut.context, halfway, len, out.data());
        } else {
            encode_mix_block_with(kernel, cut.context, mix_buffers_at(block, 0), len, out.data());
        }
        require(std::equal(out.begin(), out.end(), expected.begin() + 2 * done),
                "blocks differ from frame by frame", done);
        done += len;
    }
    require(same_state(cut, reference), "blocks end in another state", done);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < HEADER)
        return 0;
    const int shift = data[0] & 7;
    const int repeat = (data[1] & 15) + 1;
    const std::int32_t stream_block = 1 + data[2] * (STREAM_BLOCK - 1) / 255;
    const std::int8_t* pattern = reinterpret_cast<const std::int8_t*>(data + 3);

    const std::size_t unique = (size - HEADER) / (4 * STREAM_CHANNELS);
    const std::size_t count = unique * repeat;
    std::vector<std::int32_t> stream(STREAM_CHANNELS * count);
    for (std::size_t i = 0; i < stream.size(); ++i)
        stream[i] = read_le32(data + HEADER + 4 * (i % (STREAM_CHANNELS * unique))) >> shift;

    // 1. Frame by frame: the reference, with every result checked before it
    //    is converted.
    ENCODER_INSTANCE by_frame;
    init_instance(by_frame);
    std::vector<std::int16_t> expected(2 * count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::int32_t* f = stream.data() + STREAM_CHANNELS * i;
        SURROUND_FRAME frame;
        frame.front_left = input_sample(f[STREAM_FRONT_LEFT]);
        frame.front_right = input_sample(f[STREAM_FRONT_RIGHT]);
        frame.back_left = input_sample(f[STREAM_BACK_LEFT]);
        frame.back_right = input_sample(f[STREAM_BACK_RIGHT]);
        frame.center = input_sample(f[STREAM_CENTER]);
        frame.lfe = input_sample(f[STREAM_LFE]);
        frame.back_center = input_sample(f[STREAM_BACK_CENTER]);
        float result[2];
        encode_frame(frame, result, by_frame.context);
        for (int c = 0; c < 2; ++c) {
            require(std::fabs(result[c]) <= 1.0f, "encoder result not a number within [-1, 1]", i);
            const std::int16_t s = output_sample(result[c]);
            require(s >= -32767 && s <= 32767, "output sample outside -32767..32767", i);
            expected[2 * i + c] = s;
        }
    }
    require_sound_state(by_frame);

    for (const BLOCK_KERNEL kernel : {KERNEL_SSE2, KERNEL_AVX2}) {
        if (!block_kernel_available(kernel))
            continue;
        // 2. One call over the whole stream.
        {
            ENCODER_INSTANCE whole;
            init_instance(whole);
            const MIX_STREAM block = split_block(stream, 0, static_cast<std::int32_t>(count));
            std::vector<std::int16_t> out(2 * count);
            encode_mix_block_with(kernel, whole.context, mix_buffers_at(block, 0),
                                  static_cast<std::int32_t>(count), out.data());
            require(out == expected, "one block differs from frame by frame", 0);
            require(same_state(whole, by_frame), "one block ends in another state", 0);
        }
        // 3. Calls cut by the pattern, whole and in halves.
        encode_cut(kernel, false, stream, pattern, expected, by_frame);
        encode_cut(kernel, true, stream, pattern, expected, by_frame);
    }

    // 4. encode_stream, the tools' entry, with its own block size.
    {
        ENCODER_INSTANCE streamed;
        init_instance(streamed);
        std::vector<std::int16_t> out(2 * count);
        encode_stream(streamed.context, stream.data(), static_cast<std::int64_t>(count), out.data(),
                      stream_block);
        require(out == expected, "encode_stream differs from frame by frame", 0);
        require(same_state(streamed, by_frame), "encode_stream ends in another state", 0);
    }
    return 0;
}
