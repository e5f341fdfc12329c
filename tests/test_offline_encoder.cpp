// SPDX-License-Identifier: Zlib
// The offline encoder gives the streaming encoder's bytes and final state on
// signals chosen to break it: noise (whose states merge), pure tones and
// full-scale squares (which never or rarely do), silence inside sound, one
// channel going silent, clipping, levels at the bottom of the input range,
// and random settings, at one thread and many; and the vector pair's bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "encoder_state.h"
#include "noise.h"
#include "offline_encoder.h"
#include "raw_file.h"
#include "stream_encoder.h"

namespace {

using FRAMES = std::vector<std::int32_t>;

std::int64_t frame_count(const FRAMES& f) {
    return static_cast<std::int64_t>(f.size() / STREAM_CHANNELS);
}

// A tone in every channel (a different phase in each), as 2^26-scale samples.
FRAMES tone(std::int64_t frames, double cycles_per_frame, double level) {
    FRAMES f(static_cast<std::size_t>(frames) * STREAM_CHANNELS);
    for (std::int64_t i = 0; i < frames; ++i)
        for (int c = 0; c < STREAM_CHANNELS; ++c)
            f[static_cast<std::size_t>(i * STREAM_CHANNELS + c)] = static_cast<std::int32_t>(
                std::lround(level * 67108864.0 *
                            std::sin(2.0 * std::numbers::pi * cycles_per_frame * i + c)));
    return f;
}

// A square wave at full scale and beyond (it saturates the input).
FRAMES square(std::int64_t frames, std::int64_t half_period) {
    FRAMES f(static_cast<std::size_t>(frames) * STREAM_CHANNELS);
    for (std::int64_t i = 0; i < frames; ++i)
        for (int c = 0; c < STREAM_CHANNELS; ++c)
            f[static_cast<std::size_t>(i * STREAM_CHANNELS + c)] =
                (i / half_period) % 2 == 0 ? INT32_MAX : INT32_MIN;
    return f;
}

FRAMES concat(std::initializer_list<FRAMES> parts) {
    FRAMES f;
    for (const FRAMES& p : parts)
        f.insert(f.end(), p.begin(), p.end());
    return f;
}

struct STREAMED {
    std::vector<std::int16_t> out;
    ENCODER_STATE state;
};

STREAMED stream(const FRAMES& frames) {
    ENCODER_INSTANCE e;
    init_instance(e);
    STREAMED s;
    s.out.resize(2 * frames.size() / STREAM_CHANNELS);
    encode_stream(e.context, frames.data(), frame_count(frames), s.out.data());
    capture_state(e.context, s.state);
    return s;
}

std::size_t first_difference(const std::vector<std::int16_t>& a,
                             const std::vector<std::int16_t>& b) {
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i])
            return i / 2;
    return a.size() / 2;
}

// The offline encoder on both input forms against the streaming encoder.
OFFLINE_REPORT expect_streams_bytes(const FRAMES& frames, const STREAMED& expected,
                                    const OFFLINE_SETTINGS& settings) {
    const std::int64_t n = frame_count(frames);
    OFFLINE_REPORT report{};
    for (const bool buffers : {false, true}) {
        SCOPED_TRACE(buffers ? "mix buffers" : "interleaved frames");
        ENCODER_INSTANCE e;
        init_instance(e);
        std::vector<std::int16_t> out(2 * static_cast<std::size_t>(n), 0x5A5A);
        if (buffers) {
            MIX_STREAM split;
            split_into(frames.data(), static_cast<std::int32_t>(n), split);
            encode_offline(e.context, mix_buffers_at(split, 0), n, out.data(), settings, &report);
        } else {
            encode_offline(e.context, frames.data(), n, out.data(), settings, &report);
        }
        EXPECT_EQ(first_difference(out, expected.out), static_cast<std::size_t>(n))
            << "first differing frame";
        ENCODER_STATE state;
        capture_state(e.context, state);
        EXPECT_TRUE(same_state(state, expected.state));
    }
    return report;
}

