// SPDX-License-Identifier: Zlib
// The C API against the encoder library: each input form gives the bytes of
// encode_mix_block on the same mix, whatever the calls' lengths; float results
// round to those bytes; bad arguments write nothing and leave the stream as it
// was; creation reports a failed allocation; encoding allocates nothing; and
// a caller's floating-point settings neither change the output nor get lost.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "fp_test_environments.h"
#include "noise.h"
#include "raw_file.h"
#include "stream_encoder.h"
#include "zavostrel/zavostrel.h"

// The library allocates with malloc alone (it needs nothing of the C++
// runtime); the test links it with --wrap=malloc, so that every malloc the
// library (and this file) calls comes here, to be counted or refused.
namespace {
int allocations = 0;
bool refuse_allocations = false;
} // namespace

extern "C" void* __real_malloc(std::size_t size);
extern "C" void* __wrap_malloc(std::size_t size) {
    ++allocations;
    return refuse_allocations ? nullptr : __real_malloc(size);
}

namespace {

// An encoder that is destroyed with the test.
struct API_ENCODER {
    zavostrel_encoder* encoder = nullptr;
    API_ENCODER() { EXPECT_EQ(zavostrel_create(&encoder), ZAVOSTREL_OK); }
    ~API_ENCODER() { zavostrel_destroy(encoder); }
    API_ENCODER(const API_ENCODER&) = delete;
    API_ENCODER& operator=(const API_ENCODER&) = delete;
};

// Interleaved frames: full-scale noise with saturated runs and both extremes.
std::vector<std::int32_t> noise_frames(std::int32_t frames, unsigned seed) {
    std::vector<std::int32_t> v = uniform_noise(frames, seed);
    for (std::size_t i = 0; i < v.size(); ++i)
        if ((i / 7000) % 4 == 3)
            v[i] = (i & 1) ? INT32_MAX : INT32_MIN;
    return v;
}

// encode_mix_block over the whole stream in one call: what every form must give.
std::vector<std::int16_t> library_encoding(const std::vector<std::int32_t>& frames) {
    const auto count = static_cast<std::int32_t>(frames.size() / STREAM_CHANNELS);
    MIX_STREAM stream;
    split_into(frames.data(), count, stream);
    ENCODER_INSTANCE e;
    init_instance(e);
    std::vector<std::int16_t> out(2 * frames.size() / STREAM_CHANNELS);
    encode_mix_block(e.context, mix_buffers_at(stream, 0), count, out.data());
    return out;
}

// Call lengths that cross the API's internal blocks and the kernel's steps.
const std::int32_t CALL_LENGTHS[] = {1, 7, 1023, 1024, 1025, 3000, 0, 5};

// Encodes frames through one API form in calls of CALL_LENGTHS, cycled.
template <typename ENCODE_CALL>
std::vector<std::int16_t> api_encoding(std::int32_t frames, ENCODE_CALL encode_call) {
    API_ENCODER e;
    std::vector<std::int16_t> out(2 * static_cast<std::size_t>(frames));
    std::int32_t done = 0;
    for (std::size_t call = 0; done < frames; ++call) {
        std::int32_t n = CALL_LENGTHS[call % std::size(CALL_LENGTHS)];
        n = n < frames - done ? n : frames - done;
        EXPECT_EQ(encode_call(e.encoder, done, n, out.data() + 2 * done), ZAVOSTREL_OK);
        done += n;
    }
    return out;
}

TEST(CApi, EveryInputFormGivesTheBytesOfEncodeMixBlock) {
    const std::int32_t frames = 20000;
    const auto input = noise_frames(frames, 7);
    const auto expected = library_encoding(input);

    const auto s32 = api_encoding(
        frames, [&](zavostrel_encoder* e, std::int32_t first, std::int32_t n, std::int16_t* out) {
            return zavostrel_encode_s32(e, input.data() + 7 * first, n, out);
        });
    EXPECT_EQ(s32, expected) << "interleaved 32-bit";

    MIX_STREAM stream;
    split_into(input.data(), frames, stream);
    const auto mix = api_encoding(
        frames, [&](zavostrel_encoder* e, std::int32_t first, std::int32_t n, std::int16_t* out) {
            const MIX_BUFFERS b = mix_buffers_at(stream, first);
            const zavostrel_mix_buffers buffers{b.front, b.center_lfe, b.back, b.back_center};
            return zavostrel_encode_mix(e, &buffers, n, out);
        });
    EXPECT_EQ(mix, expected) << "mix buffers";

    // Floats: any value at all, converted by mix_sample, the one conversion.
    std::vector<float> floats(input.size());
    std::vector<std::int32_t> converted(input.size());
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> value(-1.5f, 1.5f);
    for (std::size_t i = 0; i < floats.size(); ++i) {
        floats[i] = i % 9 == 0 ? static_cast<float>(input[i]) / 67108864.0f : value(rng);
        converted[i] = mix_sample(floats[i]);
    }
    const auto f32 = api_encoding(
        frames, [&](zavostrel_encoder* e, std::int32_t first, std::int32_t n, std::int16_t* out) {
            return zavostrel_encode_f32(e, floats.data() + 7 * first, n, out);
        });
    EXPECT_EQ(f32, library_encoding(converted)) << "interleaved float";
}

// A 32-bit sample s given as the float s / 2^26 reaches the encoder as a
// number the input rule maps exactly as it maps s, so float input of the
// vector encodes to the vector output; so does 32-bit input, and the float
// results round to it.
TEST(CApi, VectorInputEncodesToTheVectorOutputInEveryForm) {
    const auto input = read_raw<std::int32_t>(std::string(ZAV_VECTOR_DIR) + "/mix_input.raw");
    const auto expected = read_raw<std::int16_t>(std::string(ZAV_VECTOR_DIR) + "/mix_output.raw");
    ASSERT_GT(input.size(), 0u);
    const auto frames = static_cast<std::int32_t>(input.size() / 7);
    ASSERT_EQ(expected.size(), 2u * static_cast<std::size_t>(frames));
    std::vector<float> floats(input.size());
    for (std::size_t i = 0; i < input.size(); ++i)
        floats[i] = static_cast<float>(input[i]) / 67108864.0f;

    std::vector<std::int16_t> out(expected.size());
    {
        API_ENCODER e;
        ASSERT_EQ(zavostrel_encode_s32(e.encoder, input.data(), frames, out.data()), ZAVOSTREL_OK);
        EXPECT_EQ(out, expected) << "32-bit";
    }
    {
        API_ENCODER e;
        ASSERT_EQ(zavostrel_encode_f32(e.encoder, floats.data(), frames, out.data()), ZAVOSTREL_OK);
        EXPECT_EQ(out, expected) << "float";
    }
    // Float results, half the stream through each float form, in turn with
    // 16-bit calls: one stream throughout.
    MIX_STREAM stream;
    split_into(input.data(), frames, stream);
    API_ENCODER e;
    std::vector<float> results(expected.size(), 9.0f);
    std::int32_t done = 0;
    for (int call = 0; done < frames; ++call) {
        const std::int32_t n = frames - done < 2500 ? frames - done : 2500;
        const MIX_BUFFERS b = mix_buffers_at(stream, done);
        const zavostrel_mix_buffers buffers{b.front, b.center_lfe, b.back, b.back_center};
        float* r = results.data() + 2 * done;
        switch (call % 4) {
        case 0:
            ASSERT_EQ(zavostrel_encode_s32_float(e.encoder, input.data() + 7 * done, n, r), 0);
            break;
        case 1:
            ASSERT_EQ(zavostrel_encode_f32_float(e.encoder, floats.data() + 7 * done, n, r), 0);
            break;
        case 2:
            ASSERT_EQ(zavostrel_encode_mix_float(e.encoder, &buffers, n, r), 0);
            break;
        case 3: {
            std::vector<std::int16_t> s16(2 * static_cast<std::size_t>(n));
            ASSERT_EQ(zavostrel_encode_mix(e.encoder, &buffers, n, s16.data()), 0);
            for (std::size_t i = 0; i < s16.size(); ++i)
                r[i] = static_cast<float>(s16[i]) / 32767.0f; // rounds back to s16[i]
            break;
        }
        }
        done += n;
    }
    // r * 32767 is exact in double (24 bits times 15); rounded to nearest,
    // ties to even, it is the 16-bit output. Rounded to float first, the
    // product gives other samples at some places: the exact product matters.
    std::size_t float_product_differs = 0;
    for (std::size_t i = 0; i < results.size(); ++i) {
        ASSERT_TRUE(results[i] >= -1.0f && results[i] <= 1.0f) << "sample " << i;
        ASSERT_EQ(std::nearbyint(static_cast<double>(results[i]) * 32767.0), expected[i])
            << "sample " << i;
        float_product_differs += std::nearbyint(results[i] * 32767.0f) != expected[i];
    }
    EXPECT_GT(float_product_differs, 0u);
    // The range: the saturating squares reach both ends, and -32768 never occurs.
    EXPECT_EQ(*std::max_element(expected.begin(), expected.end()), 32767);
    EXPECT_EQ(*std::min_element(expected.begin(), expected.end()), -32767);
}

TEST(CApi, ResetStartsTheStreamAgain) {
    const auto input = noise_frames(3000, 3);
    const auto expected = library_encoding(input);
    API_ENCODER e;
    std::vector<std::int16_t> out(expected.size());
    ASSERT_EQ(zavostrel_encode_s32(e.encoder, input.data(), 3000, out.data()), ZAVOSTREL_OK);
    ASSERT_EQ(zavostrel_reset(e.encoder), ZAVOSTREL_OK);
    std::fill(out.begin(), out.end(), 0);
    ASSERT_EQ(zavostrel_encode_s32(e.encoder, input.data(), 3000, out.data()), ZAVOSTREL_OK);
    EXPECT_EQ(out, expected);
    EXPECT_EQ(zavostrel_reset(nullptr), ZAVOSTREL_ERROR_NULL_POINTER);
}

// Each bad call returns its error, writes nothing, and leaves the encoder
// where it was: the stream then continues as if the call had not been made.
TEST(CApi, BadArgumentsWriteNothingAndLeaveTheStreamAlone) {
    const auto input = noise_frames(200, 5);
    const auto expected = library_encoding(input);
    std::vector<float> floats(input.size(), 0.25f);
    MIX_STREAM stream;
    split_into(input.data(), 200, stream);
    const MIX_BUFFERS b = mix_buffers_at(stream, 0);
    const zavostrel_mix_buffers good{b.front, b.center_lfe, b.back, b.back_center};
    const zavostrel_mix_buffers missing[] = {
        {nullptr, b.center_lfe, b.back, b.back_center},
        {b.front, nullptr, b.back, b.back_center},
        {b.front, b.center_lfe, nullptr, b.back_center},
        {b.front, b.center_lfe, b.back, nullptr},
    };

    API_ENCODER e;
    std::vector<std::int16_t> out(expected.size());
    ASSERT_EQ(zavostrel_encode_s32(e.encoder, input.data(), 100, out.data()), ZAVOSTREL_OK);

    std::int16_t s16[8];
    float f[8];
    const auto untouched = [&] {
        for (int i = 0; i < 8; ++i)
            if (s16[i] != 0x5A5A || f[i] != 7.0f)
                return false;
        return true;
    };
    struct CASE {
        const char* what;
        std::int32_t expected;
        std::int32_t result;
    };
    std::vector<CASE> cases;
    const auto run = [&](const char* what, std::int32_t error, auto call) {
        std::fill(std::begin(s16), std::end(s16), std::int16_t{0x5A5A});
        std::fill(std::begin(f), std::end(f), 7.0f);
        cases.push_back(CASE{what, error, call()});
        EXPECT_TRUE(untouched()) << what << " wrote to its output";
    };
    const std::int32_t null = ZAVOSTREL_ERROR_NULL_POINTER;
    const std::int32_t count = ZAVOSTREL_ERROR_BAD_COUNT;
    zavostrel_encoder* const enc = e.encoder;
    const std::int32_t* in = input.data();
    for (std::int32_t n : {0, 4}) {
        run("s32, null encoder", null, [&] { return zavostrel_encode_s32(nullptr, in, n, s16); });
        run("s32, null input", null, [&] { return zavostrel_encode_s32(enc, nullptr, n, s16); });
        run("s32, null output", null, [&] { return zavostrel_encode_s32(enc, in, n, nullptr); });
        run("f32, null input", null, [&] { return zavostrel_encode_f32(enc, nullptr, n, s16); });
        run("f32, null output", null,
            [&] { return zavostrel_encode_f32(enc, floats.data(), n, nullptr); });
        run("mix, null record", null, [&] { return zavostrel_encode_mix(enc, nullptr, n, s16); });
        for (const zavostrel_mix_buffers& m : missing) {
            run("mix, a null buffer", null, [&] { return zavostrel_encode_mix(enc, &m, n, s16); });
            run("mix float, a null buffer", null,
                [&] { return zavostrel_encode_mix_float(enc, &m, n, f); });
        }
        run("s32 float, null output", null,
            [&] { return zavostrel_encode_s32_float(enc, in, n, nullptr); });
        run("f32 float, null encoder", null,
            [&] { return zavostrel_encode_f32_float(nullptr, floats.data(), n, f); });
    }
    run("s32, -1 frames", count, [&] { return zavostrel_encode_s32(enc, in, -1, s16); });
    run("f32, -5 frames", count, [&] { return zavostrel_encode_f32(enc, floats.data(), -5, s16); });
    run("mix, INT32_MIN frames", count,
        [&] { return zavostrel_encode_mix(enc, &good, INT32_MIN, s16); });
    run("s32 float, -1 frames", count, [&] { return zavostrel_encode_s32_float(enc, in, -1, f); });
    run("f32 float, -1 frames", count,
        [&] { return zavostrel_encode_f32_float(enc, floats.data(), -1, f); });
    run("mix float, -1 frames", count,
        [&] { return zavostrel_encode_mix_float(enc, &good, -1, f); });
    run("zero frames", ZAVOSTREL_OK, [&] { return zavostrel_encode_s32(enc, in, 0, s16); });
    for (const CASE& c : cases)
        EXPECT_EQ(c.result, c.expected) << c.what;

    ASSERT_EQ(zavostrel_encode_s32(enc, in + 700, 100, out.data() + 200), ZAVOSTREL_OK);
    EXPECT_EQ(out, expected) << "a rejected call changed the stream";
}

TEST(CApi, CreateReportsAFailedAllocation) {
    zavostrel_encoder* encoder = reinterpret_cast<zavostrel_encoder*>(&allocations);
    refuse_allocations = true;
    const std::int32_t result = zavostrel_create(&encoder);
    refuse_allocations = false;
    EXPECT_EQ(result, ZAVOSTREL_ERROR_OUT_OF_MEMORY);
    EXPECT_EQ(encoder, nullptr);
    EXPECT_EQ(zavostrel_create(nullptr), ZAVOSTREL_ERROR_NULL_POINTER);
    zavostrel_destroy(nullptr);
}

TEST(CApi, EncodingAllocatesNothing) {
    const auto input = noise_frames(5000, 9);
    std::vector<float> floats(input.size(), -0.5f);
    std::vector<std::int16_t> s16(2 * 5000);
    std::vector<float> f(2 * 5000);
    API_ENCODER e;
    const int before = allocations;
    EXPECT_EQ(zavostrel_encode_s32(e.encoder, input.data(), 5000, s16.data()), 0);
    EXPECT_EQ(zavostrel_encode_f32(e.encoder, floats.data(), 5000, s16.data()), 0);
    EXPECT_EQ(zavostrel_encode_s32_float(e.encoder, input.data(), 5000, f.data()), 0);
    EXPECT_EQ(zavostrel_reset(e.encoder), 0);
    EXPECT_EQ(allocations, before);
}

// The six encoding calls, each as one call over frames [first, first + n) of
// an input held in every form: interleaved 32-bit, interleaved float, and the
// mix buffers of the 32-bit frames; 16-bit results as they are, float results
// as their bytes.
struct INPUT_FORMS {
    std::vector<std::int32_t> s32;
    std::vector<float> f32;
    MIX_STREAM mix;
};

enum CALL : int { S32, F32, MIX, S32_FLOAT, F32_FLOAT, MIX_FLOAT };
const CALL EVERY_CALL[] = {S32, F32, MIX, S32_FLOAT, F32_FLOAT, MIX_FLOAT};
const char* const CALL_NAMES[] = {"encode_s32",       "encode_f32",       "encode_mix",
                                  "encode_s32_float", "encode_f32_float", "encode_mix_float"};

// Off-grid floats (x * 2^26 has a fraction, so a conversion that followed the
// caller's rounding mode would give other integers), and the 32-bit frames
// that mix_sample, the one conversion, makes of them.
INPUT_FORMS off_grid_input(std::int32_t frames, unsigned seed) {
    INPUT_FORMS in;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> value(-1.2f, 1.2f);
    for (std::size_t i = 0; i < static_cast<std::size_t>(frames) * STREAM_CHANNELS; ++i) {
        const float x = value(rng) / static_cast<float>(1u << (rng() % 12));
        in.f32.push_back(x);
        in.s32.push_back(mix_sample(x));
    }
    split_into(in.s32.data(), frames, in.mix);
    return in;
}

//   out: 2 * n samples of the call's output type, as bytes
std::int32_t call_api(CALL call, zavostrel_encoder* e, const INPUT_FORMS& in, std::int32_t first,
                      std::int32_t n, void* out) {
    const MIX_BUFFERS b = mix_buffers_at(in.mix, first);
    const zavostrel_mix_buffers buffers{b.front, b.center_lfe, b.back, b.back_center};
    const std::int32_t* s32 = in.s32.data() + 7 * static_cast<std::ptrdiff_t>(first);
    const float* f32 = in.f32.data() + 7 * static_cast<std::ptrdiff_t>(first);
    auto* s16 = static_cast<std::int16_t*>(out);
    auto* f = static_cast<float*>(out);
    switch (call) {
    case S32:
        return zavostrel_encode_s32(e, s32, n, s16);
    case F32:
        return zavostrel_encode_f32(e, f32, n, s16);
    case MIX:
        return zavostrel_encode_mix(e, &buffers, n, s16);
    case S32_FLOAT:
        return zavostrel_encode_s32_float(e, s32, n, f);
    case F32_FLOAT:
        return zavostrel_encode_f32_float(e, f32, n, f);
    case MIX_FLOAT:
        return zavostrel_encode_mix_float(e, &buffers, n, f);
    }
    return -100;
}

std::size_t frame_bytes(CALL call) {
    return call >= S32_FLOAT ? 2 * sizeof(float) : 2 * sizeof(std::int16_t);
}

// The 16-bit samples a call's output stands for: itself, or the float
// results each rounded as the header states (the exact double product
// r * 32767, to nearest, ties to even: nearbyint in the default mode).
std::vector<std::int16_t> as_s16(CALL call, const std::vector<std::uint8_t>& bytes) {
    std::vector<std::int16_t> s16(bytes.size() / (frame_bytes(call) / 2));
    if (call < S32_FLOAT) {
        std::memcpy(s16.data(), bytes.data(), bytes.size());
        return s16;
    }
    for (std::size_t i = 0; i < s16.size(); ++i) {
        float r;
        std::memcpy(&r, bytes.data() + i * sizeof r, sizeof r);
        EXPECT_TRUE(r >= -1.0f && r <= 1.0f) << r;
        s16[i] = static_cast<std::int16_t>(std::nearbyint(static_cast<double>(r) * 32767.0));
    }
    return s16;
}

#if defined(__i386__) || defined(__x86_64__)
// Every encoding call, on off-grid float input (and the 32-bit frames made of
// it), in every floating-point environment a caller may have set: the bytes
// of the default environment, the stream where the default environment
// leaves it (the next call, made in the default environment, gives the same
// bytes too), and the caller's environment handed back exactly. The default
// environment's bytes are encode_mix_block's of the converted frames.
TEST(CApi, EveryCallGivesTheSameBytesInEveryFloatingPointEnvironment) {
    constexpr std::int32_t FRAMES = 3000, NEXT = 400;
    const INPUT_FORMS in = off_grid_input(FRAMES + NEXT, 17);
    const auto expected = library_encoding(in.s32);
    for (CALL call : EVERY_CALL) {
        const auto encode = [&](const FP_TEST_ENVIRONMENT& e, FP_TEST_ENVIRONMENT& left) {
            API_ENCODER api;
            std::vector<std::uint8_t> bytes(frame_bytes(call) * (FRAMES + NEXT), 0xA5);
            std::int32_t result = -100;
            left = call_in(
                e, [&] { result = call_api(call, api.encoder, in, 0, FRAMES, bytes.data()); });
            EXPECT_EQ(result, ZAVOSTREL_OK);
            EXPECT_EQ(call_api(call, api.encoder, in, FRAMES, NEXT,
                               bytes.data() + frame_bytes(call) * FRAMES),
                      ZAVOSTREL_OK);
            return bytes;
        };
        FP_TEST_ENVIRONMENT left;
        const auto reference = encode(DEFAULT_FP_ENVIRONMENT, left);
        EXPECT_EQ(as_s16(call, reference), expected) << CALL_NAMES[call];
        for (const FP_TEST_ENVIRONMENT& e : HOST_FP_ENVIRONMENTS) {
            SCOPED_TRACE(std::string(CALL_NAMES[call]) + " in " + e.name);
            const auto got = encode(e, left);
            EXPECT_EQ(left, e) << "left behind";
            EXPECT_TRUE(got == reference) << "output differs";
        }
    }
}
#endif

// A null pointer is reported before a negative count, in every call.
TEST(CApi, ANullPointerComesBeforeANegativeCount) {
    const INPUT_FORMS in = off_grid_input(4, 1);
    API_ENCODER api;
    std::int16_t out[8];
    for (CALL call : EVERY_CALL) {
        EXPECT_EQ(call_api(call, nullptr, in, 0, -1, out), ZAVOSTREL_ERROR_NULL_POINTER)
            << CALL_NAMES[call];
        EXPECT_EQ(call_api(call, api.encoder, in, 0, INT32_MIN, nullptr),
                  ZAVOSTREL_ERROR_NULL_POINTER)
            << CALL_NAMES[call];
        EXPECT_EQ(call_api(call, api.encoder, in, 0, -1, out), ZAVOSTREL_ERROR_BAD_COUNT)
            << CALL_NAMES[call];
    }
    EXPECT_EQ(zavostrel_encode_mix(api.encoder, nullptr, -1, out), ZAVOSTREL_ERROR_NULL_POINTER);
    EXPECT_EQ(zavostrel_encode_mix_float(api.encoder, nullptr, -1, reinterpret_cast<float*>(out)),
              ZAVOSTREL_ERROR_NULL_POINTER);
}

// An encoder in memory of one's own: made without allocating, it encodes as a
// created one does; too little memory, misaligned memory and null pointers
// are refused without a write.
TEST(CApi, InitMakesAnEncoderInTheCallersMemory) {
    EXPECT_EQ(zavostrel_size(), std::size_t{ZAVOSTREL_ENCODER_SIZE});
    EXPECT_EQ(zavostrel_size(), sizeof(void*) == 8 ? 264u : 192u);
    const auto input = noise_frames(3000, 21);
    const auto expected = library_encoding(input);

    alignas(16) static unsigned char memory[ZAVOSTREL_ENCODER_SIZE + 64];
    std::memset(memory, 0x5A, sizeof memory);
    const auto untouched = [&] {
        for (unsigned char c : memory)
            if (c != 0x5A)
                return false;
        return true;
    };
    zavostrel_encoder* encoder = reinterpret_cast<zavostrel_encoder*>(memory);
    EXPECT_EQ(zavostrel_init(memory, zavostrel_size() - 1, &encoder), ZAVOSTREL_ERROR_BAD_MEMORY);
    EXPECT_EQ(encoder, nullptr);
    EXPECT_EQ(zavostrel_init(memory + 4, sizeof memory - 4, &encoder), ZAVOSTREL_ERROR_BAD_MEMORY);
    EXPECT_EQ(zavostrel_init(nullptr, sizeof memory, &encoder), ZAVOSTREL_ERROR_NULL_POINTER);
    EXPECT_EQ(zavostrel_init(memory, sizeof memory, nullptr), ZAVOSTREL_ERROR_NULL_POINTER);
    EXPECT_TRUE(untouched());
    EXPECT_STREQ(zavostrel_strerror(ZAVOSTREL_ERROR_BAD_MEMORY),
                 "the memory is too small or not aligned");

    std::vector<std::int16_t> out(expected.size());
    const int before = allocations;
    ASSERT_EQ(zavostrel_init(memory + ZAVOSTREL_ALIGNMENT, zavostrel_size(), &encoder),
              ZAVOSTREL_OK);
    EXPECT_EQ(static_cast<void*>(encoder), memory + ZAVOSTREL_ALIGNMENT);
    ASSERT_EQ(zavostrel_encode_s32(encoder, input.data(), 3000, out.data()), ZAVOSTREL_OK);
    EXPECT_EQ(out, expected);
    zavostrel_destroy(encoder); // does nothing: the memory is ours
    EXPECT_EQ(allocations, before);
    for (std::size_t i = 0; i < ZAVOSTREL_ALIGNMENT; ++i)
        EXPECT_EQ(memory[i], 0x5A);
    for (std::size_t i = ZAVOSTREL_ALIGNMENT + ZAVOSTREL_ENCODER_SIZE; i < sizeof memory; ++i)
        EXPECT_EQ(memory[i], 0x5A) << "written past the encoder at " << i;

    // made again in the same memory: a new stream
    ASSERT_EQ(zavostrel_init(memory + ZAVOSTREL_ALIGNMENT, zavostrel_size(), &encoder),
              ZAVOSTREL_OK);
    ASSERT_EQ(zavostrel_encode_s32(encoder, input.data(), 3000, out.data()), ZAVOSTREL_OK);
    EXPECT_EQ(out, expected);
}

// A copy continues the stream where its source stands, into a created
// encoder or one in the caller's memory; the source goes on unchanged, and
// every road gives the bytes of the uninterrupted stream.
TEST(CApi, ACopyContinuesTheStream) {
    constexpr std::int32_t FRAMES = 6000, CUT = 2345;
    const auto input = noise_frames(FRAMES, 23);
    const auto expected = library_encoding(input);
    const std::int32_t* rest = input.data() + 7 * CUT;
    const std::vector<std::int16_t> expected_rest(expected.begin() + 2 * CUT, expected.end());

    API_ENCODER source, created;
    std::vector<std::int16_t> out(expected.size());
    ASSERT_EQ(zavostrel_encode_s32(source.encoder, input.data(), CUT, out.data()), ZAVOSTREL_OK);
    // the destination was somewhere else in a stream of its own
    ASSERT_EQ(zavostrel_encode_s32(created.encoder, rest, 1000, out.data()), ZAVOSTREL_OK);
    alignas(ZAVOSTREL_ALIGNMENT) static unsigned char memory[ZAVOSTREL_ENCODER_SIZE];
    zavostrel_encoder* own = nullptr;
    ASSERT_EQ(zavostrel_init(memory, sizeof memory, &own), ZAVOSTREL_OK);

    const int before = allocations;
    ASSERT_EQ(zavostrel_copy(created.encoder, source.encoder), ZAVOSTREL_OK);
    ASSERT_EQ(zavostrel_copy(own, source.encoder), ZAVOSTREL_OK);
    ASSERT_EQ(zavostrel_copy(source.encoder, source.encoder), ZAVOSTREL_OK);
    EXPECT_EQ(allocations, before);
    for (zavostrel_encoder* e : {source.encoder, created.encoder, own}) {
        std::vector<std::int16_t> got(expected_rest.size());
        ASSERT_EQ(zavostrel_encode_s32(e, rest, FRAMES - CUT, got.data()), ZAVOSTREL_OK);
        EXPECT_EQ(got, expected_rest);
    }
    EXPECT_EQ(zavostrel_copy(nullptr, source.encoder), ZAVOSTREL_ERROR_NULL_POINTER);
    EXPECT_EQ(zavostrel_copy(own, nullptr), ZAVOSTREL_ERROR_NULL_POINTER);
}

// No latency: an impulse at frame k changes nothing before frame k, and frame
// k itself.
TEST(CApi, OutputFrameIDependsOnInputFramesUpToI) {
    constexpr std::int32_t FRAMES = 2000, K = 1234;
    auto input = noise_frames(FRAMES, 25);
    const auto base = library_encoding(input);
    input[7 * K + ZAVOSTREL_FRONT_LEFT] = 1 << 25;
    input[7 * K + ZAVOSTREL_FRONT_RIGHT] = -(1 << 25);
    const auto moved = library_encoding(input);
    API_ENCODER api;
    std::vector<std::int16_t> out(moved.size());
    ASSERT_EQ(zavostrel_encode_s32(api.encoder, input.data(), FRAMES, out.data()), ZAVOSTREL_OK);
    EXPECT_EQ(out, moved);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 2 * K, base.begin()));
    EXPECT_TRUE(out[2 * K] != base[2 * K] || out[2 * K + 1] != base[2 * K + 1]);
}

