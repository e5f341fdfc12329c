// SPDX-License-Identifier: Zlib
// Runs of identical frames: every encoding road that skips through them
// (encode_mix_block, encode_mix_block_float, encode_interleaved in each form,
// with each kernel) gives the bytes and the state of encoding frame by frame,
// for silences of every length around the point where the state settles,
// every phase of the checks against that point, runs cut by call
// boundaries, constant frames other than zero, and sound on both sides.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "encoder_state.h"
#include "interleaved_block.h"
#include "noise.h"
#include "silence_skip.h"
#include "stream_encoder.h"

namespace {

constexpr std::int32_t SOUND = 4800; // frames of noise before and after

// Frames after which an encoder that has encoded `noise` and then silence
// has a state equal to the state two frames before (found frame by frame, on
// the definition), and whether that period is one frame or two.
struct SETTLING {
    std::int32_t frames;
    int period;
};

SETTLING settling_after(const std::vector<std::int32_t>& noise) {
    ENCODER_INSTANCE e;
    init_instance(e);
    MIX_STREAM stream;
    const auto count = static_cast<std::int32_t>(noise.size() / STREAM_CHANNELS);
    split_into(noise.data(), count, stream);
    std::vector<std::int16_t> out(2 * static_cast<std::size_t>(count));
    encode_mix_block_reference(e.context, mix_buffers_at(stream, 0), count, out.data());
    const std::int32_t zero[STREAM_CHANNELS] = {};
    MIX_STREAM silent;
    split_into(zero, 1, silent);
    ENCODER_STATE seen[3];
    for (std::int32_t t = 0; t < 1000000; ++t) {
        capture_state(e.context, seen[t % 3]);
        if (t >= 2 && same_state(seen[t % 3], seen[(t + 1) % 3]))
            return {t, same_state(seen[t % 3], seen[(t + 2) % 3]) ? 1 : 2};
        std::int16_t o[2];
        encode_mix_block_reference(e.context, mix_buffers_at(silent, 0), 1, o);
    }
    return {-1, 0};
}

// Noise, then `run` copies of one frame, then (sound_after) noise again. A
// stream that ends in the run shows its state there: sound that resumes
// soon washes out differences on the scale silence leaves in the state.
std::vector<std::int32_t> sound_run_sound(const std::vector<std::int32_t>& noise, std::int32_t run,
                                          const std::int32_t (&frame)[7], bool sound_after) {
    std::vector<std::int32_t> s(noise.begin(), noise.begin() + SOUND * STREAM_CHANNELS);
    for (std::int32_t i = 0; i < run; ++i)
        s.insert(s.end(), frame, frame + STREAM_CHANNELS);
    if (sound_after)
        s.insert(s.end(), noise.begin() + SOUND * STREAM_CHANNELS, noise.end());
    return s;
}

// The roads through the encoder, each with its frame-by-frame counterpart;
// outputs as 32-bit words (16-bit samples widened, floats' bits).
enum ROAD {
    MIX_16,
    MIX_FLOAT,
    INTERLEAVED_S32_16,
    INTERLEAVED_F32_16,
    INTERLEAVED_S32_FLOAT,
    INTERLEAVED_F32_FLOAT,
    MIX_INTERLEAVED_FLOAT
};

struct RESULT {
    std::vector<std::uint32_t> out;
    ENCODER_STATE state;
};

// Encodes the frames in calls of at most `block` frames, through the road
// (fast) or through split buffers and the frame-by-frame definition.
RESULT encode(ROAD road, BLOCK_KERNEL kernel, bool fast, const std::vector<std::int32_t>& frames,
              std::int32_t block) {
    const auto count = static_cast<std::int32_t>(frames.size() / STREAM_CHANNELS);
    std::vector<float> floats(frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i)
        floats[i] = static_cast<float>(frames[i]) / 67108864.0f;
    const bool float_in = road == INTERLEAVED_F32_16 || road == INTERLEAVED_F32_FLOAT;
    const bool float_out = road == MIX_FLOAT || road == INTERLEAVED_S32_FLOAT ||
                           road == INTERLEAVED_F32_FLOAT || road == MIX_INTERLEAVED_FLOAT;
    MIX_STREAM stream;
    stream.front.resize(2 * frames.size() / STREAM_CHANNELS);
    stream.center_lfe.resize(stream.front.size());
    stream.back.resize(stream.front.size());
    stream.back_center.resize(static_cast<std::size_t>(count));
    if (float_in)
        split_float_stream(floats.data(), count, stream.front.data(), stream.center_lfe.data(),
                           stream.back.data(), stream.back_center.data());
    else
        split_stream(frames.data(), count, stream.front.data(), stream.center_lfe.data(),
                     stream.back.data(), stream.back_center.data());
    if (block > count)
        block = count > 0 ? count : 1;
    ENCODER_INSTANCE e;
    init_instance(e);
    RESULT r;
    r.out.resize(2 * static_cast<std::size_t>(count));
    std::vector<std::int16_t> pcm(2 * static_cast<std::size_t>(block));
    std::vector<float> left(static_cast<std::size_t>(block)), right(left.size()),
        pairs(2 * left.size());
    for (std::int32_t done = 0; done < count; done += block) {
        const std::int32_t n = count - done < block ? count - done : block;
        const MIX_BUFFERS b = mix_buffers_at(stream, done);
        const std::int32_t* ints = frames.data() + STREAM_CHANNELS * done;
        const float* fl = floats.data() + STREAM_CHANNELS * done;
        if (!fast) {
            if (float_out)
                encode_mix_block_float_reference(e.context, b, n, left.data(), right.data());
            else
                encode_mix_block_reference(e.context, b, n, pcm.data());
        } else {
            switch (road) {
            case MIX_16:
                encode_mix_block_with(kernel, e.context, b, n, pcm.data());
                break;
            case MIX_FLOAT:
                encode_mix_block_float_with(kernel, e.context, b, n, left.data(), right.data());
                break;
            case INTERLEAVED_S32_16:
                encode_interleaved(kernel, e.context, ints, n, pcm.data());
                break;
            case INTERLEAVED_F32_16:
                encode_interleaved(kernel, e.context, fl, n, pcm.data());
                break;
            case INTERLEAVED_S32_FLOAT:
                encode_interleaved(kernel, e.context, ints, n, pairs.data());
                break;
            case INTERLEAVED_F32_FLOAT:
                encode_interleaved(kernel, e.context, fl, n, pairs.data());
                break;
            case MIX_INTERLEAVED_FLOAT:
                encode_interleaved(kernel, e.context, b, n, pairs.data());
                break;
            }
            if (road != MIX_16 && road != MIX_FLOAT && float_out)
                for (std::int32_t i = 0; i < n; ++i) {
                    left[static_cast<std::size_t>(i)] = pairs[2 * static_cast<std::size_t>(i)];
                    right[static_cast<std::size_t>(i)] = pairs[2 * static_cast<std::size_t>(i) + 1];
                }
        }
        for (std::int32_t i = 0; i < n; ++i) {
            const std::size_t at = 2 * static_cast<std::size_t>(done + i);
            const auto k = static_cast<std::size_t>(i);
            if (float_out) {
                std::memcpy(&r.out[at], &left[k], 4);
                std::memcpy(&r.out[at + 1], &right[k], 4);
            } else {
                r.out[at] = static_cast<std::uint32_t>(pcm[2 * k]);
                r.out[at + 1] = static_cast<std::uint32_t>(pcm[2 * k + 1]);
            }
        }
    }
    capture_state(e.context, r.state);
    return r;
}

std::size_t first_difference(const std::vector<std::uint32_t>& a,
                             const std::vector<std::uint32_t>& b) {
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i])
            return i / 2;
    return a.size() / 2;
}

