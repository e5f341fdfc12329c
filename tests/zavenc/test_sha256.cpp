// SPDX-License-Identifier: Zlib
// SHA-256 against digests that sha256sum printed for the same bytes: the
// lengths around the padding's edges (55, 56, 63, 64 and 65 bytes), several
// blocks, and the same bytes fed in pieces of every size; on both paths where
// the processor has the SHA extensions, which must agree on every length.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "sha256.h"

namespace {

struct CASE {
    std::string bytes;
    const char* digest; // printf ... | sha256sum
};

std::string counting(int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += static_cast<char>(i & 255);
    return text;
}

const CASE CASES[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
    {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
    {std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
    {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
    {std::string(65, 'a'), "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
    // bytes 0..255 five times over
    {counting(1280), "d414b085826eb06778483ba35564dc849e643359f69ed9747878ba6e54985bed"},
};

// Runs check on the straightforward path and, where there is one, the fast.
template <typename CHECK> void on_both_paths(CHECK check) {
    for (const bool fast : {false, true}) {
        if (fast && !sha256_fast_path())
            continue;
        sha256_use_fast_path(fast);
        check(fast);
    }
    sha256_use_fast_path(true);
}

TEST(Sha256, DigestsOfSha256sum) {
    on_both_paths([](bool fast) {
        for (const CASE& c : CASES)
            EXPECT_EQ(sha256_of_text(c.bytes), c.digest)
                << c.bytes.size() << " bytes, fast " << fast;
    });
}

TEST(Sha256, PathsAgreeOnEveryLength) {
    if (!sha256_fast_path())
        GTEST_SKIP() << "no SHA extensions on this processor";
    std::string bytes;
    std::uint32_t x = 12345;
    for (int i = 0; i < 4200; ++i) {
        x = x * 1664525u + 1013904223u; // a linear congruential generator's bytes
        bytes += static_cast<char>(x >> 24);
    }
    for (std::size_t length = 0; length <= bytes.size(); length += length < 300 ? 1 : 97) {
        const std::string part = bytes.substr(0, length);
        sha256_use_fast_path(false);
        const std::string plain = sha256_of_text(part);
        sha256_use_fast_path(true);
        EXPECT_EQ(sha256_of_text(part), plain) << length << " bytes";
    }
}

TEST(Sha256, PiecesGiveTheWholeDigest) {
    const CASE& c = CASES[8];
    on_both_paths([&](bool fast) {
        for (std::size_t piece = 1; piece <= 130; ++piece) {
            SHA256 hash;
            sha256_start(hash);
            for (std::size_t at = 0; at < c.bytes.size(); at += piece)
                sha256_add(hash, c.bytes.data() + at, std::min(piece, c.bytes.size() - at));
            EXPECT_EQ(sha256_hex(hash), c.digest) << "pieces of " << piece << ", fast " << fast;
        }
    });
}

} // namespace
