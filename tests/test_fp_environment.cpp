// SPDX-License-Identifier: Zlib
// The library's encoding entries in every floating-point environment a
// caller might have set: the same bytes and instance state as in the default
// environment, and the caller's environment handed back exactly. Run natively
// and, in the 32-bit Windows build, under Wine. (The C API's six calls are
// checked in the same table by tests/test_c_api.cpp.)
//
// The x87 half of the encoder's scope: the rows with other x87 settings check
// that the caller's x87 control word and flags come back. Setting the
// encoder's x87 control word on entry cannot change a byte, since the encoder
// does no x87 arithmetic (SSE2 on every build, 32-bit included); it is a
// defence for 32-bit callers, whose float returns pass through the x87 stack,
// and no test can provoke it.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "float_bits.h"
#include "fp_test_environments.h"
#include "noise.h"
#include "stream_encoder.h"

namespace {

constexpr std::int32_t FRAMES = 24000;
constexpr std::int32_t BLOCK = 1000;

// Interleaved noise whose loudness changes every 500 frames per channel, from
// silence through quiet to saturating, so that rounding differences in any
// stage reach the output. (Flush-to-zero and denormals-are-zero change
// nothing of the encoder's values, here or after any length of silence: a
// zero sample enters as 1e-20, which holds every history and envelope near
// 1e-26 or above, far from single precision's denormals. Their rows check
// that the caller's settings come back.)
const std::vector<std::int32_t>& noise() {
    static const std::int32_t scales[] = {
        0, 300, 1 << 16, 1 << 24, 1 << 26, std::numeric_limits<std::int32_t>::max()};
    static const std::vector<std::int32_t> frames = stretch_noise(FRAMES, 2026, scales);
    return frames;
}

const MIX_STREAM& noise_stream() {
    static const MIX_STREAM stream = [] {
        MIX_STREAM s;
        split_into(noise().data(), FRAMES, s);
        return s;
    }();
    return stream;
}

// What one road leaves: its output bytes and the instance's state.
struct RESULT {
    std::vector<std::uint8_t> bytes;
    ENCODER_INSTANCE instance;
};

void append(std::vector<std::uint8_t>& bytes, const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + size);
}

// One way into the library, encoding the noise from a new instance.
struct ROAD {
    const char* name;
    std::function<void(RESULT&)> encode;
};

void by_blocks(RESULT& r, const std::function<void(const MIX_BUFFERS&, std::int16_t*)>& block) {
    std::vector<std::int16_t> out(2 * BLOCK);
    for (std::int32_t first = 0; first < FRAMES; first += BLOCK) {
        block(mix_buffers_at(noise_stream(), first), out.data());
        append(r.bytes, out.data(), out.size() * sizeof out[0]);
    }
}

std::vector<ROAD> roads() {
    std::vector<ROAD> list = {
        {"encode_mix_block",
         [](RESULT& r) {
             by_blocks(r, [&](const MIX_BUFFERS& b, std::int16_t* out) {
                 encode_mix_block(r.instance.context, b, BLOCK, out);
             });
         }},
        {"encode_mix_block_reference",
         [](RESULT& r) {
             by_blocks(r, [&](const MIX_BUFFERS& b, std::int16_t* out) {
                 encode_mix_block_reference(r.instance.context, b, BLOCK, out);
             });
         }},
        {"encode_mix_block_float",
         [](RESULT& r) {
             std::vector<float> left(BLOCK), right(BLOCK);
             for (std::int32_t first = 0; first < FRAMES; first += BLOCK) {
                 encode_mix_block_float(r.instance.context, mix_buffers_at(noise_stream(), first),
                                        BLOCK, left.data(), right.data());
                 append(r.bytes, left.data(), left.size() * sizeof(float));
                 append(r.bytes, right.data(), right.size() * sizeof(float));
             }
         }},
        {"encode_stream",
         [](RESULT& r) {
             std::vector<std::int16_t> out(2 * static_cast<std::size_t>(FRAMES));
             encode_stream(r.instance.context, noise().data(), FRAMES, out.data(), 700);
             append(r.bytes, out.data(), out.size() * sizeof out[0]);
         }},
    };
    for (BLOCK_KERNEL kernel : {KERNEL_SSE2, KERNEL_AVX2}) {
        if (!block_kernel_available(kernel))
            continue;
        const bool avx2 = kernel == KERNEL_AVX2;
        list.push_back({avx2 ? "encode_mix_block_with AVX2" : "encode_mix_block_with SSE2",
                        [kernel](RESULT& r) {
                            by_blocks(r, [&](const MIX_BUFFERS& b, std::int16_t* out) {
                                encode_mix_block_with(kernel, r.instance.context, b, BLOCK, out);
                            });
                        }});
        list.push_back({avx2 ? "front and back halves, AVX2" : "front and back halves, SSE2",
                        [kernel](RESULT& r) {
                            std::vector<float> mixes(4 * BLOCK), envelopes(2 * BLOCK);
                            const MIX_HALFWAY halfway{mixes.data(), envelopes.data()};
                            by_blocks(r, [&](const MIX_BUFFERS& b, std::int16_t* out) {
                                encode_front_half(kernel, r.instance.context, b, BLOCK, halfway);
                                encode_back_half(kernel, r.instance.context, halfway, BLOCK, out);
                            });
                        }});
    }
    return list;
}

