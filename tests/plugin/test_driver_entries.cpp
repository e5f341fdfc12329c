// SPDX-License-Identifier: Zlib
// The per-driver entries of the loaded module: opening an instance through
// the stand-in allocator (which hands out patterned, never cleared blocks),
// the releases of a failed open and of close, and the post-mix entry against
// the encoder library run in this process.
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fp_test_environments.h"
#include "instance.h"
#include "module_fixture.h"
#include "provider.h"
#include "stream_encoder.h"

namespace {

constexpr std::int16_t OUTPUT_SENTINEL = 0x7E7E;

template <typename T> std::vector<std::uint8_t> bytes_of(const T& record) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&record);
    return std::vector<std::uint8_t>(p, p + sizeof record);
}

// What an instance carries from frame to frame.
struct INSTANCE_SNAPSHOT {
    std::vector<std::uint8_t> memory;
    float back_left_envelope;
    float back_right_envelope;
    bool operator==(const INSTANCE_SNAPSHOT&) const = default;
};

INSTANCE_SNAPSHOT snapshot(const void* handle) {
    const auto* state = static_cast<const DRIVER_STATE*>(handle);
    return {bytes_of(*state->filter_memory), state->context->back_left_envelope,
            state->context->back_right_envelope};
}

class DriverEntries : public DriverTest {
  protected:
    void SetUp() override {
        DriverTest::SetUp();
        fill_host_driver(driver);
    }

    HOST_DRIVER driver;
};

// Three requests in order, and every field set over blocks that arrive full
// of the allocator's pattern.
TEST_F(DriverEntries, OpenInitialisesTheInstanceOverPatternedBlocks) {
    void* handle = open_driver(&driver);
    ASSERT_NE(handle, nullptr);
    const auto calls = calls_from(calls_after_setup);
    ASSERT_EQ(calls.size(), 3u);
    const std::uintptr_t sizes[] = {sizeof(DRIVER_STATE), sizeof(FILTER_MEMORY),
                                    sizeof(ENCODER_CONTEXT)};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(calls[i].kind, CALL_ALLOC);
        EXPECT_EQ(calls[i].arguments[0], sizes[i]) << "request " << i + 1;
    }
    EXPECT_EQ(calls[1].arguments[0], 104u);

    const auto* state = static_cast<const DRIVER_STATE*>(handle);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(state), calls[0].result);
    EXPECT_EQ(state->host_driver, &driver);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(state->filter_memory), calls[1].result);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(state->context), calls[2].result);

    EXPECT_EQ(bytes_of(*state->filter_memory), std::vector<std::uint8_t>(104, 0))
        << "histories not 0.0";
    const ENCODER_CONTEXT& context = *state->context;
    EXPECT_EQ(context.highpass_enabled, 1);
    EXPECT_EQ(bits_of_float(context.input_gain), 0x3F35C28Fu);
    EXPECT_EQ(context.memory, state->filter_memory);
    const auto* floats = reinterpret_cast<const float*>(state->filter_memory);
    EXPECT_EQ(context.left_splitter.history, floats + 0);
    EXPECT_EQ(context.right_splitter.history, floats + 6);
    const ALLPASS_ROW* first_row = context.left_splitter.section_coefs[0];
    EXPECT_TRUE(inside_module(reinterpret_cast<std::uintptr_t>(first_row)));
    for (int k = 0; k < 6; ++k) {
        SCOPED_TRACE("section " + std::to_string(k + 1));
        EXPECT_EQ(context.left_splitter.section_coefs[k], first_row + k);
        EXPECT_EQ(context.right_splitter.section_coefs[k], first_row + k);
        EXPECT_EQ(std::memcmp(first_row + k, &ALLPASS_COEFS[k], sizeof(ALLPASS_ROW)), 0);
    }
    EXPECT_EQ(std::memcmp(context.highpass_coefs, HIGHPASS_COEFS, sizeof HIGHPASS_COEFS), 0);
    EXPECT_EQ(std::memcmp(context.lowpass_coefs, LOWPASS_COEFS, sizeof LOWPASS_COEFS), 0);
    EXPECT_EQ(bits_of_float(context.back_left_envelope), 0u);
    EXPECT_EQ(bits_of_float(context.back_right_envelope), 0u);

    EXPECT_EQ(close_driver(handle), 0);
}