void expect_same(ROAD road, BLOCK_KERNEL kernel, const std::vector<std::int32_t>& frames,
                 std::int32_t block) {
    const RESULT fast = encode(road, kernel, true, frames, block);
    const RESULT definition = encode(road, kernel, false, frames, block);
    const std::size_t count = frames.size() / STREAM_CHANNELS;
    ASSERT_EQ(first_difference(fast.out, definition.out), count) << "first differing frame";
    EXPECT_TRUE(same_state(fast.state, definition.state));
}

std::vector<BLOCK_KERNEL> kernels() {
    std::vector<BLOCK_KERNEL> k{KERNEL_SSE2};
    if (block_kernel_available(KERNEL_AVX2))
        k.push_back(KERNEL_AVX2);
    return k;
}

constexpr std::int32_t SILENT[7] = {};

// Two seeds whose noise leaves silence settling on a fixed point and on a
// cycle of two frames (checked here, so that both endings are exercised).
TEST(SilenceSkip, EveryLengthAroundTheSettlingPointGivesTheDefinitionsBytesAndState) {
    int periods_seen = 0; // bit p - 1 for a period of p frames
    for (const unsigned seed : {3u, 1u}) {
        const auto noise = uniform_noise(2 * SOUND, seed);
        const std::vector<std::int32_t> before(noise.begin(),
                                               noise.begin() + SOUND * STREAM_CHANNELS);
        const SETTLING settled = settling_after(before);
        ASSERT_GT(settled.frames, 0);
        periods_seen |= 1 << (settled.period - 1);
        // every length whose end falls from well before the first check that
        // can see the settled state to well after it, both parities of what is
        // left to copy
        std::vector<std::int32_t> lengths;
        for (std::int32_t d = -300; d <= 300; ++d)
            lengths.push_back(settled.frames + d);
        for (const std::int32_t length : lengths) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << ", silence " << length);
            for (const ROAD road : {MIX_16, MIX_FLOAT})
                expect_same(road, preferred_block_kernel(),
                            sound_run_sound(noise, length, SILENT, false), 1 << 20);
        }
    }
    EXPECT_EQ(periods_seen, 3) << "a fixed point and a cycle of two";
}

