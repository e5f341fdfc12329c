// SPDX-License-Identifier: Zlib
// The checked-in vector pair: every build encodes the input to exactly the
// checked-in output bytes, whatever block size the stream is cut into and
// whichever implementation of the frame loop runs.
//
// mix_output.raw is a regression value: this encoder's own output, written by
// vectors/make_vectors.cpp. What backs it independently: the frame encoder's
// design cases (test_frame_encoder.cpp: impulse and step responses to five
// decimals), the sample rules' hand-derived tables (test_mix_block.cpp), and
// the sections' responses against the design (test_responses.cpp, zavprobe
// check).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "raw_file.h"
#include "stream_encoder.h"

namespace {

std::size_t first_difference(const std::vector<std::int16_t>& a,
                             const std::vector<std::int16_t>& b) {
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i])
            return i;
    return a.size();
}

TEST(Vectors, EncodeToTheCheckedInOutputAtEveryBlockSize) {
    const auto input = read_raw<std::int32_t>(std::string(ZAV_VECTOR_DIR) + "/mix_input.raw");
    const auto expected = read_raw<std::int16_t>(std::string(ZAV_VECTOR_DIR) + "/mix_output.raw");
    ASSERT_EQ(input.size(), 96000u * 7);
    ASSERT_EQ(expected.size(), 96000u * 2);
    for (int block : {1, 7, 1024}) {
        SCOPED_TRACE(block);
        ENCODER_INSTANCE e;
        init_instance(e);
        std::vector<std::int16_t> out(expected.size());
        encode_stream(e.context, input.data(), 96000, out.data(), block);
        EXPECT_EQ(first_difference(out, expected), out.size()) << "first differing sample";
    }
}

// The frame-by-frame definition and every block kernel the processor has, each
// over the whole pair in one call.
TEST(Vectors, EncodeToTheCheckedInOutputWithEveryImplementation) {
    const auto input = read_raw<std::int32_t>(std::string(ZAV_VECTOR_DIR) + "/mix_input.raw");
    const auto expected = read_raw<std::int16_t>(std::string(ZAV_VECTOR_DIR) + "/mix_output.raw");
    ASSERT_EQ(input.size(), 96000u * 7);
    ASSERT_EQ(expected.size(), 96000u * 2);
    MIX_STREAM stream;
    split_into(input.data(), 96000, stream);
    struct IMPLEMENTATION {
        const char* name;
        bool available;
        void (*encode)(ENCODER_CONTEXT&, const MIX_BUFFERS&, std::int32_t, std::int16_t*);
    } const implementations[] = {
        {"frame by frame", true, encode_mix_block_reference},
        {"sse2 kernel", true,
         [](ENCODER_CONTEXT& c, const MIX_BUFFERS& b, std::int32_t n, std::int16_t* o) {
             encode_mix_block_with(KERNEL_SSE2, c, b, n, o);
         }},
        {"avx2 kernel", block_kernel_available(KERNEL_AVX2),
         [](ENCODER_CONTEXT& c, const MIX_BUFFERS& b, std::int32_t n, std::int16_t* o) {
             encode_mix_block_with(KERNEL_AVX2, c, b, n, o);
         }},
    };
    for (const IMPLEMENTATION& implementation : implementations) {
        if (!implementation.available)
            continue;
        SCOPED_TRACE(implementation.name);
        std::printf("vector pair: %s\n", implementation.name);
        ENCODER_INSTANCE e;
        init_instance(e);
        std::vector<std::int16_t> out(expected.size());
        implementation.encode(e.context, mix_buffers_at(stream, 0), 96000, out.data());
        EXPECT_EQ(first_difference(out, expected), out.size()) << "first differing sample";
    }
}

} // namespace
