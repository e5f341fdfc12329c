// SPDX-License-Identifier: Zlib
// What the plug-in's tests share: the checked-in vector input and the
// plug-in's shared object as a host loads it.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <lv2/core/lv2.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "stream_encoder.h"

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

inline constexpr std::int64_t VECTOR_FRAMES = 96000;

// vectors/mix_input.raw: VECTOR_FRAMES interleaved frames, STREAM_CHANNEL
// order, 2^26 full scale.
inline std::vector<std::int32_t> read_vector_input() {
    std::vector<std::int32_t> data(VECTOR_FRAMES * STREAM_CHANNELS);
    std::FILE* file = std::fopen(ZAV_VECTOR_DIR "/mix_input.raw", "rb");
    if (file == nullptr)
        return {};
    const std::size_t got = std::fread(data.data(), sizeof data[0], data.size(), file);
    std::fclose(file);
    if (got != data.size())
        return {};
    return data;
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