RESULT run(const ROAD& road) {
    RESULT r;
    init_instance(r.instance);
    road.encode(r);
    return r;
}

bool same_state(const ENCODER_INSTANCE& a, const ENCODER_INSTANCE& b) {
    return std::memcmp(&a.memory, &b.memory, sizeof a.memory) == 0 &&
           bits_of_float(a.context.back_left_envelope) ==
               bits_of_float(b.context.back_left_envelope) &&
           bits_of_float(a.context.back_right_envelope) ==
               bits_of_float(b.context.back_right_envelope);
}

TEST(FpEnvironment, EveryEncodingEntryGivesTheSameBytesAndHandsTheEnvironmentBack) {
    for (const ROAD& road : roads()) {
        const RESULT expected = run(road);
        for (const FP_TEST_ENVIRONMENT& e : HOST_FP_ENVIRONMENTS) {
            SCOPED_TRACE(std::string(road.name) + " in " + e.name);
            RESULT got;
            init_instance(got.instance);
            const FP_TEST_ENVIRONMENT left = call_in(e, [&] { road.encode(got); });
            EXPECT_EQ(left, e) << "left behind";
            EXPECT_TRUE(got.bytes == expected.bytes) << "output differs";
            EXPECT_TRUE(same_state(got.instance, expected.instance)) << "state differs";
        }
    }
}

// mix_sample rounds with exact operations only, so that a tool may convert
// outside the encoder's environment: the same integers in every one.
TEST(FpEnvironment, MixSampleIsTheSameInEveryEnvironment) {
    std::vector<double> doubles;
    for (double x : {0.5 + 0x1p-27, 0.5 + 0x3p-27, -(0.5 + 0x3p-28), 0x1p-27, -0x3p-27, 31.9999,
                     -32.0, 1e300, 0x7FFFFFFEp-26 + 0x3p-28})
        doubles.push_back(x);
    std::mt19937_64 rng(7);
    for (int i = 0; i < 2000; ++i)
        doubles.push_back(std::uniform_real_distribution<double>(-1.2, 1.2)(rng) /
                          static_cast<double>(1u << (rng() % 20)));
    std::vector<float> floats(doubles.begin(), doubles.end());
    std::vector<std::int32_t> expected;
    for (std::size_t i = 0; i < doubles.size(); ++i) {
        expected.push_back(mix_sample(doubles[i]));
        expected.push_back(mix_sample(floats[i]));
    }
    for (const FP_TEST_ENVIRONMENT& e : HOST_FP_ENVIRONMENTS) {
        if (e.mxcsr == 0)
            continue; // the conversion raises inexact flags by design
        SCOPED_TRACE(e.name);
        std::vector<std::int32_t> got(expected.size());
        call_in(e, [&] {
            for (std::size_t i = 0; i < doubles.size(); ++i) {
                got[2 * i] = mix_sample(doubles[i]);
                got[2 * i + 1] = mix_sample(floats[i]);
            }
        });
        EXPECT_TRUE(got == expected);
    }
}

} // namespace