// Close releases the context, the histories and the handle, in that order,
// and leaves the host's record alone.
TEST_F(DriverEntries, CloseReleasesContextMemoryThenState) {
    const auto record_before = bytes_of(driver);
    void* handle = open_driver(&driver);
    ASSERT_NE(handle, nullptr);
    const auto* state = static_cast<const DRIVER_STATE*>(handle);
    const std::uintptr_t expected[] = {reinterpret_cast<std::uintptr_t>(state->context),
                                       reinterpret_cast<std::uintptr_t>(state->filter_memory),
                                       reinterpret_cast<std::uintptr_t>(state)};
    const std::int32_t before_close = zav_host_call_count();
    EXPECT_EQ(close_driver(handle), 0);
    const auto calls = calls_from(before_close);
    ASSERT_EQ(calls.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(calls[i].kind, CALL_FREE);
        EXPECT_EQ(calls[i].arguments[0], expected[i]) << "release " << i + 1;
        EXPECT_EQ(calls[i].block_was_live, 1);
    }
    EXPECT_EQ(bytes_of(driver), record_before);
}

// A refusal at each of the three requests: null, "Out of memory", exactly the
// releases of what was obtained (newest first), nothing left live. A later
// successful open leaves the text as it was.
TEST_F(DriverEntries, EachAllocationFailureReleasesWhatWasObtained) {
    for (std::int32_t refused = 1; refused <= 3; ++refused) {
        SCOPED_TRACE("request " + std::to_string(refused) + " refused");
        const std::int32_t first = zav_host_call_count();
        zav_host_fail_request(refused);
        EXPECT_EQ(open_driver(&driver), nullptr);
        EXPECT_STREQ(error(), "Out of memory");
        EXPECT_EQ(zav_host_live_blocks(), live_blocks_before);

        const auto calls = calls_from(first);
        ASSERT_EQ(calls.size(), static_cast<std::size_t>(refused + refused - 1));
        for (std::int32_t i = 0; i < refused; ++i)
            EXPECT_EQ(calls[i].kind, CALL_ALLOC);
        EXPECT_EQ(calls[refused - 1].result, 0u);
        // Releases: the obtained blocks, newest first.
        for (std::int32_t i = 0; i < refused - 1; ++i) {
            const HOST_CALL& release = calls[refused + i];
            EXPECT_EQ(release.kind, CALL_FREE);
            EXPECT_EQ(release.arguments[0], calls[refused - 2 - i].result) << "release " << i + 1;
            EXPECT_EQ(release.block_was_live, 1);
        }
    }
    void* handle = open_driver(&driver);
    ASSERT_NE(handle, nullptr);
    EXPECT_STREQ(error(), "Out of memory");
    EXPECT_EQ(close_driver(handle), 0);
}

// A frame count of zero or less reads no buffer (they are null here), writes
// nothing, moves no state and returns 1.
TEST_F(DriverEntries, NoFramesWriteNothing) {
    void* handle = open_driver(&driver);
    ASSERT_NE(handle, nullptr);
    const INSTANCE_SNAPSHOT before = snapshot(handle);
    for (std::int32_t count : {0, -5, INT32_MIN}) {
        SCOPED_TRACE("frame_count " + std::to_string(count));
        driver.frame_count = count;
        std::vector<std::int16_t> out(64, OUTPUT_SENTINEL);
        EXPECT_EQ(postmix(handle, out.data()), 1);
        EXPECT_EQ(out, std::vector<std::int16_t>(64, OUTPUT_SENTINEL));
        EXPECT_TRUE(snapshot(handle) == before);
    }
    EXPECT_EQ(close_driver(handle), 0);
}

