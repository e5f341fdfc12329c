// SPDX-License-Identifier: Zlib
// What the plug-in's tests share: the checked-in vector input and the
// plug-in's shared object (a DLL on Windows) as a host loads it.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif
#include <gtest/gtest.h>
#include <lv2/core/lv2.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "stream_encoder.h"
#include "vector_file.h"

// A fixture whose shared state Derived::prepare() builds once per process. A
// failure there fails the test that met it (gtest would only skip the tests
// of a failed SetUpTestSuite, and ctest count them as passed).
template <typename Derived> class PreparedOnce : public testing::Test {
  protected:
    void SetUp() override {
        if (!ready) {
            Derived::prepare();
            ready = !HasFailure();
        }
        ASSERT_TRUE(ready);
    }

  private:
    static inline bool ready = false;
};

// The bundle under test: the built one, or the one ZAV_TEST_LV2_BUNDLE names
// (the Windows zip's test runs the plug-in tests against the bundle it
// unpacked).
inline std::string lv2_bundle_path() {
    const char* chosen = std::getenv("ZAV_TEST_LV2_BUNDLE");
    return chosen != nullptr && *chosen != '\0' ? chosen : ZAV_LV2_BUNDLE;
}

// The plug-in's binary in a bundle, opened as a host opens it; null when it
// cannot be, with the loader's reason in error.
inline void* open_plugin(const std::string& bundle, std::string& error) {
#ifdef _WIN32
    const std::string path = bundle + "\\" ZAV_LV2_BINARY;
    void* library = reinterpret_cast<void*>(LoadLibraryA(path.c_str()));
    if (library == nullptr)
        error = path + ": LoadLibrary error " + std::to_string(GetLastError());
#else
    const std::string path = bundle + "/" ZAV_LV2_BINARY;
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        error = dlerror();
#endif
    return library;
}

// The plug-in's lv2_descriptor entry, or null.
inline LV2_Descriptor_Function plugin_entry(void* library) {
#ifdef _WIN32
    return reinterpret_cast<LV2_Descriptor_Function>(
        reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), "lv2_descriptor")));
#else
    return reinterpret_cast<LV2_Descriptor_Function>(dlsym(library, "lv2_descriptor"));
#endif
}

inline void close_plugin(void* library) {
#ifdef _WIN32
    FreeLibrary(static_cast<HMODULE>(library));
#else
    dlclose(library);
#endif
}

// vectors/mix_input.raw: VECTOR_FRAMES interleaved frames, STREAM_CHANNEL
// order, 2^26 full scale.
inline std::vector<std::int32_t> read_vector_input() {
    return read_vector_file<std::int32_t>("mix_input.raw", VECTOR_FRAMES * STREAM_CHANNELS);
}

// Index of the first element where the two differ, or their common size.
template <typename T>
std::size_t first_difference(const std::vector<T>& a, const std::vector<T>& b) {
    std::size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i])
        ++i;
    return i;
}

// The module's 16-bit output for a stream of mix-buffer samples.
inline std::vector<std::int16_t> module_output(const std::vector<std::int32_t>& frames) {
    ENCODER_INSTANCE e;
    init_instance(e);
    const std::int64_t count = static_cast<std::int64_t>(frames.size()) / STREAM_CHANNELS;
    std::vector<std::int16_t> out(2 * count);
    encode_stream(e.context, frames.data(), count, out.data());
    return out;
}
