// SPDX-License-Identifier: Zlib
// Reading a raw little-endian file of samples, as the vector pair is stored.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// Every whole value of type T in the file, in order; empty when it cannot be
// opened.
template <typename T> std::vector<T> read_raw(const std::string& path) {
    std::vector<T> data;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return data;
    T value;
    while (std::fread(&value, sizeof value, 1, file) == 1)
        data.push_back(value);
    std::fclose(file);
    return data;
}