// Successive calls of n frames write exactly the first 4n bytes, equal to the
// encoder library's output for the same continuous stream; the mix buffers
// and the host's record are only read, and the host is not called.
TEST_F(DriverEntries, PostmixWritesExactlyTheFramesOfOneContinuousStream) {
    const std::int32_t counts[] = {1, 5, 300, 2};
    const std::int32_t total = 308;
    const MIX_STREAM noise = make_noise(total, 71);
    const MIX_STREAM noise_copy = noise;

    ENCODER_INSTANCE reference;
    init_instance(reference);
    std::vector<std::int16_t> expected(2 * total);
    encode_mix_block(reference.context, mix_buffers_at(noise, 0), total, expected.data());

    void* handle = open_driver(&driver);
    ASSERT_NE(handle, nullptr);
    const std::int32_t before_processing = zav_host_call_count();
    std::int32_t first = 0;
    for (std::int32_t n : counts) {
        SCOPED_TRACE("call of " + std::to_string(n) + " frames from frame " +
                     std::to_string(first));
        feed(driver, noise, first, n);
        const auto record_before = bytes_of(driver);
        std::vector<std::int16_t> out(2 * (n + 16), OUTPUT_SENTINEL);
        EXPECT_EQ(postmix(handle, out.data()), 1);
        EXPECT_EQ(std::vector<std::int16_t>(out.begin(), out.begin() + 2 * n),
                  std::vector<std::int16_t>(expected.begin() + 2 * first,
                                            expected.begin() + 2 * (first + n)));
        EXPECT_EQ(std::vector<std::int16_t>(out.begin() + 2 * n, out.end()),
                  std::vector<std::int16_t>(32, OUTPUT_SENTINEL));
        EXPECT_EQ(bytes_of(driver), record_before);
        first += n;
    }
    EXPECT_EQ(noise.front, noise_copy.front);
    EXPECT_EQ(noise.center_lfe, noise_copy.center_lfe);
    EXPECT_EQ(noise.back, noise_copy.back);
    EXPECT_EQ(noise.back_center, noise_copy.back_center);
    EXPECT_EQ(zav_host_call_count(), before_processing);
    EXPECT_EQ(close_driver(handle), 0);
}

// Frames through one instance leave the other's histories and envelopes as
// they were; the other then encodes the same frames to the same output.
TEST_F(DriverEntries, TwoInstancesAreIndependent) {
    HOST_DRIVER second_driver;
    fill_host_driver(second_driver);
    void* first = open_driver(&driver);
    void* second = open_driver(&second_driver);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    const MIX_STREAM noise = make_noise(512, 5);

    const INSTANCE_SNAPSHOT second_before = snapshot(second);
    feed(driver, noise, 0, 512);
    std::vector<std::int16_t> first_out(2 * 512), second_out(2 * 512);
    postmix(first, first_out.data());
    EXPECT_FALSE(snapshot(first) == second_before) << "the noise moved no state";
    EXPECT_TRUE(snapshot(second) == second_before);

    feed(second_driver, noise, 0, 512);
    postmix(second, second_out.data());
    EXPECT_EQ(second_out, first_out);
    EXPECT_TRUE(snapshot(second) == snapshot(first));

    EXPECT_EQ(close_driver(first), 0);
    EXPECT_EQ(close_driver(second), 0);
}

