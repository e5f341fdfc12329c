// SPDX-License-Identifier: Zlib
// A new instance, the two sample rules at the fixed-point boundaries, and the
// frame loop over the four mix buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "float_bits.h"
#include "fp_environment.h"
#include "mix_scatter.h"
#include "noise.h"
#include "stream_encoder.h"

namespace {

TEST(InitEncoder, SetsEveryFieldOverAFilledBlock) {
    FILTER_MEMORY memory;
    ENCODER_CONTEXT context;
    // A field that init_encoder forgets keeps the 0xA5 pattern and fails below, where fresh memory
    // might happen to hold zeros.
    std::memset(&memory, 0xA5, sizeof memory);
    std::memset(&context, 0xA5, sizeof context);
    init_encoder(memory, context);

    // Comparing bits rather than values also rejects -0.0, which would pass as equal to 0.0f.
    const float* floats = memory.left_allpass;
    for (int k = 0; k < 26; ++k)
        EXPECT_EQ(bits_of_float(floats[k]), 0u) << "history float " << k;
    EXPECT_EQ(bits_of_float(context.back_left_envelope), 0u);
    EXPECT_EQ(bits_of_float(context.back_right_envelope), 0u);
    EXPECT_EQ(context.highpass_enabled, 1);
    // These are the bits of the float nearest to 0.71, 0.709999979.
    EXPECT_EQ(bits_of_float(context.input_gain), 0x3F35C28Fu);
    // The context holds pointers into the memory block it was initialised with, so that block must
    // outlive it and a plain byte copy would still refer to the old one.
    EXPECT_EQ(context.memory, &memory);
    EXPECT_EQ(context.left_splitter.history, floats);
    // The left splitter owns the first six history floats and the right one the next six.
    EXPECT_EQ(context.right_splitter.history, floats + 6);
    EXPECT_EQ(context.highpass_coefs, HIGHPASS_COEFS);
    EXPECT_EQ(context.lowpass_coefs, LOWPASS_COEFS);
    // Both splitters point at the same six coefficient entries; only their histories are separate.
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(context.left_splitter.section_coefs[k], &ALLPASS_COEFS[k]) << "section " << k;
        EXPECT_EQ(context.right_splitter.section_coefs[k], &ALLPASS_COEFS[k]) << "section " << k;
    }
}

// input_sample scales by 2^-26 and limits the result to -1.0 and 1.0. Full scale starts at
// 67106816 = 32767 * 2048, the largest 16-bit sample on the mixer's scale. The value one below it
// becomes 67106816 when rounded to a float, yet must give 0.99997 and not 1.0, so the limit has to
// be tested before the conversion to float.
TEST(SampleRules, Input) {
    struct CASE {
        std::int32_t s;
        std::uint32_t bits;
    } cases[] = {
        {std::numeric_limits<std::int32_t>::min(), 0xBF800000}, // -1.0
        {-67108865, 0xBF800000},
        {-67108864, 0xBF800000},
        {-67108863, 0xBF800000}, // rounds to -1.0
        {-1, 0xB2800000},        // -2^-26
        {0, 0x1E3CE508},         // 9.99999968e-21, not 0.0
        {1, 0x32800000},         // 2^-26 = 1.4901161e-8
        {3, 0x33400000},         // 3 * 2^-26
        {33554432, 0x3F000000},  // 0.5
        {67106815, 0x3F7FFE00},  // 0.999969482 = 1 - 2^-15
        {67106816, 0x3F800000},  // 2^26 - 2^11: full scale
        {67108864, 0x3F800000},
        {std::numeric_limits<std::int32_t>::max(), 0x3F800000},
    };
    // The comparison is by bits because a zero sample must give a tiny positive number, which
    // printed output or a tolerance would hide. The Output table shows that such a value still
    // ends as 0.
    for (const CASE& c : cases) {
        const float x = input_sample(c.s);
        EXPECT_EQ(bits_of_float(x), c.bits)
            << "input_sample(" << c.s << ") = " << x << std::hex << " bits 0x" << bits_of_float(x);
    }
}

