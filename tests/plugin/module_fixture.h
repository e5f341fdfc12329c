// A fixture that loads the built module afresh for every test, so that its
// provider state starts zeroed, registers it with the stand-in host and hands
// out its registered entries. Unloading checks that no host block is left.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "zav32.h"

inline constexpr HOST_PROVIDER TEST_PROVIDER = 0x1234ABCD;

class ModuleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        zav_host_reset();
        live_blocks_before = zav_host_live_blocks();
        module = LoadLibraryA(ZAV_MODULE_PATH);
        ASSERT_NE(module, nullptr) << "cannot load " << ZAV_MODULE_PATH;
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