// A host thread may call with its own rounding mode, flush-to-zero, raised
// flags or unmasked exceptions. Every entry hands that environment back
// exactly, and the post-mix entry encodes to the bytes that the library gives
// in the default environment (without the module's scope, round toward zero
// changed 9892 of these 24000 samples, round down 14905). The entries other
// than the post-mix entry do no floating-point work; with every exception
// unmasked they show it.
TEST_F(DriverEntries, EveryEntryInEveryHostEnvironment) {
    constexpr std::int32_t total = 12000, block = 1000;
    const MIX_STREAM noise = make_noise(total, 2026);
    ENCODER_INSTANCE reference;
    init_instance(reference);
    std::vector<std::int16_t> expected(2 * total);
    encode_mix_block(reference.context, mix_buffers_at(noise, 0), total, expected.data());

    const auto query = entry<QUERY_ATTRIBUTE_FUNCTION>("PROVIDER_query_attribute");
    const auto startup = entry<STATUS_FUNCTION>("FLT_startup");
    const auto shutdown = entry<STATUS_FUNCTION>("FLT_shutdown");
    const auto premix = entry<PREMIX_PROCESS_FUNCTION>("FLT_premix_process");
    const auto preference = entry<PROVIDER_PREFERENCE_FUNCTION>("FLT_set_provider_preference");
    for (const FP_TEST_ENVIRONMENT& e : HOST_FP_ENVIRONMENTS) {
        SCOPED_TRACE(e.name);
        void* handle = nullptr;
        EXPECT_EQ(call_in(e, [&] { handle = open_driver(&driver); }), e) << "FLT_open_driver";
        ASSERT_NE(handle, nullptr);
        std::vector<std::int16_t> out(2 * total);
        for (std::int32_t first = 0; first < total; first += block) {
            feed(driver, noise, first, block);
            std::int32_t result = 0;
            EXPECT_EQ(call_in(e, [&] { result = postmix(handle, out.data() + 2 * first); }), e)
                << "FLT_postmix_process from frame " << first;
            EXPECT_EQ(result, 1);
        }
        std::int32_t differing = 0;
        for (std::size_t i = 0; i < out.size(); ++i)
            differing += out[i] != expected[i];
        EXPECT_EQ(differing, 0) << "samples unlike the library's of " << out.size();
        EXPECT_EQ(call_in(e, [&] { close_driver(handle); }), e) << "FLT_close_driver";

        std::intptr_t version = 0;
        std::int32_t started = -1, stopped = -1, preferred = 0, registered = 0;
        const char* text = nullptr;
        EXPECT_EQ(call_in(e, [&] { version = query(VERSION_TOKEN); }), e) << "query";
        EXPECT_EQ(call_in(e, [&] { started = startup(); }), e) << "FLT_startup";
        EXPECT_EQ(call_in(e, [&] { stopped = shutdown(); }), e) << "FLT_shutdown";
        EXPECT_EQ(call_in(e, [&] { text = error(); }), e) << "FLT_error";
        EXPECT_EQ(call_in(e, [&] { premix(5); }), e) << "FLT_premix_process";
        EXPECT_EQ(call_in(e, [&] { preferred = preference(1, 2); }), e) << "preference";
        EXPECT_EQ(call_in(e, [&] { registered = vok_main(TEST_PROVIDER, 1); }), e) << "VOK_Main";
        EXPECT_EQ(version, PROVIDER_VERSION);
        EXPECT_EQ(started, RESULT_OK);
        EXPECT_EQ(stopped, RESULT_OK);
        EXPECT_EQ(text, nullptr);
        EXPECT_EQ(preferred, -1);
        EXPECT_EQ(registered, 1);
    }
}

// The stand-in's allocator, through its exported names: patterned blocks, a
// live count, a refusal of exactly the planned request.
TEST(StandInHost, AllocatorFillsCountsAndRefusesThePlannedRequest) {
    HMODULE host = GetModuleHandleA("zav32.dll");
    ASSERT_NE(host, nullptr);
    using ALLOC = void*(ZAV_STDCALL*)(std::uint32_t);
    using FREE = std::int32_t(ZAV_STDCALL*)(void*);
    const auto alloc = reinterpret_cast<ALLOC>(
        reinterpret_cast<void*>(GetProcAddress(host, "_QEB_mem_alloc_lock@4")));
    const auto release = reinterpret_cast<FREE>(
        reinterpret_cast<void*>(GetProcAddress(host, "_QEB_mem_free_lock@4")));
    ASSERT_NE(alloc, nullptr);
    ASSERT_NE(release, nullptr);

    zav_host_reset();
    const std::int32_t live = zav_host_live_blocks();
    zav_host_fail_request(3);
    void* blocks[4];
    for (void*& block : blocks)
        block = alloc(40);
    EXPECT_NE(blocks[0], nullptr);
    EXPECT_NE(blocks[1], nullptr);
    EXPECT_EQ(blocks[2], nullptr);
    EXPECT_NE(blocks[3], nullptr);
    EXPECT_EQ(zav_host_live_blocks(), live + 3);
    const auto* bytes = static_cast<const std::uint8_t*>(blocks[0]);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + 40),
              std::vector<std::uint8_t>(40, HOST_FILL_BYTE));
    for (void* block : blocks) {
        if (block != nullptr) {
            EXPECT_EQ(release(block), 1);
        }
    }
    EXPECT_EQ(release(blocks[0]), 0) << "a released block is no longer live";
    EXPECT_EQ(zav_host_live_blocks(), live);
    zav_host_reset();
}

} // namespace
