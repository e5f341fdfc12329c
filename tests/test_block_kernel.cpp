// SPDX-License-Identifier: Zlib
// The block kernels against the frame-by-frame definition: the same output
// bytes and the same instance state, bit for bit, on long streams of every
// kind the encoder sees, cut into blocks at random, from new and from
// arbitrary valid states, with and without the high-pass.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "float_bits.h"
#include "fp_environment.h"
#include "interleaved_block.h"
#include "noise.h"
#include "stream_encoder.h"

namespace {

constexpr std::int32_t FULL = 1 << 26;
constexpr std::int32_t INT_MIN32 = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t INT_MAX32 = std::numeric_limits<std::int32_t>::max();

std::vector<BLOCK_KERNEL> available_kernels() {
    std::vector<BLOCK_KERNEL> kernels;
    for (BLOCK_KERNEL k : {KERNEL_SSE2, KERNEL_AVX2})
        if (block_kernel_available(k))
            kernels.push_back(k);
    return kernels;
}

const char* kernel_name(BLOCK_KERNEL k) {
    return k == KERNEL_AVX2 ? "avx2" : "sse2";
}

// Kinds of seven-channel input, each meant to reach a different corner of the
// arithmetic.
enum SIGNAL {
    NOISE,          // full-scale noise
    OVERDRIVEN,     // noise up to the 32-bit limits: inputs and mixes saturate
    STRETCHES,      // loudness changing every few hundred frames, silence included
    SQUARES,        // full-scale square waves: the filter states saturate
    EQUAL_BACKS,    // back left = back right: the steering ratio at its split point
    EXTREMES,       // the input rule's limits and their neighbours, zeros, ±1
    QUIET,          // a few codes around zero: tiny values through every filter
    SILENCE_PULSES, // zeros with an occasional full-scale frame
};

std::vector<std::int32_t> make_signal(SIGNAL kind, std::int32_t frames, unsigned seed) {
    if (kind == NOISE || kind == EQUAL_BACKS || kind == STRETCHES) {
        const std::int32_t scales[] = {0, 1000, 1 << 20, FULL, INT_MAX32};
        std::vector<std::int32_t> v = kind == STRETCHES ? stretch_noise(frames, seed, scales, 300)
                                                        : uniform_noise(frames, seed, FULL);
        if (kind == EQUAL_BACKS)
            for (std::size_t i = 0; i < v.size(); i += STREAM_CHANNELS)
                v[i + STREAM_BACK_RIGHT] = v[i + STREAM_BACK_LEFT];
        return v;
    }
    std::mt19937 rng(seed);
    std::vector<std::int32_t> v(static_cast<std::size_t>(frames) * STREAM_CHANNELS);
    const auto uniform = [&](std::int32_t a, std::int32_t b) {
        return std::uniform_int_distribution<std::int32_t>(a, b)(rng);
    };
    const std::int32_t extremes[] = {INT_MIN32,   -FULL - 1,   -FULL, -FULL + 1,
                                     -1,          0,           1,     FULL - 2049,
                                     FULL - 2048, FULL - 2047, FULL,  INT_MAX32};
    for (std::int32_t i = 0; i < frames; ++i) {
        std::int32_t* f = v.data() + static_cast<std::size_t>(i) * STREAM_CHANNELS;
        for (int ch = 0; ch < STREAM_CHANNELS; ++ch) {
            switch (kind) {
            case NOISE: // made above
            case EQUAL_BACKS:
            case STRETCHES:
                break;
            case OVERDRIVEN:
                f[ch] = uniform(INT_MIN32, INT_MAX32);
                break;
            case SQUARES:
                f[ch] = ((i / (40 + 13 * ch)) % 2 == 0) ? INT_MAX32 : INT_MIN32;
                break;
            case EXTREMES:
                f[ch] = extremes[uniform(0, 11)];
                break;
            case QUIET:
                f[ch] = uniform(-3, 3);
                break;
            case SILENCE_PULSES:
                f[ch] = uniform(0, 199) == 0 ? (uniform(0, 1) ? FULL : -FULL) : 0;
                break;
            }
        }
    }
    return v;
}

// A valid state other than the new one: every history within [-1, 1] and
// both envelopes within [0, 1], with the bounds, zeros of both signs and tiny
// values among them.
void randomise_state(ENCODER_INSTANCE& e, unsigned seed) {
    std::mt19937 rng(seed);
    const float specials[] = {1.0f, -1.0f, 0.0f, -0.0f, 1e-30f, -1e-30f, 0.5f};
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::uniform_int_distribution<int> pick(0, 9);
    float* floats = reinterpret_cast<float*>(&e.memory);
    for (int k = 0; k < 26; ++k) {
        const int p = pick(rng);
        floats[k] = p < 7 ? specials[p] : unit(rng);
    }
    e.context.back_left_envelope = std::fabs(unit(rng));
    e.context.back_right_envelope = pick(rng) < 3 ? 1.0f : std::fabs(unit(rng));
}

// Where two instances differ, or an empty string.
std::string state_difference(const ENCODER_INSTANCE& a, const ENCODER_INSTANCE& b) {
    const float* fa = reinterpret_cast<const float*>(&a.memory);
    const float* fb = reinterpret_cast<const float*>(&b.memory);
    for (int k = 0; k < 26; ++k)
        if (bits_of_float(fa[k]) != bits_of_float(fb[k]))
            return "history float " + std::to_string(k);
    if (bits_of_float(a.context.back_left_envelope) != bits_of_float(b.context.back_left_envelope))
        return "back_left_envelope";
    if (bits_of_float(a.context.back_right_envelope) !=
        bits_of_float(b.context.back_right_envelope))
        return "back_right_envelope";
    return "";
}

struct STREAM_CASE {
    const char* name;
    SIGNAL signal;
    std::int32_t frames;
    bool highpass;
    bool random_state;
};

// The two instances a case compares: new, or in the same random state, with
// the high-pass as the case says.
void start_pair(const STREAM_CASE& c, unsigned seed, ENCODER_INSTANCE& reference,
                ENCODER_INSTANCE& fast) {
    init_instance(reference);
    if (c.random_state)
        randomise_state(reference, seed + 1);
    reference.context.highpass_enabled = c.highpass ? 1 : 0;
    copy_instance(reference, fast);
}

// How the kernel side encodes each cut.
enum ENCODING {
    WHOLE,  // encode_mix_block_with
    HALVES, // encode_front_half, then encode_back_half through a MIX_HALFWAY
    FLOATS, // encode_mix_block_float_with, against encode_mix_block_float_reference
};

// Encodes the stream with the reference and with the kernel in the same random
// cuts (lengths 0 to max_cut); the bytes (or, for FLOATS, the bits of the
// float results) and the state must agree after every cut.
void expect_same_as_reference(BLOCK_KERNEL kernel, const STREAM_CASE& c, unsigned seed,
                              std::int32_t max_cut, ENCODING encoding = WHOLE) {
    const std::vector<std::int32_t> interleaved = make_signal(c.signal, c.frames, seed);
    MIX_STREAM stream;
    split_into(interleaved.data(), c.frames, stream);

    ENCODER_INSTANCE reference, fast;
    start_pair(c, seed, reference, fast);
    // without the high-pass encode_mix_block_with goes frame by frame, and
    // the halves, which need the kernel, do not apply
    ASSERT_EQ(block_kernel_applies(fast.context), c.highpass);
    if (encoding == HALVES && !c.highpass)
        return;

    std::vector<std::int16_t> expected(2 * static_cast<std::size_t>(c.frames));
    std::vector<std::int16_t> out(expected.size() + 8, 0x5A5A);
    std::mt19937 rng(seed + 2);
    std::uniform_int_distribution<std::int32_t> cut(0, max_cut);
    // one float past an aligned start: the halves take any alignment
    std::vector<float> mixes(4 * static_cast<std::size_t>(max_cut) + 1);
    std::vector<float> envelopes(2 * static_cast<std::size_t>(max_cut) + 1);
    const MIX_HALFWAY halfway{mixes.data() + 1, envelopes.data() + 1};
    // float results, one past the end marked to catch a write beyond it
    const float UNWRITTEN = -2.5f;
    std::vector<float> left(c.frames + 1, UNWRITTEN), right(c.frames + 1, UNWRITTEN);
    std::vector<float> expected_left(c.frames), expected_right(c.frames);
    for (std::int32_t done = 0; done < c.frames;) {
        const std::int32_t n = std::min(cut(rng), c.frames - done);
        if (encoding == FLOATS) {
            encode_mix_block_float_reference(reference.context, mix_buffers_at(stream, done), n,
                                             expected_left.data() + done,
                                             expected_right.data() + done);
            encode_mix_block_float_with(kernel, fast.context, mix_buffers_at(stream, done), n,
                                        left.data() + done, right.data() + done);
            for (std::int32_t i = done; i < done + n; ++i) {
                ASSERT_EQ(bits_of_float(left[i]), bits_of_float(expected_left[i])) << "frame " << i;
                ASSERT_EQ(bits_of_float(right[i]), bits_of_float(expected_right[i]))
                    << "frame " << i;
            }
            ASSERT_EQ(bits_of_float(left[done + n]), bits_of_float(UNWRITTEN))
                << "written beyond frame " << done + n;
            ASSERT_EQ(bits_of_float(right[done + n]), bits_of_float(UNWRITTEN))
                << "written beyond frame " << done + n;
        } else {
            encode_mix_block_reference(reference.context, mix_buffers_at(stream, done), n,
                                       expected.data() + 2 * done);
            if (encoding == WHOLE) {
                encode_mix_block_with(kernel, fast.context, mix_buffers_at(stream, done), n,
                                      out.data() + 2 * done);
            } else {
                encode_front_half(kernel, fast.context, mix_buffers_at(stream, done), n, halfway);
                encode_back_half(kernel, fast.context, halfway, n, out.data() + 2 * done);
            }
            for (std::int32_t i = 2 * done; i < 2 * (done + n); ++i)
                ASSERT_EQ(out[i], expected[i]) << "sample " << i << " (frame " << i / 2 << ")";
            ASSERT_EQ(out[2 * (done + n)], 0x5A5A) << "written beyond frame " << done + n;
        }
        const std::string difference = state_difference(reference, fast);
        ASSERT_EQ(difference, "") << "after frame " << done + n;
        done += n;
    }
}

// The interleaved forms (interleaved_block.h), each against splitting the
// same frames and encoding them frame by frame: 2^26-scale frames, float
// frames (the signal on the ±1.0 scale, off the 2^26 grid where single
// precision rounds it, with the float thresholds and NaN among them), into
// 16-bit samples and into interleaved float results, and the mix buffers into
// interleaved float results. Same bytes (or float bits) and state after
// every cut.
enum FORM { S32_S16, F32_S16, S32_FLOAT, F32_FLOAT, MIX_FLOAT };

void expect_interleaved_same(BLOCK_KERNEL kernel, const STREAM_CASE& c, unsigned seed,
                             std::int32_t max_cut) {
    const std::vector<std::int32_t> ints = make_signal(c.signal, c.frames, seed);
    std::vector<float> floats(ints.size());
    for (std::size_t i = 0; i < ints.size(); ++i)
        floats[i] = static_cast<float>(ints[i]) * 0x1p-26f;
    // a NaN, the saturation threshold and a tie in the float frames
    if (floats.size() > 30) {
        floats[3] = std::numeric_limits<float>::quiet_NaN();
        floats[17] = 32.0f;
        floats[29] = 0x3p-27f;
    }
    MIX_STREAM from_ints, from_floats;
    split_into(ints.data(), c.frames, from_ints);
    {
        ENCODER_FP_SCOPE fp; // split_float_stream rounds in the encoder's environment
        MIX_STREAM& m = from_floats;
        split_into(ints.data(), c.frames, m); // sized, then overwritten
        split_float_stream(floats.data(), c.frames, m.front.data(), m.center_lfe.data(),
                           m.back.data(), m.back_center.data());
    }
    for (FORM form : {S32_S16, F32_S16, S32_FLOAT, F32_FLOAT, MIX_FLOAT}) {
        SCOPED_TRACE("form " + std::to_string(form));
        ENCODER_INSTANCE reference, fast;
        start_pair(c, seed, reference, fast);
        const bool from_float_frames = form == F32_S16 || form == F32_FLOAT;
        const MIX_STREAM& stream = from_float_frames ? from_floats : from_ints;
        const std::size_t samples = 2 * static_cast<std::size_t>(c.frames);
        std::vector<std::int16_t> expected(samples), out(samples + 2, 0x5A5A);
        std::vector<float> left(c.frames), right(c.frames), results(samples + 2, -2.5f);
        std::mt19937 rng(seed + 2);
        std::uniform_int_distribution<std::int32_t> cut(0, max_cut);
        for (std::int32_t done = 0; done < c.frames;) {
            const std::int32_t n = std::min(cut(rng), c.frames - done);
            const std::size_t at = 2 * static_cast<std::size_t>(done);
            const std::size_t frame = STREAM_CHANNELS * static_cast<std::size_t>(done);
            if (form == S32_S16 || form == F32_S16) {
                encode_mix_block_reference(reference.context, mix_buffers_at(stream, done), n,
                                           expected.data() + at);
                if (form == S32_S16)
                    encode_interleaved(kernel, fast.context, ints.data() + frame, n,
                                       out.data() + at);
                else
                    encode_interleaved(kernel, fast.context, floats.data() + frame, n,
                                       out.data() + at);
                for (std::size_t i = at; i < at + 2 * static_cast<std::size_t>(n); ++i)
                    ASSERT_EQ(out[i], expected[i]) << "sample " << i;
                ASSERT_EQ(out[at + 2 * n], 0x5A5A) << "written beyond frame " << done + n;
            } else {
                encode_mix_block_float_reference(reference.context, mix_buffers_at(stream, done), n,
                                                 left.data(), right.data());
                if (form == S32_FLOAT)
                    encode_interleaved(kernel, fast.context, ints.data() + frame, n,
                                       results.data() + at);
                else if (form == F32_FLOAT)
                    encode_interleaved(kernel, fast.context, floats.data() + frame, n,
                                       results.data() + at);
                else
                    encode_interleaved(kernel, fast.context, mix_buffers_at(stream, done), n,
                                       results.data() + at);
                for (std::int32_t i = 0; i < n; ++i) {
                    ASSERT_EQ(bits_of_float(results[at + 2 * i]), bits_of_float(left[i]))
                        << "frame " << done + i;
                    ASSERT_EQ(bits_of_float(results[at + 2 * i + 1]), bits_of_float(right[i]))
                        << "frame " << done + i;
                }
                ASSERT_EQ(bits_of_float(results[at + 2 * n]), bits_of_float(-2.5f))
                    << "written beyond frame " << done + n;
            }
            ASSERT_EQ(state_difference(reference, fast), "") << "after frame " << done + n;
            done += n;
        }
    }
}

TEST(BlockKernel, SameBytesAndStateAsFrameByFrame) {
    const STREAM_CASE cases[] = {
        {"noise", NOISE, 40000, true, false},
        {"overdriven", OVERDRIVEN, 20000, true, false},
        {"loudness stretches", STRETCHES, 40000, true, false},
        {"squares", SQUARES, 20000, true, false},
        {"equal backs", EQUAL_BACKS, 20000, true, false},
        {"extremes", EXTREMES, 20000, true, false},
        {"quiet", QUIET, 20000, true, false},
        {"silence and pulses", SILENCE_PULSES, 20000, true, false},
        {"stretches, no high-pass", STRETCHES, 20000, false, false},
        {"extremes, no high-pass", EXTREMES, 10000, false, false},
        {"noise from a random state", NOISE, 5000, true, true},
        {"quiet from a random state", QUIET, 5000, true, true},
        {"silence from a random state, no high-pass", SILENCE_PULSES, 5000, false, true},
    };
    for (BLOCK_KERNEL kernel : available_kernels()) {
        unsigned seed = 100;
        for (const STREAM_CASE& c : cases) {
            SCOPED_TRACE(std::string(kernel_name(kernel)) + ", " + c.name);
            // long blocks, and short ones that end in every pipeline position,
            // whole and in halves
            for (ENCODING encoding : {WHOLE, HALVES, FLOATS}) {
                SCOPED_TRACE(encoding == WHOLE    ? "whole"
                             : encoding == HALVES ? "halves"
                                                  : "floats");
                expect_same_as_reference(kernel, c, seed, 3000, encoding);
                expect_same_as_reference(kernel, c, seed + 1, 9, encoding);
            }
            SCOPED_TRACE("interleaved");
            expect_interleaved_same(kernel, c, seed, 3000);
            expect_interleaved_same(kernel, c, seed + 1, 9);
            seed += 2;
        }
    }
}

TEST(BlockKernel, ManyRandomStatesAndShortStreams) {
    for (BLOCK_KERNEL kernel : available_kernels()) {
        for (unsigned seed = 0; seed < 200; ++seed) {
            SCOPED_TRACE(std::string(kernel_name(kernel)) + ", seed " + std::to_string(seed));
            const SIGNAL signals[] = {NOISE, OVERDRIVEN, EXTREMES, QUIET, SILENCE_PULSES};
            const STREAM_CASE c{"", signals[seed % 5], 300, seed % 7 != 0, true};
            const ENCODING encodings[] = {WHOLE, HALVES, FLOATS};
            expect_same_as_reference(kernel, c, 1000 + seed, 300, encodings[seed % 3]);
            if (seed % 4 == 0)
                expect_interleaved_same(kernel, c, 1000 + seed, 300);
        }
    }
}

// States the kernel does not cover go frame by frame, so they too give the
// reference's bytes.
TEST(BlockKernel, AppliesOnlyToTheStatesItReproduces) {
    struct CASE {
        const char* name;
        void (*change)(ENCODER_INSTANCE&);
        bool applies;
    } const cases[] = {
        {"new instance", [](ENCODER_INSTANCE&) {}, true},
        {"histories and envelopes at their bounds",
         [](ENCODER_INSTANCE& e) {
             e.memory.left_allpass[0] = -1.0f;
             e.memory.lowpass.h1 = 1.0f;
             e.context.back_left_envelope = 1.0f;
         },
         true},
        {"no high-pass", [](ENCODER_INSTANCE& e) { e.context.highpass_enabled = 0; }, false},
        {"history beyond 1", [](ENCODER_INSTANCE& e) { e.memory.highpass[2].h0 = 1.5f; }, false},
        {"NaN history",
         [](ENCODER_INSTANCE& e) {
             e.memory.right_allpass[5] = std::numeric_limits<float>::quiet_NaN();
         },
         false},
        {"negative envelope", [](ENCODER_INSTANCE& e) { e.context.back_right_envelope = -0.25f; },
         false},
        {"gain above 1", [](ENCODER_INSTANCE& e) { e.context.input_gain = 2.0f; }, false},
        {"splitters sharing a history",
         [](ENCODER_INSTANCE& e) { e.context.right_splitter.history = e.memory.left_allpass; },
         false},
    };
    const std::vector<std::int32_t> interleaved = make_signal(STRETCHES, 2000, 7);
    MIX_STREAM stream;
    split_into(interleaved.data(), 2000, stream);
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        ENCODER_INSTANCE reference, fast;
        init_instance(reference);
        init_instance(fast);
        c.change(reference);
        c.change(fast);
        EXPECT_EQ(block_kernel_applies(fast.context), c.applies);
        if (std::isnan(fast.memory.right_allpass[5]))
            continue; // NaN reaches output_sample's conversion, which it does not define
        std::vector<std::int16_t> expected(4000), out(4000);
        encode_mix_block_reference(reference.context, mix_buffers_at(stream, 0), 2000,
                                   expected.data());
        encode_mix_block(fast.context, mix_buffers_at(stream, 0), 2000, out.data());
        EXPECT_EQ(out, expected);
    }
}

} // namespace
