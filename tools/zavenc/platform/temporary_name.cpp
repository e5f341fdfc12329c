// SPDX-License-Identifier: Zlib
#include "temporary_name.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform.h"

namespace {

// Makes and recognises the names of temporary files, and keeps the program name that they and the
// interruption message carry. The three buffers below are shared: set_program_name rewrites them
// in place and the other functions read them without a lock, so it must finish before another
// thread makes or tests a name.
char program[16] = "zavenc";
char temp_extension[24] = ".zavenc-part";
char interrupted[80] = "\nzavenc: interrupted; unfinished output removed\n";
const std::size_t SUFFIX_DIGITS = 16; // of temp_suffix

// A name no other writer picks: the process, a counter and the clock, mixed.
std::string temp_suffix() {
    static std::atomic<std::uint64_t> counter{0};
    std::uint64_t x =
        process_id() << 32 ^ counter.fetch_add(1) ^
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    // Each step is reversible modulo 2^64 (the multiplier is odd), so different values of x always
    // give different digits.
    x ^= x >> 31;
    x *= 0x9E3779B97F4A7C15ull;
    x ^= x >> 29;
    char text[SUFFIX_DIGITS + 1];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(x));
    return text;
}

// Whether name is a brief temporary name: "." and the suffix's hex digits,
// then temp_extension.
bool brief_temporary_name(const std::string& name) {
    const std::size_t extension = std::strlen(temp_extension);
    // With the default extension a brief name has 1 + 16 + 12 = 29 characters; checking the size
    // first keeps name[0] and compare inside the text.
    if (name.size() != 1 + SUFFIX_DIGITS + extension || name[0] != '.' ||
        name.compare(1 + SUFFIX_DIGITS, extension, temp_extension) != 0)
        return false;
    return std::all_of(name.begin() + 1, name.begin() + 1 + SUFFIX_DIGITS,
                       [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

} // namespace

TEMPORARY_NAMES new_temporary_names(const std::string& base) {
    const std::string suffix = temp_suffix() + temp_extension;
    return {"." + base + "." + suffix, "." + suffix};
}

bool temporary_of(const std::string& name, const std::string& base) {
    const std::string prefix = "." + base + ".";
    const std::size_t suffix = std::strlen(temp_extension);
    // The strict comparison leaves at least one character between prefix and extension, so the two
    // cannot overlap.
    const bool for_base = name.size() > prefix.size() + suffix &&
                          name.compare(0, prefix.size(), prefix) == 0 &&
                          name.compare(name.size() - suffix, suffix, temp_extension) == 0;
    return for_base || brief_temporary_name(name);
}

void set_program_name(const char* name) {
    std::snprintf(program, sizeof program, "%s", name);
    // Built from program, not name, so a name cut to 15 characters is cut alike in all three.
    std::snprintf(temp_extension, sizeof temp_extension, ".%s-part", program);
    std::snprintf(interrupted, sizeof interrupted, "\n%s: interrupted; unfinished output removed\n",
                  program);
}

const char* program_name() {
    return program;
}

const char* interruption_message() {
    return interrupted;
}
