// SPDX-License-Identifier: Zlib
#include "sha256.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform.h"

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#include <immintrin.h>
// Defined only where the compiler offers the cpuid helpers, the intrinsics and the target
// attribute used below; elsewhere only the plain rounds are built.
#define SHA256_X86 1
#endif

namespace {

// The standard's round constants, one a round. compress_x86 loads them four at a time from ROUND +
// 4 * g, so they must stay contiguous and in order.
const std::uint32_t ROUND[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// Rotates right. n must be 1 to 31, since a shift by 32 is undefined; the callers pass 2 to 25.
std::uint32_t rotate(std::uint32_t x, int n) {
    return (x >> n) | (x << (32 - n));
}

void compress(std::uint32_t state[8], const unsigned char* block) {
    std::uint32_t w[64];
    // Words are big-endian whatever the processor: bytes 61 62 63 80 give 0x61626380. The casts
    // come before the shifts, so that a high byte does not overflow a signed int.
    for (int i = 0; i < 16; ++i)
        w[i] = static_cast<std::uint32_t>(block[4 * i]) << 24 |
               static_cast<std::uint32_t>(block[4 * i + 1]) << 16 |
               static_cast<std::uint32_t>(block[4 * i + 2]) << 8 | block[4 * i + 3];
    for (int i = 16; i < 64; ++i) {
        const std::uint32_t s0 = rotate(w[i - 15], 7) ^ rotate(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const std::uint32_t s1 = rotate(w[i - 2], 17) ^ rotate(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; ++i) {
        const std::uint32_t t1 = h + (rotate(e, 6) ^ rotate(e, 11) ^ rotate(e, 25)) +
                                 ((e & f) ^ (~e & g)) + ROUND[i] + w[i];
        const std::uint32_t t2 =
            (rotate(a, 2) ^ rotate(a, 13) ^ rotate(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        // Moved from h upwards, so that each variable takes its neighbour's value from before this
        // round; t1 and t2 were computed first for the same reason.
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

#ifdef SHA256_X86
// The same compression through the SHA extensions: the state held as ABEF
// and CDGH, four rounds' message words a register, two rounds an instruction.
__attribute__((target("sha,sse4.1,ssse3"))) void
compress_x86(std::uint32_t state[8], const unsigned char* block, std::size_t blocks) {
    // Reverses the bytes inside each 32-bit word and leaves the words in place, the big-endian
    // load that compress does by shifts.
    const __m128i order = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    __m128i cdab =
        _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0xB1);
    __m128i efgh =
        _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4)), 0x1B);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
    for (; blocks > 0; --blocks, block += 64) {
        const __m128i abef_before = abef;
        const __m128i cdgh_before = cdgh;
        __m128i w[4];
        // g counts groups of four rounds, and w is a ring: w[g % 4] holds words 4g to 4g + 3,
        // later groups overwriting the oldest register.
        for (int g = 0; g < 16; ++g) {
            if (g < 4)
                w[g] = _mm_shuffle_epi8(
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * g)), order);
            __m128i words = _mm_add_epi32(
                w[g % 4], _mm_loadu_si128(reinterpret_cast<const __m128i*>(ROUND + 4 * g)));
            // The instruction returns the new ABEF, while the old ABEF becomes CDGH. So the result
            // goes into cdgh, and the second call swaps the roles back, leaving both names right
            // after four rounds.
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, words);
            if (g >= 3 && g <= 14) {
                __m128i& next = w[(g + 1) % 4];
                // Finishes the next group's words. At g = 3 the register holds words 0 to 3,
                // already through msg1 at g = 1; adding words 9 to 12 and then msg2 with 12 to 15
                // gives words 16 to 19.
                next = _mm_add_epi32(next, _mm_alignr_epi8(w[g % 4], w[(g + 3) % 4], 4));
                next = _mm_sha256msg2_epu32(next, w[g % 4]);
            }
            // Brings the upper two words down, since the instruction reads only the lower two.
            words = _mm_shuffle_epi32(words, 0x0E);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, words);
            // Comes after the step above, which still needs the previous group's words unchanged.
            if (g >= 1 && g <= 12)
                w[(g + 3) % 4] = _mm_sha256msg1_epu32(w[(g + 3) % 4], w[g % 4]);
        }
        abef = _mm_add_epi32(abef, abef_before);
        cdgh = _mm_add_epi32(cdgh, cdgh_before);
    }
    // Undoes the packing done before the loop, so that state is again a to h in memory order, as
    // compress expects it.
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

bool has_sha_extensions() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0)
        return false;
    // Read out before the second query, which overwrites the same four variables.
    const bool ssse3 = (c & (1u << 9)) != 0, sse41 = (c & (1u << 19)) != 0;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0)
        return false;
    return ssse3 && sse41 && (b & (1u << 29)) != 0;
}

