// SPDX-License-Identifier: Zlib
// A fixture that loads the built module afresh for every test, so that its
// provider state starts zeroed, registers it with the stand-in host and hands
// out its registered entries. Unloading checks that no host block is left.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "../noise.h"
#include "stream_encoder.h"
#include "zav32.h"

inline constexpr HOST_PROVIDER TEST_PROVIDER = 0x1234ABCD;

// The module under test: the built one, or the one ZAV_TEST_MODULE names (the
// release zip's test runs these tests against the module it unpacked).
inline const char* module_path() {
    const char* chosen = std::getenv("ZAV_TEST_MODULE");
    return chosen != nullptr && *chosen != '\0' ? chosen : ZAV_MODULE_PATH;
}

// Seeded noise over the full 2^26 scale, in the four mix-buffer layouts.
inline MIX_STREAM make_noise(std::int32_t frames, unsigned seed) {
    const std::vector<std::int32_t> interleaved = uniform_noise(frames, seed);
    MIX_STREAM stream;
    split_into(interleaved.data(), frames, stream);
    return stream;
}

// Points the record at frames [first, first + count) of stream.
inline void feed(HOST_DRIVER& record, const MIX_STREAM& stream, std::int32_t first,
                 std::int32_t count) {
    const MIX_BUFFERS buffers = mix_buffers_at(stream, first);
    record.frame_count = count;
    record.front_buffer = buffers.front;
    record.center_lfe_buffer = buffers.center_lfe;
    record.back_buffer = buffers.back;
    record.back_center_buffer = buffers.back_center;
}

class ModuleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        zav_host_reset();
        live_blocks_before = zav_host_live_blocks();
        module = LoadLibraryA(module_path());
        ASSERT_NE(module, nullptr) << "cannot load " << module_path();
        vok_main = reinterpret_cast<VOK_MAIN_FUNCTION>(
            reinterpret_cast<void*>(GetProcAddress(module, "_VOK_Main@8")));
        ASSERT_NE(vok_main, nullptr);
        ASSERT_EQ(vok_main(TEST_PROVIDER, 1), 1);
        calls_after_setup = zav_host_call_count();
    }

    void TearDown() override {
        if (vok_main != nullptr)
            vok_main(TEST_PROVIDER, 0);
        if (module != nullptr) {
            EXPECT_NE(FreeLibrary(module), 0);
        }
        EXPECT_EQ(zav_host_live_blocks(), live_blocks_before) << "host blocks left live";
        zav_host_reset();
    }

    // The function registered under name, as type FUNCTION.
    template <typename FUNCTION> FUNCTION entry(const char* name) {
        HOST_ENTRY found;
        EXPECT_TRUE(zav_host_find_entry(FILTER_INTERFACE_NAME, name, &found)) << name;
        EXPECT_EQ(found.kind, ENTRY_FUNCTION) << name;
        return reinterpret_cast<FUNCTION>(found.token);
    }

    // The host calls logged from index first on.
    static std::vector<HOST_CALL> calls_from(std::int32_t first) {
        std::vector<HOST_CALL> calls;
        HOST_CALL call;
        for (std::int32_t i = first; zav_host_call(i, &call); ++i)
            calls.push_back(call);
        return calls;
    }

    // Whether address lies inside the loaded module's image.
    bool inside_module(std::uintptr_t address) const {
        const auto base = reinterpret_cast<std::uintptr_t>(module);
        const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(module);
        const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
        return address >= base && address < base + nt->OptionalHeader.SizeOfImage;
    }

    HMODULE module = nullptr;
    VOK_MAIN_FUNCTION vok_main = nullptr;
    std::int32_t calls_after_setup = 0;
    std::int32_t live_blocks_before = 0;
};

// A loaded module with its three per-driver entries and its error text.
class DriverTest : public ModuleTest {
  protected:
    void SetUp() override {
        ModuleTest::SetUp();
        open_driver = entry<OPEN_DRIVER_FUNCTION>("FLT_open_driver");
        close_driver = entry<CLOSE_DRIVER_FUNCTION>("FLT_close_driver");
        postmix = entry<POSTMIX_PROCESS_FUNCTION>("FLT_postmix_process");
        error = entry<ERROR_FUNCTION>("FLT_error");
    }

    OPEN_DRIVER_FUNCTION open_driver = nullptr;
    CLOSE_DRIVER_FUNCTION close_driver = nullptr;
    POSTMIX_PROCESS_FUNCTION postmix = nullptr;
    ERROR_FUNCTION error = nullptr;
};