// output_sample multiplies by 32767 and rounds to nearest, ties to even. The scale is symmetric,
// so -1.0 gives -32767 and not -32768. The float just below 0.5 scales to about 16383.499 and goes
// down, which separates a true tie from a near one.
TEST(SampleRules, Output) {
    struct CASE {
        float r;
        std::int16_t expected;
    } cases[] = {
        {1.0f, 32767},
        {-1.0f, -32767},
        {0.5f, 16384}, // 16383.5: the tie goes to the even neighbour
        {-0.5f, -16384},
        {std::nextafter(0.5f, 0.0f), 16383},
        {std::nextafter(-0.5f, 0.0f), -16383},
        {0.0f, 0},
        {-0.0f, 0},
        {0.6f / 32767.0f, 1}, // rounded, not truncated
        {-0.6f / 32767.0f, -1},
        {0.4f / 32767.0f, 0},
        {1e-20f, 0},
    };
    for (const CASE& c : cases)
        EXPECT_EQ(output_sample(c.r), c.expected) << "output_sample(" << c.r << ")";
}

TEST(SampleRules, FloatToMix) {
    // Every 16-bit sample as libsndfile reads it (s / 32768) lands exactly on
    // the mixer's s * 2^11.
    for (std::int32_t s = -32768; s <= 32767; ++s)
        ASSERT_EQ(mix_sample(static_cast<float>(s) / 32768.0f), s * 2048) << "16-bit sample " << s;
    constexpr std::int32_t max = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t min = std::numeric_limits<std::int32_t>::min();
    constexpr float inf = std::numeric_limits<float>::infinity();
    // Scaling by 2^26 turns 0x3p-27 into 1.5 and 0x5p-27 into 2.5; both give 2, so rounding half
    // up would fail. 32.0 becomes 2^31, one more than the integer type holds, and saturates, while
    // NaN gives 0.
    struct CASE {
        float x;
        std::int32_t expected;
    } cases[] = {
        {1.0f, 67108864},
        {-1.0f, -67108864},
        {0x1p-27f, 0}, // half a step: ties go to even
        {0x3p-27f, 2},
        {0x5p-27f, 2},
        {-0x3p-27f, -2},
        {0x1p-30f, 0},
        {-0.0f, 0},
        {std::numeric_limits<float>::denorm_min(), 0},
        {std::nextafter(32.0f, 0.0f), 2147483520}, // the largest float below 2^5, exactly
        {32.0f, max},                              // 2^31: saturated
        {-32.0f, min},                             // -2^31 fits
        {-64.0f, min},
        {inf, max},
        {-inf, min},
        {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const CASE& c : cases)
        EXPECT_EQ(mix_sample(c.x), c.expected) << "mix_sample(" << c.x << ")";
}

TEST(SampleRules, FloatFramesToMixIsMixSample) {
    // split_float_stream against mix_sample (whose integers the tables above work out
    // by hand): the table's edges, every 16-bit sample, the halves between
    // integers (ties), and a sweep over the bit patterns of every exponent,
    // NaNs, infinities and denormals included; a frame count that is not a
    // multiple of four runs the tail too.
    std::vector<float> x = {1.0f,
                            -1.0f,
                            0x1p-27f,
                            0x3p-27f,
                            -0x3p-27f,
                            -0.0f,
                            std::numeric_limits<float>::denorm_min(),
                            std::nextafter(32.0f, 0.0f),
                            32.0f,
                            -32.0f,
                            -64.0f,
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN(),
                            -std::numeric_limits<float>::quiet_NaN()};
    for (std::int32_t s = -32768; s <= 32767; ++s)
        x.push_back(static_cast<float>(s) / 32768.0f);
    std::mt19937 rng(26);
    for (int i = 0; i < 100000; ++i) {
        // k lies in [-2^22, 2^22 - 1], and the scaled sample is exactly k + 0.5, so each of these
        // values is a tie.
        const auto k = static_cast<std::int32_t>(rng() % (1u << 23)) - (1 << 22);
        x.push_back((static_cast<float>(k) + 0.5f) * 0x1p-26f); // exact: 24 bits
    }
    // The counter is 64 bits wide so that it can reach 2^32 and end the loop. A step of 4093 gives
    // about 2049 patterns for each sign and exponent, as each such group spans 2^23 patterns.
    for (std::uint64_t bits = 0; bits < (1ull << 32); bits += 4093)
        x.push_back(float_from_bits(static_cast<std::uint32_t>(bits)));
    // With the lists above there are 173556 whole frames here, a multiple of four. One more is
    // added and the padding below completes another, so the test runs 173558 frames and leaves a
    // tail of two.
    if ((x.size() / STREAM_CHANNELS) % 4 == 0)
        x.insert(x.end(), STREAM_CHANNELS, 0.25f);

    while (x.size() % STREAM_CHANNELS != 0)
        x.push_back(-0.75f);
    const auto frames = static_cast<std::int32_t>(x.size() / STREAM_CHANNELS);

    // Three buffers hold two samples per frame and back_center holds one, hence the different
    // sizes.
    std::vector<std::int32_t> front(2 * frames), center_lfe(2 * frames), back(2 * frames),
        back_center(frames);
    {
        // The braces end the scope object before the comparison, so split_float_stream runs inside
        // the encoder's floating-point environment and the scalar mix_sample outside it.
        ENCODER_FP_SCOPE fp;
        split_float_stream(x.data(), frames, front.data(), center_lfe.data(), back.data(),
                           back_center.data());
    }
    for (std::int32_t i = 0; i < frames; ++i) {
        const float* f = x.data() + STREAM_CHANNELS * i;
        // The samples are gathered back in stream order, where center and lfe come before the back
        // pair. SURROUND_FRAME has the back pair first, so the two orders must not be mixed up.
        const std::int32_t got[STREAM_CHANNELS] = {
            front[2 * i], front[2 * i + 1], center_lfe[2 * i], center_lfe[2 * i + 1],
            back[2 * i],  back[2 * i + 1],  back_center[i]};
        for (int c = 0; c < STREAM_CHANNELS; ++c)
            ASSERT_EQ(got[c], mix_sample(f[c]))
                << std::hexfloat << "frame " << i << " channel " << c << ": " << f[c];
    }
}

TEST(SampleRules, DoubleToMix) {
    constexpr std::int32_t max = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t min = std::numeric_limits<std::int32_t>::min();
    // Values off single precision's grid, where only the double overload can
    // see the half step; expected integers worked out by hand from x * 2^26.
    struct CASE {
        double x;
        std::int32_t expected;
    } cases[] = {
        {0.5 + 0x1p-27, 33554432},           // 2^25 + 0.5: tie, to even
        {0.5 + 0x3p-27, 33554434},           // 2^25 + 1.5
        {0.5 + 0x1p-28, 33554432},           // 2^25 + 0.25
        {-(0.5 + 0x3p-28), -33554433},       // -(2^25 + 0.75)
        {31.0 + 0x3p-27, 2080374786},        // 31 * 2^26 + 1.5
        {0x7FFFFFFDp-26 + 0x1p-27, max - 1}, // 2^31 - 2.5: to even
        {0x7FFFFFFDp-26 + 0x3p-27, max - 1}, // 2^31 - 1.5: to even
        {0x7FFFFFFEp-26 + 0x1p-28, max - 1}, // 2^31 - 1.75
        {0x7FFFFFFEp-26 + 0x3p-28, max},     // 2^31 - 1.25
        {0x7FFFFFFFp-26, max},
        {-0x7FFFFFFFp-26 - 0x1p-27, min}, // -(2^31 - 0.5): tie, to even
        {-0x7FFFFFFFp-26 + 0x1p-27, -0x7FFFFFFE},
        {-32.0, min},
        {-32.0 - 0x1p-27, min},
        {1e300, max},
        {-1e300, min},
        {std::numeric_limits<double>::denorm_min(), 0},
        {std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const CASE& c : cases)
        EXPECT_EQ(mix_sample(c.x), c.expected) << std::hexfloat << "mix_sample(" << c.x << ")";

    // Against the library's own nearest-even rounding on random doubles
    // within range, in the default environment.
    std::mt19937_64 rng(13);
    // The bound keeps x * 2^26 below about 2140772762, inside the 32-bit range, so the cast of the
    // expected value is defined. Saturation is left to the table above.
    std::uniform_real_distribution<double> within(-31.9, 31.9);
    for (int i = 0; i < 200000; ++i) {
        // Shrinking by up to 2^-29 brings the scaled value down to below 4, so small results are
        // tested as well as large ones.
        const double x = within(rng) * std::ldexp(1.0, -static_cast<int>(rng() % 30));
        ASSERT_EQ(mix_sample(x), static_cast<std::int32_t>(std::nearbyint(x * 0x1p26)))
            << std::hexfloat << x;
    }
}

TEST(SampleRules, Pcm32ToMix) {
    constexpr std::int32_t max = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t min = std::numeric_limits<std::int32_t>::min();
    // s / 32 rounded to nearest, ties to even, by hand
    struct CASE {
        std::int32_t s;
        std::int32_t expected;
    } cases[] = {
        {0, 0},
        {15, 0},
        {16, 0},
        {17, 1},
        {31, 1},
        {48, 2},
        {80, 2},
        {112, 4},
        {-15, 0},
        {-16, 0},
        {-17, -1},
        {-48, -2},
        {-80, -2},
        {-112, -4},
        {max, 67108864},
        {min, -67108864},
        {max - 31, 67108863},
        {max - 47, 67108862},
    };
    for (const CASE& c : cases)
        EXPECT_EQ(mix_sample_pcm32(c.s), c.expected) << "mix_sample_pcm32(" << c.s << ")";
    // 16- and 24-bit samples as libsndfile reads them (s * 2^16, s * 2^8)
    // arrive exactly.
    for (std::int32_t s = -32768; s <= 32767; ++s)
        ASSERT_EQ(mix_sample_pcm32(s * 65536), s * 2048) << "16-bit sample " << s;
    for (std::int32_t s = -8388608; s <= 8388607; s += 37)
        ASSERT_EQ(mix_sample_pcm32(s * 256), s * 8) << "24-bit sample " << s;
    // Every other sample: s / 32, exact in double, rounded by the library; and
    // the float route gives the same integer wherever the float s * 2^-31 is
    // exact (24 significant bits or fewer).
    std::mt19937 rng(32);
    for (int i = 0; i < 200000; ++i) {
        const auto s = static_cast<std::int32_t>(rng());
        const auto expected = static_cast<std::int32_t>(std::nearbyint(s / 32.0));
        ASSERT_EQ(mix_sample_pcm32(s), expected) << s;
        ASSERT_EQ(mix_sample(static_cast<double>(s) * 0x1p-31), expected) << s;
        // Clearing the low eight bits leaves at most 24 significant ones, which a float holds
        // exactly. Otherwise the conversion to float would round once and mix_sample again, and
        // the two routes could differ.
        const std::int32_t short_s = s & ~static_cast<std::int32_t>(0xFF); // 24 significant bits
        const float x = static_cast<float>(short_s) * 0x1p-31f;
        // This confirms that the conversion was exact, the condition on which the next comparison
        // rests.
        ASSERT_EQ(static_cast<double>(x), static_cast<double>(short_s) * 0x1p-31);
        ASSERT_EQ(mix_sample(x), mix_sample_pcm32(short_s)) << short_s;
    }
}

// Seven-channel noise split into the four mix buffers, with random loudness
// per stretch so that the clamps and both steering curves are reached.
MIX_STREAM noise_stream(std::int32_t frames, unsigned seed) {
    // 0 stands for silence, 2^26 is where input_sample reaches 1.0, and the last scale is about 32
    // times that, far into the clamped range.
    const std::int32_t scales[] = {0, 1000, 1 << 20, 1 << 26,
                                   std::numeric_limits<std::int32_t>::max()};
    const std::vector<std::int32_t> interleaved = stretch_noise(frames, seed, scales);
    MIX_STREAM stream;
    split_into(interleaved.data(), frames, stream);
    return stream;
}

bool same_samples(const MIX_STREAM& a, const MIX_STREAM& b) {
    return a.front == b.front && a.center_lfe == b.center_lfe && a.back == b.back &&
           a.back_center == b.back_center;
}

// Output buffers are filled with this value so that a write shows up as a change. A written sample
// that happened to equal 23130 would go unnoticed.
constexpr std::int16_t GUARD = 0x5A5A;

// split_stream's paired copies against the scatter's definition, and the
// scatter of a file's own channel order with an input left unfed: counts that
// end on either parity and the paired loop's edges, every output checked
// where it must be written and where it must not (a guard value).
TEST(SplitStream, IsTheScatterOfStreamOrder) {
    constexpr std::int32_t GUARD32 = 0x5A5A5A5A;
    const std::vector<std::int32_t> frames = uniform_noise(1031, 3, INT32_MAX);
    for (std::int32_t count : {0, 1, 2, 3, 16, 1030, 1031}) {
        SCOPED_TRACE(count);
        const auto n = static_cast<std::size_t>(count) + 1;
        std::vector<std::int32_t> a[4] = {
            std::vector<std::int32_t>(2 * n, GUARD32), std::vector<std::int32_t>(2 * n, GUARD32),
            std::vector<std::int32_t>(2 * n, GUARD32), std::vector<std::int32_t>(n, GUARD32)};
        std::vector<std::int32_t> b[4] = {a[0], a[1], a[2], a[3]};
        split_stream(frames.data(), count, a[0].data(), a[1].data(), a[2].data(), a[3].data());
        split_stream_reference(frames.data(), count,
                               {b[0].data(), b[1].data(), b[2].data(), b[3].data()});
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(a[k], b[k]) << "buffer " << k;
        // frame i's back centre is stream sample 7i + 6, its front right 7i + 1
        if (count > 0) {
            EXPECT_EQ(a[3][static_cast<std::size_t>(count) - 1], frames[7 * n - 8]);
            EXPECT_EQ(a[0][2 * static_cast<std::size_t>(count) - 1], frames[7 * n - 13]);
        }
        EXPECT_EQ(a[3][static_cast<std::size_t>(count)], GUARD32);
    }
    // a 5-channel file: FL FR FC BL BR in its order 2 0 1 4 3, no lfe or back
    // centre; each sample doubled on its way
    const SCATTER_MAP map{5, {2, 0, 1, -1, 4, 3, -1}};
    const std::int32_t file[10] = {10, 11, 12, 13, 14, 20, 21, 22, 23, 24};
    std::int32_t front[4], center_lfe[4] = {7, 7, 7, 7}, back[4], back_center[2] = {7, 7};
    scatter_frames(file, map, 2, {front, center_lfe, back, back_center},
                   [](std::int32_t s) { return 2 * s; });
    const std::int32_t want_front[4] = {24, 20, 44, 40}, want_center_lfe[4] = {22, 7, 42, 7},
                       want_back[4] = {28, 26, 48, 46};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(front[i], want_front[i]) << i;
        EXPECT_EQ(center_lfe[i], want_center_lfe[i]) << i;
        EXPECT_EQ(back[i], want_back[i]) << i;
    }
    EXPECT_EQ(back_center[0], 7);
    EXPECT_EQ(back_center[1], 7);
}

// The 16-bit scatter's eight-frame path against scatter_frames with the
// scale s * 2^11: frames of one to nine samples, every input fed (in order,
// shuffled, a channel feeding two inputs) or one left unfed, counts around
// the groups of eight and the loads' end, every buffer checked up to a guard
// past its frames; the extremes -32768 and 32767 among the samples.
TEST(ScatterPcm16, IsTheScatterAtTheScaleOfTheFile) {
    constexpr std::int32_t GUARD32 = 0x5A5A5A5A;
    std::mt19937 rng(16);
    std::vector<std::int16_t> file(9 * 1100);
    for (std::int16_t& s : file)
        s = static_cast<std::int16_t>(static_cast<std::int32_t>(rng() & 0xFFFF) - 32768);
    file[5] = -32768;
    file[6] = 32767;
    const auto scaled = [](std::int16_t s) { return static_cast<std::int32_t>(s) * 2048; };
    for (int channels = 1; channels <= 9; ++channels) {
        SCATTER_MAP in_order{channels, {}}, shuffled{channels, {}};
        for (int k = 0; k < STREAM_CHANNELS; ++k) {
            in_order.source[k] = k % channels;
            shuffled.source[k] = (3 * k + 2) % channels;
        }
        SCATTER_MAP unfed = in_order;
        unfed.source[STREAM_LFE] = -1;
        for (const SCATTER_MAP& map : {in_order, shuffled, unfed}) {
            for (std::int32_t count : {0, 1, 7, 8, 9, 15, 16, 17, 63, 64, 65, 1023, 1100}) {
                SCOPED_TRACE(testing::Message() << channels << " channels, " << count
                                                << " frames, lfe from " << map.source[3]);
                const auto n = static_cast<std::size_t>(count) + 1;
                std::vector<std::int32_t> a[4] = {std::vector<std::int32_t>(2 * n, GUARD32),
                                                  std::vector<std::int32_t>(2 * n, GUARD32),
                                                  std::vector<std::int32_t>(2 * n, GUARD32),
                                                  std::vector<std::int32_t>(n, GUARD32)};
                std::vector<std::int32_t> b[4] = {a[0], a[1], a[2], a[3]};
                // the frames end where the file's last frame would: a load
                // past them would read beyond what the scatter may read
                std::vector<std::int16_t> exact(file.begin(), file.begin() + channels * count);
                scatter_pcm16(exact.data(), map, count,
                              {a[0].data(), a[1].data(), a[2].data(), a[3].data()});
                scatter_frames(exact.data(), map, count,
                               {b[0].data(), b[1].data(), b[2].data(), b[3].data()}, scaled);
                for (int k = 0; k < 4; ++k)
                    EXPECT_EQ(a[k], b[k]) << "buffer " << k;
            }
        }
    }
    // by hand: two frames of a 7-channel file in the order FL FR FC LFE BC BL
    // BR, s * 2048 each
    const SCATTER_MAP wav61{7, {0, 1, 2, 3, 5, 6, 4}};
    std::vector<std::int16_t> two(7 * 16);
    for (std::size_t i = 0; i < two.size(); ++i)
        two[i] = static_cast<std::int16_t>(i % 2 == 0 ? i : -static_cast<int>(i));
    two[4] = -32768;
    std::int32_t front[32], center_lfe[32], back[32], back_center[16];
    scatter_pcm16(two.data(), wav61, 16, {front, center_lfe, back, back_center});
    EXPECT_EQ(front[0], 0);
    EXPECT_EQ(front[1], -2048);
    EXPECT_EQ(center_lfe[1], -3 * 2048);
    EXPECT_EQ(back[0], -5 * 2048);
    EXPECT_EQ(back[1], 6 * 2048);
    EXPECT_EQ(back_center[0], -32768 * 2048);
    EXPECT_EQ(back_center[15], -(7 * 15 + 4) * 2048);
    EXPECT_EQ(front[2 * 9 + 1], (7 * 9 + 1) * 2048);
}

TEST(EncodeMixBlock, NonPositiveFrameCountWritesNothing) {
    const MIX_STREAM stream = noise_stream(16, 1);
    // The smallest integer is included because doubling or negating it overflows, which a check
    // made after such arithmetic could miss.
    for (std::int32_t count : {0, -5, std::numeric_limits<std::int32_t>::min()}) {
        SCOPED_TRACE(count);
        ENCODER_INSTANCE e;
        init_instance(e);
        // There is room for all 16 frames of the stream, so an unwanted write lands inside the
        // buffer and is seen.
        std::vector<std::int16_t> out(32, GUARD);
        encode_mix_block(e.context, mix_buffers_at(stream, 0), count, out.data());
        for (std::size_t i = 0; i < out.size(); ++i)
            EXPECT_EQ(out[i], GUARD) << "sample " << i;
        const float* floats = e.memory.left_allpass;
        // The history must stay zero too: a call without frames may not advance the filters.
        for (int k = 0; k < 26; ++k)
            EXPECT_EQ(floats[k], 0.0f) << "history float " << k;
    }
}

TEST(EncodeMixBlock, WritesExactlyItsFramesFromTheBufferPositions) {
    const std::int32_t n = 300;
    const MIX_STREAM stream = noise_stream(n, 2);
    const MIX_STREAM before = stream;
    ENCODER_INSTANCE e, reference;
    init_instance(e);
    init_instance(reference);
    std::vector<std::int16_t> out(2 * n + 64, GUARD);
    encode_mix_block(e.context, mix_buffers_at(stream, 0), n, out.data());
    EXPECT_TRUE(same_samples(stream, before)) << "the mix buffers changed";
    for (std::size_t i = 2 * n; i < out.size(); ++i)
        ASSERT_EQ(out[i], GUARD) << "sample " << i << " beyond the last frame";
    // each frame's seven elements come from these buffer positions (the member
    // pointers through aliases, which every clang-format release lays out alike)
    using BUFFER = std::vector<std::int32_t> MIX_STREAM::*;
    using ELEMENT = float SURROUND_FRAME::*;
    struct SOURCE {
        BUFFER buffer;
        int stride, offset;
        ELEMENT element;
    } const sources[] = {
        {&MIX_STREAM::front, 2, 0, &SURROUND_FRAME::front_left},
        {&MIX_STREAM::front, 2, 1, &SURROUND_FRAME::front_right},
        {&MIX_STREAM::back, 2, 0, &SURROUND_FRAME::back_left},
        {&MIX_STREAM::back, 2, 1, &SURROUND_FRAME::back_right},
        {&MIX_STREAM::center_lfe, 2, 0, &SURROUND_FRAME::center},
        {&MIX_STREAM::center_lfe, 2, 1, &SURROUND_FRAME::lfe},
        {&MIX_STREAM::back_center, 1, 0, &SURROUND_FRAME::back_center},
    };
    for (std::int32_t i = 0; i < n; ++i) {
        SURROUND_FRAME f;
        for (const SOURCE& source : sources)
            f.*source.element =
                input_sample((stream.*source.buffer)[source.stride * i + source.offset]);
        float r[2];
        encode_frame(f, r, reference.context);
        ASSERT_EQ(out[2 * i], output_sample(r[0])) << "left of frame " << i;
        ASSERT_EQ(out[2 * i + 1], output_sample(r[1])) << "right of frame " << i;
    }
}

TEST(EncodeMixBlock, CopiedInstanceContinuesBitIdentically) {
    const std::int32_t n = 6000, split = 2345;
    const MIX_STREAM stream = noise_stream(n, 3);
    ENCODER_INSTANCE whole, first;
    init_instance(whole);
    init_instance(first);
    std::vector<std::int16_t> expected(2 * n), head(2 * split), tail(2 * (n - split));
    encode_mix_block(whole.context, mix_buffers_at(stream, 0), n, expected.data());
    encode_mix_block(first.context, mix_buffers_at(stream, 0), split, head.data());

    ENCODER_INSTANCE copy;
    // The pattern makes anything copy_instance leaves unset show up, either in the pointer checks
    // or in the encoded tail.
    std::memset(&copy, 0xA5, sizeof copy);
    copy_instance(first, copy);
    // The copy's pointers must lead into its own memory. If they still led into first, encoding
    // through the copy would advance the filters of the source.
    EXPECT_EQ(copy.context.memory, &copy.memory);
    EXPECT_EQ(copy.context.left_splitter.history, copy.memory.left_allpass);
    EXPECT_EQ(copy.context.right_splitter.history, copy.memory.right_allpass);
    // The snapshot is taken after the head is encoded and before the copy is used, so a difference
    // can come only from the copy's call.
    const FILTER_MEMORY source_memory = first.memory;

    encode_mix_block(copy.context, mix_buffers_at(stream, split), n - split, tail.data());
    EXPECT_EQ(std::memcmp(&source_memory, &first.memory, sizeof source_memory), 0)
        << "encoding through the copy changed the source";
    for (std::int32_t i = 0; i < 2 * split; ++i)
        ASSERT_EQ(head[i], expected[i]) << "sample " << i;
    // The tail starts 2345 frames in, so its first sample is compared with expected[4690].
    for (std::int32_t i = 0; i < 2 * (n - split); ++i)
        ASSERT_EQ(tail[i], expected[2 * split + i]) << "sample " << 2 * split + i;
}

TEST(EncodeMixBlock, OutputDoesNotDependOnWhereTheStreamIsCut) {
    const std::int32_t n = 50000;
    const MIX_STREAM stream = noise_stream(n, 4);
    ENCODER_INSTANCE whole, pieces;
    init_instance(whole);
    init_instance(pieces);
    std::vector<std::int16_t> expected(2 * n), out(2 * n, GUARD);
    encode_mix_block(whole.context, mix_buffers_at(stream, 0), n, expected.data());
    std::mt19937 rng(5);
    std::uniform_int_distribution<std::int32_t> cut(0, 3000);
    int calls = 0;
    for (std::int32_t done = 0; done < n; ++calls) {
        // The minimum keeps the last piece inside the stream. A cut of zero leaves done unchanged
        // and simply costs another call, which must not disturb the state.
        const std::int32_t count = std::min(cut(rng), n - done); // zero-length calls included
        // Input positions count frames, but the output interleaves two samples per frame, hence
        // the factor of two on the output side only.
        encode_mix_block(pieces.context, mix_buffers_at(stream, done), count,
                         out.data() + 2 * done);
        done += count;
    }
    for (std::int32_t i = 0; i < 2 * n; ++i)
        ASSERT_EQ(out[i], expected[i]) << "sample " << i << " (cut into " << calls << " calls)";
}

TEST(EncodeMixBlockFloat, RoundsToEncodeMixBlock) {
    const std::int32_t n = 20000, split = 7777;
    const MIX_STREAM stream = noise_stream(n, 6);
    ENCODER_INSTANCE e16, ef;
    init_instance(e16);
    init_instance(ef);
    std::vector<std::int16_t> expected(2 * n);
    std::vector<float> left(n), right(n);
    encode_mix_block(e16.context, mix_buffers_at(stream, 0), n, expected.data());
    // Left and right go to separate arrays here, so the second call moves each pointer on by split
    // and not by twice that. Cutting the stream in two also checks that the float route carries
    // its state across calls.
    encode_mix_block_float(ef.context, mix_buffers_at(stream, 0), split, left.data(), right.data());
    encode_mix_block_float(ef.context, mix_buffers_at(stream, split), n - split,
                           left.data() + split, right.data() + split);
    for (std::int32_t i = 0; i < n; ++i) {
        // The condition is written so that NaN fails as well, because both comparisons are then
        // false.
        ASSERT_TRUE(left[i] >= -1.0f && left[i] <= 1.0f) << "frame " << i;
        ASSERT_TRUE(right[i] >= -1.0f && right[i] <= 1.0f) << "frame " << i;
        // Rounding the float result must give exactly the 16-bit sample, so both routes have to
        // agree before the final conversion.
        ASSERT_EQ(output_sample(left[i]), expected[2 * i]) << "left of frame " << i;
        ASSERT_EQ(output_sample(right[i]), expected[2 * i + 1]) << "right of frame " << i;
    }
}

} // namespace