const bool FAST_PATH = has_sha_extensions();
#else
const bool FAST_PATH = false;
#endif
// Defined after FAST_PATH, which must be initialized first. It is a plain bool read without a
// lock, so change it only while no other thread is hashing.
bool use_fast_path = FAST_PATH;

// Compresses the whole blocks at block.
void compress_blocks(std::uint32_t state[8], const unsigned char* block, std::size_t blocks) {
#ifdef SHA256_X86
    if (use_fast_path) {
        compress_x86(state, block, blocks);
        return;
    }
#endif
    for (; blocks > 0; --blocks, block += 64)
        compress(state, block);
}

} // namespace

bool sha256_fast_path() {
    return FAST_PATH;
}

void sha256_use_fast_path(bool use) {
    // A request for the fast path is ignored where the processor lacks it, since its instructions
    // would fault there.
    use_fast_path = use && FAST_PATH;
}

void sha256_start(SHA256& hash) {
    const std::uint32_t initial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                      0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::memcpy(hash.state, initial, sizeof initial);
    hash.length = 0;
    hash.pending_bytes = 0;
}

// Between calls pending_bytes stays below 64. With 10 bytes pending, adding 200 takes 54 to fill
// the block, compresses two more blocks straight from the input and keeps 18.
void sha256_add(SHA256& hash, const void* bytes, std::size_t count) {
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    hash.length += count;
    if (hash.pending_bytes > 0) {
        const std::size_t part = std::min(count, 64 - hash.pending_bytes);
        std::memcpy(hash.pending + hash.pending_bytes, p, part);
        hash.pending_bytes += part;
        p += part;
        count -= part;
        if (hash.pending_bytes < 64)
            return;
        compress_blocks(hash.state, hash.pending, 1);
        hash.pending_bytes = 0;
    }
    compress_blocks(hash.state, p, count / 64);
    p += count / 64 * 64;
    count %= 64;
    std::memcpy(hash.pending, p, count);
    hash.pending_bytes = count;
}

std::string sha256_hex(SHA256& hash) {
    // Taken before the padding is added, because sha256_add counts those bytes in length too.
    const std::uint64_t bits = hash.length * 8;
    // The 0x80 marker and zeros, then the length. 55 pending bytes need a pad of 1, but 56 leave
    // no room for the length and need 64, which with its 8 bytes fills all 72.
    unsigned char tail[72] = {0x80};
    // pad to 56 bytes past a block's start, then the length in bits
    const std::size_t pad = (hash.pending_bytes < 56 ? 56 : 120) - hash.pending_bytes;
    for (int i = 0; i < 8; ++i)
        tail[pad + i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
    // This completes the last block, so nothing stays pending and state holds the digest.
    sha256_add(hash, tail, pad + 8);
    static const char DIGITS[] = "0123456789abcdef";
    std::string hex;
    for (std::uint32_t word : hash.state)
        for (int shift = 28; shift >= 0; shift -= 4)
            hex += DIGITS[(word >> shift) & 15];
    return hex;
}

std::string sha256_of_text(const std::string& text) {
    SHA256 hash;
    sha256_start(hash);
    sha256_add(hash, text.data(), text.size());
    return sha256_hex(hash);
}

// hex is set only on success, while size may hold a partial count after a failed read, so use
// neither when this returns false.
bool sha256_of_file(const std::string& path, std::string& hex, std::int64_t& size) {
    const int fd = open_to_read(path);
    if (fd < 0)
        return false;
    SHA256 hash;
    sha256_start(hash);
    // 65536 bytes are 1024 whole blocks, so full reads are hashed in place; after a short read,
    // sha256_add carries the remainder over.
    std::vector<unsigned char> buffer(1 << 16);
    size = 0;
    for (;;) {
        const std::int64_t n = read_fd(fd, buffer.data(), buffer.size());
        if (n < 0) {
            close_fd(fd);
            return false;
        }
        if (n == 0)
            break;
        sha256_add(hash, buffer.data(), static_cast<std::size_t>(n));
        size += n;
    }
    close_fd(fd);
    hex = sha256_hex(hash);
    return true;
}