// Short runs (around SILENCE_MIN_RUN and the check spacing) and long ones,
// cut into calls of sizes that put the run's start, its checks and its end at
// every phase, on every road and kernel.
TEST(SilenceSkip, EveryRoadAndCallSizeGivesTheDefinitionsBytesAndState) {
    const auto noise = uniform_noise(2 * SOUND, 7);
    const std::int32_t lengths[] = {0,  1,  2,  9,  10,  31,  32,    33,
                                    34, 41, 42, 43, 290, 291, 12001, 30000};
    const std::int32_t blocks[] = {1 << 20, 1024, 333, 33, 31, 1};
    const ROAD roads[] = {MIX_16,
                          MIX_FLOAT,
                          INTERLEAVED_S32_16,
                          INTERLEAVED_F32_16,
                          INTERLEAVED_S32_FLOAT,
                          INTERLEAVED_F32_FLOAT,
                          MIX_INTERLEAVED_FLOAT};
    for (const BLOCK_KERNEL kernel : kernels())
        for (const ROAD road : roads)
            for (const std::int32_t length : lengths)
                for (const std::int32_t block : blocks) {
                    if (block == 1 && length > 1000)
                        continue; // one frame a call never holds a run
                    SCOPED_TRACE(testing::Message()
                                 << "kernel " << kernel << ", road " << road << ", silence "
                                 << length << ", calls of " << block);
                    expect_same(road, kernel, sound_run_sound(noise, length, SILENT, false), block);
                }
}

// Runs of a frame that is not silence: a constant level, full scale (which
// saturates), below full scale's floor, a denormal-range level after the
// gain, and one channel held while the others play (no run at all).
TEST(SilenceSkip, ConstantFramesOtherThanSilence) {
    const auto noise = uniform_noise(2 * SOUND, 11);
    const std::int32_t frames[][7] = {
        {12345, -12345, 777, 0, 1 << 20, -(1 << 20), 3},
        {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX},
        {INT32_MIN, INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN},
        {1, -1, 1, -1, 1, -1, 1},
    };
    for (const auto& frame : frames)
        for (const std::int32_t length : {40, 20000}) {
            SCOPED_TRACE(testing::Message() << "frame starting " << frame[0] << ", run " << length);
            for (const bool sound_after : {false, true})
                expect_same(MIX_FLOAT, preferred_block_kernel(),
                            sound_run_sound(noise, length, frame, sound_after), 1 << 20);
        }
    // a click in one channel, one frame long, late in a settled silence: the
    // frames around it differ in that channel alone
    for (const int channel : {STREAM_FRONT_RIGHT, STREAM_BACK_CENTER}) {
        auto clicked = sound_run_sound(noise, 20000, SILENT, false);
        clicked[static_cast<std::size_t>((SOUND + 15000) * STREAM_CHANNELS + channel)] = 1000;
        for (const ROAD road : {MIX_FLOAT, INTERLEAVED_S32_FLOAT, INTERLEAVED_F32_FLOAT})
            expect_same(road, preferred_block_kernel(), clicked, 1 << 20);
    }
    // one channel held at zero while the other six play: the first that a
    // frame comparison looks at, and the last
    for (const int channel : {STREAM_FRONT_LEFT, STREAM_BACK_CENTER}) {
        auto held = noise;
        for (std::size_t i = static_cast<std::size_t>(channel); i < held.size();
             i += STREAM_CHANNELS)
            held[i] = 0;
        for (const ROAD road : {MIX_FLOAT, INTERLEAVED_S32_FLOAT, INTERLEAVED_F32_FLOAT})
            expect_same(road, preferred_block_kernel(), held, 1 << 20);
    }
}

} // namespace