constexpr OFFLINE_SETTINGS settings(std::int32_t threads, std::int64_t warmup,
                                    std::int64_t min_chunk = 1000, std::int32_t checkpoint = 4096) {
    return OFFLINE_SETTINGS{threads, warmup, min_chunk, checkpoint};
}

TEST(Offline, TheVectorPairAtEveryThreadCountAndWarmUp) {
    const auto input = read_raw<std::int32_t>(std::string(ZAV_VECTOR_DIR) + "/mix_input.raw");
    const auto expected = read_raw<std::int16_t>(std::string(ZAV_VECTOR_DIR) + "/mix_output.raw");
    ASSERT_EQ(input.size(), 96000u * 7);
    ASSERT_EQ(expected.size(), 96000u * 2);
    STREAMED pair{expected, {}};
    pair.state = stream(input).state;
    for (const std::int32_t threads : {1, 2, 3, 8, 16})
        for (const std::int64_t warmup : {0, 1, 4800, 48000, 200000}) {
            SCOPED_TRACE(testing::Message() << threads << " threads, warm-up " << warmup);
            expect_streams_bytes(input, pair, settings(threads, warmup));
        }
}

// Each signal at one thread and many, with a warm-up long enough for noise
// to merge at the boundaries and one too short for anything to.
TEST(Offline, SignalsChosenToBreakIt) {
    constexpr std::int64_t N = 120000;
    const std::int32_t levels[] = {0, 1 << 12, 1 << 26, INT32_MAX};
    const std::int32_t bottom[] = {0, 1, 3};
    FRAMES one_silent = uniform_noise(N, 21);
    for (std::size_t i = STREAM_BACK_LEFT; i < one_silent.size() / 2; i += STREAM_CHANNELS)
        one_silent[i + one_silent.size() / 2] = 0; // back left stops half-way
    const struct SIGNAL {
        const char* name;
        FRAMES frames;
    } signals[] = {
        {"noise", uniform_noise(N, 20)},
        {"1 kHz tone", tone(N, 1000.0 / 48000.0, 0.5)},
        {"20 Hz tone", tone(N, 20.0 / 48000.0, 0.9)},
        {"full-scale square", square(N, 240)},
        {"silence inside sound",
         concat({uniform_noise(30000, 22), FRAMES(7 * 50000, 0), uniform_noise(40000, 23)})},
        {"one channel going silent", one_silent},
        {"clipping and silence in stretches", stretch_noise(N, 24, levels, 7000)},
        {"the input's lowest levels", stretch_noise(N, 25, bottom, 3000)},
    };
    for (const SIGNAL& s : signals) {
        SCOPED_TRACE(s.name);
        const STREAMED expected = stream(s.frames);
        for (const std::int32_t threads : {1, 2, 5, 12})
            for (const std::int64_t warmup : {100, 24000}) {
                SCOPED_TRACE(testing::Message() << threads << " threads, warm-up " << warmup);
                expect_streams_bytes(s.frames, expected, settings(threads, warmup));
            }
    }
}