#if defined(__linux__) && defined(__OPTIMIZE__) && !defined(__SANITIZE_ADDRESS__) &&               \
    !defined(__SANITIZE_THREAD__)
// The stack an encoding call takes, at most ZAVOSTREL_STACK_BYTES: each call
// runs on a thread whose stack of our own was filled with a pattern, and the
// deepest byte it changed, less what an empty thread changes, is its use.
// (Optimised builds only: a sanitizer's frames are larger.)
std::size_t stack_used(const std::function<void()>& work) {
    constexpr std::size_t SIZE = 256 * 1024;
    std::vector<unsigned char> stack(SIZE, 0xA5);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstack(&attributes, stack.data(), SIZE);
    pthread_t thread;
    auto run = [](void* w) -> void* {
        (*static_cast<const std::function<void()>*>(w))();
        return nullptr;
    };
    EXPECT_EQ(pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&work)),
              0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    std::size_t low = 0;
    while (low < SIZE && stack[low] == 0xA5)
        ++low;
    return SIZE - low;
}

TEST(CApi, AnEncodingCallTakesAtMostTheStatedStack) {
    const INPUT_FORMS in = off_grid_input(5000, 27);
    std::vector<float> out(2 * 5000);
    const std::size_t empty = stack_used([] {});
    for (CALL call : EVERY_CALL) {
        API_ENCODER api;
        const std::size_t used =
            stack_used([&] { call_api(call, api.encoder, in, 0, 5000, out.data()); }) - empty;
        std::printf("%s: %zu bytes of stack\n", CALL_NAMES[call], used);
        EXPECT_LE(used, std::size_t{ZAVOSTREL_STACK_BYTES}) << CALL_NAMES[call];
        EXPECT_GT(used, std::size_t{1024}) << CALL_NAMES[call] << ": the measure is off";
    }
}
#endif

