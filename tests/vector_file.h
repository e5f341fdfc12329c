// SPDX-License-Identifier: Zlib
// The checked-in vectors as the plug-in hosts' tests read them: files of
// vectors/ of an exact length.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Frames of the vector pair (vectors/mix_input.raw, vectors/mix_output.raw).
inline constexpr std::int64_t VECTOR_FRAMES = 96000;

// A file of vectors/ holding exactly count samples of T; empty if it does not.
template <typename T> std::vector<T> read_vector_file(const char* name, std::int64_t count) {
    std::vector<T> data(count + 1); // one more, to see that the file ends there
    std::FILE* file = std::fopen((std::string(ZAV_VECTOR_DIR "/") + name).c_str(), "rb");
    if (file == nullptr)
        return {};
    const std::size_t got = std::fread(data.data(), sizeof data[0], data.size(), file);
    std::fclose(file);
    if (got != static_cast<std::size_t>(count))
        return {};
    data.pop_back();
    return data;
}
