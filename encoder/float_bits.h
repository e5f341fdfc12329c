// SPDX-License-Identifier: Zlib
// Single-precision constants written as their IEEE 754 bit patterns, so that
// a table states exactly the value it stores.
#pragma once

#include <bit>
#include <cstdint>

constexpr float float_from_bits(std::uint32_t bits) {
    return std::bit_cast<float>(bits);
}
constexpr std::uint32_t bits_of_float(float value) {
    return std::bit_cast<std::uint32_t>(value);
}