// Past 2^30 frames: 64-bit targets, in optimised builds without sanitizers
// (each call encodes 2^30 frames, about 20 s here; the sanitizer builds run
// the rest of these tests).
#if !defined(_WIN32) && (defined(__x86_64__) || defined(__aarch64__)) && defined(__OPTIMIZE__) &&  \
    !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Address space that reads as zeros and costs nothing until written, with an
// inaccessible page right after its end.
struct SPARSE {
    unsigned char* p = nullptr;
    std::size_t bytes;
    explicit SPARSE(std::size_t size) : bytes(size) {
        const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        bytes = (size + page - 1) / page * page;
        void* m = mmap(nullptr, bytes + page, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (m == MAP_FAILED)
            return;
        p = static_cast<unsigned char*>(m) + bytes - size; // the end at the guard page
        mprotect(static_cast<unsigned char*>(m) + bytes, page, PROT_NONE);
        // read as the huge zero page where the kernel allows: far fewer faults
        madvise(m, bytes, MADV_HUGEPAGE);
        base = m;
        mapped = bytes + page;
    }
    ~SPARSE() {
        if (base != nullptr)
            munmap(base, mapped);
    }
    SPARSE(const SPARSE&) = delete;
    SPARSE& operator=(const SPARSE&) = delete;
    void* base = nullptr;
    std::size_t mapped = 0;
};

// Address space for output, over one small window of memory mapped again
// and again: writing it costs only the window, and each address reads what
// was written last at its offset in the window.
struct WINDOWED {
    static constexpr std::size_t WINDOW = std::size_t{1} << 24;
    unsigned char* p = nullptr;
    std::size_t bytes;
    int fd = -1;
    explicit WINDOWED(std::size_t size) : bytes((size + WINDOW - 1) / WINDOW * WINDOW) {
        fd = memfd_create("zavostrel-output", 0);
        if (fd < 0 || ftruncate(fd, WINDOW) != 0)
            return;
        void* m =
            mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (m == MAP_FAILED)
            return;
        for (std::size_t at = 0; at < bytes; at += WINDOW)
            if (mmap(static_cast<unsigned char*>(m) + at, WINDOW, PROT_READ | PROT_WRITE,
                     MAP_SHARED | MAP_FIXED, fd, 0) == MAP_FAILED)
                return;
        p = static_cast<unsigned char*>(m);
    }
    ~WINDOWED() {
        if (p != nullptr)
            munmap(p, bytes);
        if (fd >= 0)
            close(fd);
    }
    WINDOWED(const WINDOWED&) = delete;
    WINDOWED& operator=(const WINDOWED&) = delete;
};

class CApiPast2To30Frames : public testing::TestWithParam<CALL> {};

// One call of 2^30 + 4096 frames: silence, then 4096 frames of noise, all of
// them past frame 2^30 (and, interleaved, past 2^31 bytes and 2^31 samples).
// Their output is what the same noise gives after a silence the encoder has
// settled in; the input ends at an inaccessible page.
TEST_P(CApiPast2To30Frames, EncodesTheLastFramesRight) {
    const CALL call = GetParam();
    constexpr std::int32_t TAIL = 4096;
    constexpr std::int32_t FRAMES = (1 << 30) + TAIL;
    constexpr std::int32_t SETTLED = 1 << 20; // frames of silence the encoder settles in
    const INPUT_FORMS noise = off_grid_input(TAIL, 29);

    // What the tail must give: after SETTLED frames of silence, and after
    // more (the silence has settled: one more frame changes nothing).
    INPUT_FORMS silence = off_grid_input(0, 0);
    silence.s32.assign(7 * static_cast<std::size_t>(SETTLED + 1), 0);
    silence.f32.assign(7 * static_cast<std::size_t>(SETTLED + 1), 0.0f);
    split_into(silence.s32.data(), SETTLED + 1, silence.mix);
    std::vector<std::uint8_t> scratch(frame_bytes(call) * (SETTLED + 1));
    std::vector<std::uint8_t> expected(frame_bytes(call) * TAIL), settled(expected.size());
    {
        API_ENCODER a, b;
        ASSERT_EQ(call_api(call, a.encoder, silence, 0, SETTLED, scratch.data()), 0);
        ASSERT_EQ(call_api(call, b.encoder, silence, 0, SETTLED + 1, scratch.data()), 0);
        ASSERT_EQ(call_api(call, a.encoder, noise, 0, TAIL, expected.data()), 0);
        ASSERT_EQ(call_api(call, b.encoder, noise, 0, TAIL, settled.data()), 0);
        ASSERT_TRUE(settled == expected) << "the silence has not settled";
    }

    const std::size_t first = static_cast<std::size_t>(FRAMES - TAIL);
    const std::size_t total = static_cast<std::size_t>(FRAMES);
    WINDOWED out(frame_bytes(call) * total);
    ASSERT_NE(out.p, nullptr);
    std::int32_t result = -100;
    API_ENCODER api;
    if (call == MIX || call == MIX_FLOAT) {
        SPARSE front(8 * total), center_lfe(8 * total), back(8 * total), back_center(4 * total);
        ASSERT_TRUE(front.p && center_lfe.p && back.p && back_center.p);
        const auto at = [&](SPARSE& s, std::size_t frame, std::size_t size) {
            return reinterpret_cast<std::int32_t*>(s.p) + frame * size;
        };
        std::memcpy(at(front, first, 2), noise.mix.front.data(), 8 * TAIL);
        std::memcpy(at(center_lfe, first, 2), noise.mix.center_lfe.data(), 8 * TAIL);
        std::memcpy(at(back, first, 2), noise.mix.back.data(), 8 * TAIL);
        std::memcpy(at(back_center, first, 1), noise.mix.back_center.data(), 4 * TAIL);
        const zavostrel_mix_buffers buffers{at(front, 0, 2), at(center_lfe, 0, 2), at(back, 0, 2),
                                            at(back_center, 0, 1)};
        result = call == MIX ? zavostrel_encode_mix(api.encoder, &buffers, FRAMES,
                                                    reinterpret_cast<std::int16_t*>(out.p))
                             : zavostrel_encode_mix_float(api.encoder, &buffers, FRAMES,
                                                          reinterpret_cast<float*>(out.p));
    } else {
        SPARSE in(28 * total);
        ASSERT_NE(in.p, nullptr);
        const bool floats = call == F32 || call == F32_FLOAT;
        std::memcpy(in.p + 28 * first,
                    floats ? static_cast<const void*>(noise.f32.data()) : noise.s32.data(),
                    28 * TAIL);
        const auto* s32 = reinterpret_cast<const std::int32_t*>(in.p);
        const auto* f32 = reinterpret_cast<const float*>(in.p);
        auto* s16 = reinterpret_cast<std::int16_t*>(out.p);
        auto* f = reinterpret_cast<float*>(out.p);
        switch (call) {
        case S32:
            result = zavostrel_encode_s32(api.encoder, s32, FRAMES, s16);
            break;
        case F32:
            result = zavostrel_encode_f32(api.encoder, f32, FRAMES, s16);
            break;
        case S32_FLOAT:
            result = zavostrel_encode_s32_float(api.encoder, s32, FRAMES, f);
            break;
        default:
            result = zavostrel_encode_f32_float(api.encoder, f32, FRAMES, f);
            break;
        }
    }
    ASSERT_EQ(result, ZAVOSTREL_OK);
    const unsigned char* tail = out.p + frame_bytes(call) * first;
    EXPECT_TRUE(std::memcmp(tail, expected.data(), expected.size()) == 0);
}

INSTANTIATE_TEST_SUITE_P(EveryCall, CApiPast2To30Frames, testing::ValuesIn(EVERY_CALL),
                         [](const testing::TestParamInfo<CALL>& param) {
                             return std::string(CALL_NAMES[param.param]);
                         });
#endif

TEST(CApi, VersionAndErrorTexts) {
    EXPECT_EQ(zavostrel_version(), ZAVOSTREL_VERSION_NUMBER);
    EXPECT_STREQ(zavostrel_version_string(), ZAV_PROJECT_VERSION);
    EXPECT_EQ(ZAVOSTREL_VERSION_NUMBER, ZAVOSTREL_VERSION_MAJOR * 10000 +
                                            ZAVOSTREL_VERSION_MINOR * 100 +
                                            ZAVOSTREL_VERSION_PATCH);
    EXPECT_STREQ(zavostrel_strerror(ZAVOSTREL_ERROR_OUT_OF_MEMORY), "out of memory");
    EXPECT_STREQ(zavostrel_strerror(ZAVOSTREL_ERROR_BAD_COUNT), "the frame count is negative");
    EXPECT_STREQ(zavostrel_strerror(42), "unknown result");
}

} // namespace
