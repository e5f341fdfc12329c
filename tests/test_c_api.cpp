// The C API against the encoder library: each input form gives the bytes of
// encode_mix_block on the same mix, whatever the calls' lengths; float results
// round to those bytes; bad arguments write nothing and leave the stream as it
// was; creation reports a failed allocation; encoding allocates nothing; and
// a caller's floating-point settings neither change the output nor get lost.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "fp_environment.h"
#include "noise.h"
#include "raw_file.h"
#include "stream_encoder.h"
#include "zavostrel/zavostrel.h"

// Every allocation of the test process goes through these, so that a test
// can count allocations or make the next one fail.
namespace {
int allocations = 0;
bool refuse_allocations = false;

void* allocate(std::size_t size) {
    ++allocations;
    return refuse_allocations ? nullptr : std::malloc(size == 0 ? 1 : size);
}

// Out of line, so that the compiler does not pair the free with a new.
__attribute__((noinline)) void release(void* p) {
    std::free(p);
}
} // namespace

void* operator new(std::size_t size) {
    void* p = allocate(size);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
void operator delete(void* p) noexcept {
    release(p);
}
void operator delete(void* p, std::size_t) noexcept {
    release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    release(p);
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
    for (std::size_t i = 0; i < results.size(); ++i) {
        ASSERT_TRUE(results[i] >= -1.0f && results[i] <= 1.0f) << "sample " << i;
        ASSERT_EQ(output_sample(results[i]), expected[i]) << "sample " << i;
    }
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

#if defined(__i386__) || defined(__x86_64__)
// A caller that rounds toward zero and flushes denormals gets the same bytes,
// and its MXCSR back as it was, flags included.
TEST(CApi, TheCallersFloatingPointSettingsChangeNothing) {
    const auto input = noise_frames(3000, 13);
    const auto expected = library_encoding(input);
    API_ENCODER e;
    std::vector<std::int16_t> out(expected.size());
    const unsigned callers = 0x7F80 | 0x8000 | 0x0020; // toward zero, FTZ, a precision flag
    const unsigned saved = _mm_getcsr();
    _mm_setcsr(callers);
    const std::int32_t result = zavostrel_encode_s32(e.encoder, input.data(), 3000, out.data());
    const unsigned after = _mm_getcsr();
    _mm_setcsr(saved);
    EXPECT_EQ(result, ZAVOSTREL_OK);
    EXPECT_EQ(after, callers);
    EXPECT_EQ(out, expected);
}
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