// The roads of the serial pass are all taken: noise merges by the
// boundaries after a warm-up of 5 s or soon after them, a pure tone does not
// merge within its chunks at all, and with next to no warm-up noise merges
// only after some re-encoding.
TEST(Offline, NoiseMergesAtTheBoundariesAndATonesChunksAreFinishedSerially) {
    constexpr std::int64_t N = 1200000;
    const FRAMES noise = uniform_noise(N, 30);
    const STREAMED noise_streamed = stream(noise);
    const OFFLINE_REPORT merged = expect_streams_bytes(noise, noise_streamed, settings(4, 240000));
    EXPECT_EQ(merged.chunks, 4);
    EXPECT_GE(merged.boundaries_met, 1);
    EXPECT_EQ(merged.boundaries_met + merged.boundaries_repaired, 3);
    EXPECT_LT(merged.repaired_frames, N / 4);

    const OFFLINE_REPORT repaired =
        expect_streams_bytes(noise, noise_streamed, settings(4, 10, 1000, 512));
    EXPECT_GE(repaired.boundaries_repaired, 1);

    // a second stretch whose first chunks' warm-ups reach into the first
    // stretch meets where one whose warm-ups stop at its start does not
    OFFLINE_REPORT clipped{}, reaching{};
    for (const bool history : {false, true}) {
        ENCODER_INSTANCE e;
        init_instance(e);
        std::vector<std::int16_t> out(2 * static_cast<std::size_t>(N));
        encode_offline(e.context, noise.data(), N / 2, out.data(), settings(1, 0));
        encode_offline(e.context, noise.data() + STREAM_CHANNELS * (N / 2), N / 2, out.data() + N,
                       settings(6, 240000), history ? &reaching : &clipped, history ? N / 2 : 0);
        EXPECT_EQ(out, noise_streamed.out);
    }
    // (this seed's noise: the first chunk's 2 s of warm-up within the stretch
    // fall short of the merge, a regression pin of where it merges)
    EXPECT_EQ(reaching.boundaries_met, 5);
    EXPECT_LT(clipped.boundaries_met, 5);

    const FRAMES pure = tone(N / 4, 1000.0 / 48000.0, 0.5);
    const OFFLINE_REPORT serial = expect_streams_bytes(pure, stream(pure), settings(4, 24000));
    EXPECT_EQ(serial.chunks, 4);
    EXPECT_EQ(serial.chunks_finished_serially, 3);
    EXPECT_EQ(serial.repaired_frames, N / 4 - N / 16);
}

// Random thread counts, warm-ups, minimum chunks and checkpoint stretches,
// and the stream cut into successive calls at random points: each call
// continues the last one's state, as the streaming encoder's calls do, with
// none, half or all of the frames before it open to its warm-ups.
TEST(Offline, RandomSettingsAndSuccessiveCalls) {
    const std::int32_t levels[] = {0, 1 << 20, 1 << 25, 1 << 26, INT32_MAX};
    const FRAMES frames = concat({stretch_noise(100000, 40, levels, 9000),
                                  tone(30000, 440.0 / 48000.0, 0.7), FRAMES(7 * 20000, 0)});
    const std::int64_t n = frame_count(frames);
    const STREAMED expected = stream(frames);
    std::mt19937 rng(41);
    for (int round = 0; round < 12; ++round) {
        ENCODER_INSTANCE e;
        init_instance(e);
        std::vector<std::int16_t> out(2 * static_cast<std::size_t>(n));
        std::int64_t done = 0;
        while (done < n) {
            const std::int64_t part =
                std::min<std::int64_t>(n - done, 1 + static_cast<std::int64_t>(rng() % 90000));
            const OFFLINE_SETTINGS s{static_cast<std::int32_t>(1 + rng() % 9),
                                     static_cast<std::int64_t>(rng() % 30000),
                                     static_cast<std::int64_t>(1 + rng() % 20000),
                                     static_cast<std::int32_t>(1 + rng() % 6000)};
            SCOPED_TRACE(testing::Message()
                         << "round " << round << ", frames " << done << " + " << part << ", "
                         << s.threads << " threads, warm-up " << s.warmup_frames << ", chunks from "
                         << s.min_chunk_frames << ", checkpoints every " << s.checkpoint_frames);
            // the frames before the call readable for the warm-up: none, some or all
            const std::int64_t history = round % 3 == 0 ? 0 : (round % 3 == 1 ? done : done / 2);
            encode_offline(e.context, frames.data() + STREAM_CHANNELS * done, part,
                           out.data() + 2 * done, s, nullptr, history);
            done += part;
        }
        EXPECT_EQ(first_difference(out, expected.out), static_cast<std::size_t>(n));
        ENCODER_STATE state;
        capture_state(e.context, state);
        EXPECT_TRUE(same_state(state, expected.state));
    }
}

} // namespace
