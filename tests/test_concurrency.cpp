// SPDX-License-Identifier: Zlib
// Instances share nothing writable: as many instances as the machine has cores,
// each encoding its own stream on its own thread at the same time, give
// exactly the bytes of encoding the same streams one after another. And the
// two halves of one instance's encoding, each on a thread of its own one
// block apart, give the bytes and state of encoding on one thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

#include "stream_encoder.h"

namespace {

constexpr std::int64_t FRAMES = 40000;

// A count of slots, taken and given back across threads, and a gate that
// opens when every thread has arrived. Mutexes and condition variables rather
// than std::counting_semaphore and std::latch: the 32-bit Windows build's
// semaphore was seen to miss its wake-up under Wine and sleep for ever, and
// the latch waits the same way.
struct SLOT_COUNT {
    std::mutex lock;
    std::condition_variable changed;
    int count;
};

void take_slot(SLOT_COUNT& slots) {
    std::unique_lock hold(slots.lock);
    slots.changed.wait(hold, [&] { return slots.count > 0; });
    --slots.count;
}

void give_slot(SLOT_COUNT& slots) {
    {
        std::lock_guard hold(slots.lock);
        ++slots.count;
    }
    slots.changed.notify_one();
}

struct START_GATE {
    std::mutex lock;
    std::condition_variable opened;
    unsigned waiting; // threads still to arrive
};

void arrive_and_wait(START_GATE& gate) {
    std::unique_lock hold(gate.lock);
    if (--gate.waiting == 0)
        gate.opened.notify_all();
    else
        gate.opened.wait(hold, [&] { return gate.waiting == 0; });
}

// A stream of its own for each index: a tone per channel at a pitch and level
// that depend on the index and channel, with noise, an offset back pan that
// keeps the steering moving, and bursts past full scale.
std::vector<std::int32_t> make_stream(unsigned index) {
    std::vector<std::int32_t> s(STREAM_CHANNELS * FRAMES);
    std::uint32_t noise = 0x9E3779B9u * (index + 1);
    for (std::int64_t i = 0; i < FRAMES; ++i) {
        const double pan = 0.5 + 0.5 * std::sin(i * (0.0003 + 0.00005 * index));
        for (int c = 0; c < STREAM_CHANNELS; ++c) {
            noise = noise * 1664525u + 1013904223u;
            const double tone =
                std::sin(i * 2.0 * std::numbers::pi / (37.0 + 11.0 * index + 5.0 * c)) *
                (0.3 + 0.05 * c);
            double level = 0.6 * tone + 0.1 * (static_cast<std::int32_t>(noise) / 2147483648.0);
            if (c == STREAM_BACK_LEFT)
                level *= 1.0 - pan;
            if (c == STREAM_BACK_RIGHT)
                level *= pan;
            if ((i / 4000 + index) % 5 == 0)
                level *= 3.0; // saturates
            s[STREAM_CHANNELS * i + c] = static_cast<std::int32_t>(
                std::clamp(level * 67108864.0, -2147483648.0, 2147483647.0));
        }
    }
    return s;
}

// Each stream its own block size, so the threads also cut differently.
std::int32_t block_for(unsigned index) {
    return 1 + (index * 389) % STREAM_BLOCK;
}

std::vector<std::int16_t> encode_alone(const std::vector<std::int32_t>& stream,
                                       std::int32_t block) {
    ENCODER_INSTANCE e;
    init_instance(e);
    std::vector<std::int16_t> out(2 * FRAMES);
    encode_stream(e.context, stream.data(), FRAMES, out.data(), block);
    return out;
}

TEST(Concurrency, InstancesOnAllCoresMatchOneAfterAnother) {
    const unsigned n = std::max(2u, std::thread::hardware_concurrency());
    std::vector<std::vector<std::int32_t>> streams;
    std::vector<std::vector<std::int16_t>> expected;
    for (unsigned k = 0; k < n; ++k) {
        streams.push_back(make_stream(k));
        expected.push_back(encode_alone(streams[k], block_for(k)));
    }
    for (unsigned k = 1; k < n; ++k)
        ASSERT_NE(expected[k], expected[0]) << "streams " << k << " and 0 must differ";

    std::vector<ENCODER_INSTANCE> instances(n);
    std::vector<std::vector<std::int16_t>> got(n, std::vector<std::int16_t>(2 * FRAMES));
    START_GATE start{{}, {}, n};
    std::vector<std::thread> threads;
    for (unsigned k = 0; k < n; ++k) {
        threads.emplace_back([&, k] {
            init_instance(instances[k]);
            arrive_and_wait(start); // all threads encode at once
            encode_stream(instances[k].context, streams[k].data(), FRAMES, got[k].data(),
                          block_for(k));
        });
    }
    for (std::thread& t : threads)
        t.join();

    for (unsigned k = 0; k < n; ++k)
        EXPECT_EQ(got[k], expected[k]) << "stream " << k << " of " << n;
}

TEST(Concurrency, HalvesOnTwoThreadsMatchOneThread) {
    const std::vector<std::int32_t> interleaved = make_stream(3);
    MIX_STREAM stream;
    split_into(interleaved.data(), FRAMES, stream);
    for (BLOCK_KERNEL kernel : {KERNEL_SSE2, KERNEL_AVX2}) {
        if (!block_kernel_available(kernel))
            continue;
        ENCODER_INSTANCE alone, halves;
        init_instance(alone);
        init_instance(halves);
        std::vector<std::int16_t> expected(2 * FRAMES), got(2 * FRAMES);
        encode_mix_block_with(kernel, alone.context, mix_buffers_at(stream, 0), FRAMES,
                              expected.data());

        // two halfway slots used in turn: the front thread fills one while
        // the back thread empties the other
        constexpr std::int32_t BLOCK = 1000;
        static_assert(FRAMES % BLOCK == 0);
        std::vector<float> mixes[2], envelopes[2];
        for (int i = 0; i < 2; ++i) {
            mixes[i].resize(4 * BLOCK);
            envelopes[i].resize(2 * BLOCK);
        }
        SLOT_COUNT free_slots{{}, {}, 2}, filled_slots{{}, {}, 0};
        std::thread back([&] {
            for (std::int32_t first = 0, i = 0; first < FRAMES; first += BLOCK, i ^= 1) {
                take_slot(filled_slots);
                encode_back_half(kernel, halves.context, {mixes[i].data(), envelopes[i].data()},
                                 BLOCK, got.data() + 2 * first);
                give_slot(free_slots);
            }
        });
        for (std::int32_t first = 0, i = 0; first < FRAMES; first += BLOCK, i ^= 1) {
            take_slot(free_slots);
            encode_front_half(kernel, halves.context, mix_buffers_at(stream, first), BLOCK,
                              {mixes[i].data(), envelopes[i].data()});
            give_slot(filled_slots);
        }
        back.join();

        EXPECT_EQ(got, expected) << (kernel == KERNEL_AVX2 ? "avx2" : "sse2");
        EXPECT_EQ(std::memcmp(&alone.memory, &halves.memory, sizeof(FILTER_MEMORY)), 0);
        EXPECT_EQ(alone.context.back_left_envelope, halves.context.back_left_envelope);
        EXPECT_EQ(alone.context.back_right_envelope, halves.context.back_right_envelope);
    }
}

} // namespace
