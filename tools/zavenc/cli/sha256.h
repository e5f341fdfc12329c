// SPDX-License-Identifier: Zlib
// SHA-256 (FIPS 180-4), for the report's file hashes and the cache's keys.
// Where the processor has the SHA extensions (x86), the blocks go through
// them; the digest is the same, and the straightforward rounds remain for
// every other processor and for the test that compares the two.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct SHA256 {
    std::uint32_t state[8];
    std::uint64_t length;      // bytes taken so far
    unsigned char pending[64]; // a block not yet complete
    std::size_t pending_bytes;
};

void sha256_start(SHA256& hash);
void sha256_add(SHA256& hash, const void* bytes, std::size_t count);
// The digest as 64 lowercase hex digits; hash is spent.
std::string sha256_hex(SHA256& hash);

// The hex digest of text.
std::string sha256_of_text(const std::string& text);

// The hex digest and size of the file at path; false with errno set when it
// cannot be read.
bool sha256_of_file(const std::string& path, std::string& hex, std::int64_t& size);

// Whether the SHA extensions' path is there, and whether it is used (a test
// turns it off to compare the two paths).
bool sha256_fast_path();
void sha256_use_fast_path(bool use);
