// SPDX-License-Identifier: Zlib
// The loaded module under load: thousands of opens and closes with the host
// allocator refusing requests at random points, and many instances open at
// once, each encoding its own stream in its own block sizes.
#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "instance.h"
#include "module_fixture.h"
#include "stream_encoder.h"

namespace {

// The library's encoding of a whole stream from a new instance.
std::vector<std::int16_t> encode_reference(const MIX_STREAM& stream, std::int32_t frames) {
    ENCODER_INSTANCE e;
    init_instance(e);
    std::vector<std::int16_t> out(2 * frames);
    encode_mix_block(e.context, mix_buffers_at(stream, 0), frames, out.data());
    return out;
}

class OpenCloseFaults : public DriverTest {
  protected:
    void SetUp() override {
        DriverTest::SetUp();
        shutdown = entry<STATUS_FUNCTION>("FLT_shutdown");
    }

    std::string error_text() const {
        const char* text = error();
        return text != nullptr ? text : "(null)";
    }

    STATUS_FUNCTION shutdown = nullptr;
};

// 10,000 opens, with a refusal planned now and then for a random request from
// now on, so it lands on the first, second or third request of some open, or
// between instances that stay open for a while. Every open that meets the
// refusal returns null and reports "Out of memory", freshly set each time;
// every other open gives an instance that starts from silence. At every step
// exactly three blocks per open instance are live; at the end none.
TEST_F(OpenCloseFaults, RandomAllocationFailuresLeaveNoLiveBlock) {
    constexpr int CYCLES = 10000;
    constexpr std::int32_t FRAMES = 24;
    const MIX_STREAM noise = make_noise(FRAMES, 11);
    const std::vector<std::int16_t> expected = encode_reference(noise, FRAMES);

    std::mt19937 rng(20261222);
    std::vector<HOST_DRIVER> drivers(8);
    for (HOST_DRIVER& d : drivers)
        fill_host_driver(d);
    std::vector<std::pair<void*, HOST_DRIVER*>> held; // open instances
    std::int32_t requests_to_refusal = 0;             // as planned with the stand-in; 0 none
    int refused_at[4] = {0, 0, 0, 0};                 // opens refused at request 1..3
    int opened = 0;

    for (int cycle = 0; cycle < CYCLES && !HasFailure(); ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        if (requests_to_refusal == 0 && rng() % 3 == 0) {
            requests_to_refusal = 1 + static_cast<std::int32_t>(rng() % 10);
            zav_host_fail_request(requests_to_refusal);
        }
        // On a stopped provider this sets "Not initialized", so each refusal
        // must write "Out of memory" anew.
        ASSERT_EQ(shutdown(), 8);

        HOST_DRIVER* driver = nullptr;
        for (HOST_DRIVER& d : drivers) {
            bool busy = false;
            for (const auto& h : held)
                busy = busy || h.second == &d;
            if (!busy)
                driver = &d;
        }
        ASSERT_NE(driver, nullptr);

        const bool refusal_expected = requests_to_refusal >= 1 && requests_to_refusal <= 3;
        const std::int32_t refused_request = requests_to_refusal;
        requests_to_refusal = refusal_expected ? 0 : std::max(0, requests_to_refusal - 3);
        void* handle = open_driver(driver);
        if (refusal_expected) {
            ASSERT_EQ(handle, nullptr) << "request " << refused_request << " was refused";
            ASSERT_EQ(error_text(), "Out of memory");
            ++refused_at[refused_request];
        } else {
            ASSERT_NE(handle, nullptr);
            ASSERT_EQ(error_text(), "Not initialized") << "a successful open changed the text";
            ++opened;
            feed(*driver, noise, 0, FRAMES);
            std::vector<std::int16_t> out(2 * FRAMES);
            ASSERT_EQ(postmix(handle, out.data()), 1);
            ASSERT_EQ(out, expected) << "a new instance does not start from silence";
            held.emplace_back(handle, driver);
        }
        ASSERT_EQ(zav_host_live_blocks(), live_blocks_before + 3 * static_cast<int>(held.size()));

        // Close a random share of the open instances, keeping up to seven.
        const std::size_t keep = rng() % 8;
        while (held.size() > keep) {
            const std::size_t k = rng() % held.size();
            ASSERT_EQ(close_driver(held[k].first), 0);
            held.erase(held.begin() + static_cast<std::ptrdiff_t>(k));
        }
        ASSERT_EQ(zav_host_live_blocks(), live_blocks_before + 3 * static_cast<int>(held.size()));

        // The call log grows with every request; keep it short. A reset also
        // drops the refusal plan, so only between plans.
        if (requests_to_refusal == 0 && cycle % 500 == 0)
            zav_host_reset();
    }
    for (const auto& h : held)
        EXPECT_EQ(close_driver(h.first), 0);
    zav_host_fail_request(0);
    EXPECT_EQ(zav_host_live_blocks(), live_blocks_before);
    // Every refusal point was reached often.
    for (int request = 1; request <= 3; ++request)
        EXPECT_GT(refused_at[request], 100) << "refusals at request " << request;
    EXPECT_GT(opened, 5000);
    std::printf("%d opens: %d succeeded, refused at request 1/2/3: %d/%d/%d\n", CYCLES, opened,
                refused_at[1], refused_at[2], refused_at[3]);
}

// Many instances open at once, each fed its own stream in blocks of its own
// size, in turn: each gives exactly the library's encoding of its stream.
// Half of them are closed and replaced halfway through; the new ones start
// from silence on blocks that held old instances.
TEST_F(OpenCloseFaults, ManyInstancesOpenAtOnceStayIndependent) {
    constexpr int INSTANCES = 64;
    constexpr std::int32_t FRAMES = 3000;
    struct DRIVER_RUN {
        HOST_DRIVER driver;
        MIX_STREAM stream;
        std::vector<std::int16_t> expected, got;
        std::int32_t block, done;
        void* handle;
    };
    std::vector<DRIVER_RUN> runs(2 * INSTANCES);
    for (int k = 0; k < 2 * INSTANCES; ++k) {
        DRIVER_RUN& r = runs[k];
        fill_host_driver(r.driver);
        r.stream = make_noise(FRAMES, 1000 + k);
        r.expected = encode_reference(r.stream, FRAMES);
        r.got.assign(2 * FRAMES, 0);
        r.block = 1 + (k * 37) % 500;
        r.done = 0;
        r.handle = nullptr;
    }
    for (int k = 0; k < INSTANCES; ++k) {
        runs[k].handle = open_driver(&runs[k].driver);
        ASSERT_NE(runs[k].handle, nullptr);
    }

    // Round-robin over the open instances until every stream is encoded.
    bool replaced = false;
    for (bool busy = true; busy;) {
        busy = false;
        for (DRIVER_RUN& r : runs) {
            if (r.handle == nullptr || r.done == FRAMES)
                continue;
            const std::int32_t n = std::min(r.block, FRAMES - r.done);
            feed(r.driver, r.stream, r.done, n);
            ASSERT_EQ(postmix(r.handle, r.got.data() + 2 * r.done), 1);
            r.done += n;
            busy = true;
        }
        if (!replaced && runs[0].done >= FRAMES / 2) {
            // Close every odd one, unfinished, and open its replacement.
            for (int k = 1; k < INSTANCES; k += 2) {
                ASSERT_EQ(close_driver(runs[k].handle), 0);
                runs[k].handle = nullptr;
                runs[INSTANCES + k].handle = open_driver(&runs[INSTANCES + k].driver);
                ASSERT_NE(runs[INSTANCES + k].handle, nullptr);
            }
            replaced = true;
            busy = true;
        }
    }
    ASSERT_EQ(zav_host_live_blocks(), live_blocks_before + 3 * INSTANCES);
    for (int k = 0; k < 2 * INSTANCES; ++k) {
        DRIVER_RUN& r = runs[k];
        if (r.handle == nullptr)
            continue;
        EXPECT_EQ(r.got, r.expected) << "instance " << k;
        EXPECT_EQ(close_driver(r.handle), 0);
    }
    EXPECT_EQ(zav_host_live_blocks(), live_blocks_before);
}

} // namespace
