// SPDX-License-Identifier: Zlib
// The bounded chunk reader on containers laid out by hand in each test: the
// chunks, offsets and sizes that the layout puts there, every size bounded by
// its parent and the file, the streaming writers' marks, and on random damage
// to those files a walk that ends and never reaches outside the file.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "chunk_reader.h"

namespace {

using BYTES = std::vector<unsigned char>;

void put(BYTES& b, const std::string& text) {
    b.insert(b.end(), text.begin(), text.end());
}

void le(BYTES& b, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

void be(BYTES& b, std::uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i)
        b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

void fill(BYTES& b, std::size_t n, unsigned char value = 0x55) {
    b.insert(b.end(), n, value);
}

struct SEEN {
    std::string id;
    std::int64_t data_offset;
    std::int64_t size;
    bool truncated;
};

std::vector<SEEN> walk_all(CHUNK_WALK walk) {
    std::vector<SEEN> seen;
    CHUNK chunk;
    while (next_chunk(walk, chunk))
        seen.push_back({std::string(chunk.id, 4), chunk.data_offset, chunk.size, chunk.truncated});
    return seen;
}

std::vector<SEEN> top(const BYTES& b, CHUNK_FILE& file) {
    EXPECT_TRUE(open_chunk_memory(b.data(), static_cast<std::int64_t>(b.size()), file));
    return walk_all(top_chunks(file));
}

// RIFF WAVE: fmt (16), LIST (odd, padded), data (8).
BYTES riff_file(std::uint32_t riff_size_override = 0) {
    BYTES b;
    put(b, "RIFF");
    le(b, 0, 4);
    put(b, "WAVEfmt ");
    le(b, 16, 4);
    fill(b, 16);
    put(b, "LIST");
    le(b, 5, 4);
    fill(b, 5);
    b.push_back(0); // padding
    put(b, "data");
    le(b, 8, 4);
    fill(b, 8);
    const std::uint32_t riff =
        riff_size_override != 0 ? riff_size_override : static_cast<std::uint32_t>(b.size() - 8);
    std::memcpy(b.data() + 4, &riff, 4);
    return b;
}

TEST(ChunkReader, RiffChunksAtTheirOffsetsWithEvenPadding) {
    const BYTES b = riff_file();
    CHUNK_FILE file;
    const std::vector<SEEN> seen = top(b, file);
    EXPECT_EQ(file.kind, CONTAINER_RIFF);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].id, "fmt ");
    EXPECT_EQ(seen[0].data_offset, 20);
    EXPECT_EQ(seen[1].id, "LIST");
    EXPECT_EQ(seen[1].size, 5);
    EXPECT_EQ(seen[2].id, "data");
    EXPECT_EQ(seen[2].data_offset, 20 + 16 + 8 + 6 + 8);
    EXPECT_EQ(seen[2].size, 8);
    EXPECT_FALSE(seen[2].truncated);
}

TEST(ChunkReader, SizesAreBoundedByTheContainerAndTheFile) {
    // a data size past the file: bounded, flagged, and the walk ends
    BYTES b = riff_file();
    const std::uint32_t huge = 1000000;
    std::memcpy(b.data() + b.size() - 12, &huge, 4);
    CHUNK_FILE file;
    std::vector<SEEN> seen = top(b, file);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_TRUE(seen[2].truncated);
    EXPECT_EQ(seen[2].size, 8);
    // a RIFF size that ends inside fmt: fmt is cut there, nothing follows
    seen = top(riff_file(4 + 8 + 10), file);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].truncated);
    EXPECT_EQ(seen[0].size, 10);
    // the streaming writers' -1 runs to the end of the file
    seen = top(riff_file(0xFFFFFFFFu), file);
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_FALSE(file.body_truncated);
}

TEST(ChunkReader, ReadsStayInsideTheChunk) {
    const BYTES b = riff_file();
    CHUNK_FILE file;
    ASSERT_TRUE(open_chunk_memory(b.data(), static_cast<std::int64_t>(b.size()), file));
    CHUNK list;
    ASSERT_TRUE(find_chunk(file, "LIST", list));
    unsigned char out[16];
    EXPECT_EQ(read_chunk(file, list, 0, out, sizeof out), 5);
    EXPECT_EQ(read_chunk(file, list, 3, out, sizeof out), 2);
    EXPECT_EQ(read_chunk(file, list, 5, out, sizeof out), 0);
    EXPECT_EQ(read_chunk(file, list, -1, out, sizeof out), 0);
    EXPECT_FALSE(read_file_bytes(file, static_cast<std::int64_t>(b.size()) - 2, out, 4));
}

TEST(ChunkReader, SubChunksOfAList) {
    BYTES b;
    put(b, "RIFF");
    le(b, 4 + 8 + 4 + 8 + 2 + 8 + 3 + 1, 4);
    put(b, "WAVELIST");
    le(b, 4 + 8 + 2 + 8 + 3, 4);
    put(b, "INFOINAM");
    le(b, 2, 4);
    put(b, "ab");
    put(b, "ICMT");
    le(b, 3, 4);
    put(b, "xyz");
    b.push_back(0);
    CHUNK_FILE file;
    ASSERT_TRUE(open_chunk_memory(b.data(), static_cast<std::int64_t>(b.size()), file));
    CHUNK list;
    ASSERT_TRUE(find_chunk(file, "LIST", list));
    const std::vector<SEEN> seen = walk_all(sub_chunks(file, list, 4));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].id, "INAM");
    EXPECT_EQ(seen[1].id, "ICMT");
    EXPECT_EQ(seen[1].size, 3); // its padding lies past the list: the walk just ends
    EXPECT_TRUE(walk_all(sub_chunks(file, list, 1000)).empty());
}

TEST(ChunkReader, Rf64TakesItsSizesFromDs64) {
    BYTES b;
    put(b, "RF64");
    le(b, 0xFFFFFFFFu, 4);
    put(b, "WAVEds64");
    le(b, 28 + 12, 4);
    const std::size_t riff_at = b.size();
    le(b, 0, 8);    // riff size, set below
    le(b, 10, 8);   // data size
    le(b, 5, 8);    // sample count
    le(b, 1000, 4); // table entries: more than the chunk holds
    put(b, "bext");
    le(b, 6, 8);
    put(b, "bext");
    le(b, 0xFFFFFFFFu, 4);
    fill(b, 6);
    put(b, "data");
    le(b, 0xFFFFFFFFu, 4);
    fill(b, 10);
    const std::uint64_t riff = b.size() - 8;
    std::memcpy(b.data() + riff_at, &riff, 8);
    CHUNK_FILE file;
    const std::vector<SEEN> seen = top(b, file);
    EXPECT_EQ(file.kind, CONTAINER_RF64);
    EXPECT_EQ(file.ds64_count, 1u);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1].id, "bext");
    EXPECT_EQ(seen[1].size, 6);
    EXPECT_EQ(seen[2].id, "data");
    EXPECT_EQ(seen[2].size, 10);
    EXPECT_FALSE(seen[2].truncated);
}

const unsigned char W64_TAIL[12] = {0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1,
                                    0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};

void w64_guid(BYTES& b, const char* code) {
    put(b, std::string(code, 4));
    b.insert(b.end(), W64_TAIL, W64_TAIL + 12);
}

BYTES w64_file(std::uint64_t data_total) {
    BYTES b;
    const unsigned char riff[16] = {0x72, 0x69, 0x66, 0x66, 0x2E, 0x91, 0xCF, 0x11,
                                    0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
    b.insert(b.end(), riff, riff + 16);
    le(b, 0, 8);
    w64_guid(b, "wave");
    w64_guid(b, "fmt ");
    le(b, 24 + 18, 8);
    fill(b, 18);
    fill(b, 6, 0); // to eight bytes
    w64_guid(b, "data");
    le(b, data_total, 8);
    fill(b, 16);
    const std::uint64_t size = b.size();
    std::memcpy(b.data() + 16, &size, 8);
    return b;
}

TEST(ChunkReader, W64GuidsSizesWithTheirHeaderAndEightBytePadding) {
    CHUNK_FILE file;
    std::vector<SEEN> seen = top(w64_file(24 + 16), file);
    EXPECT_EQ(file.kind, CONTAINER_W64);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].id, "fmt ");
    EXPECT_EQ(seen[0].size, 18);
    EXPECT_EQ(seen[1].id, "data");
    EXPECT_EQ(seen[1].data_offset, 40 + 24 + 24 + 24);
    EXPECT_EQ(seen[1].size, 16);
    // a size below the header's own 24 bytes: malformed, and the walk ends
    seen = top(w64_file(7), file);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[1].truncated);
    EXPECT_EQ(seen[1].size, 0);
    // ffmpeg's INT64_MAX into a pipe: bounded by the file
    seen = top(w64_file(0x7FFFFFFFFFFFFFFFull), file);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[1].truncated);
    EXPECT_EQ(seen[1].size, 16);
}

TEST(ChunkReader, AiffAndCafBigEndianSizes) {
    BYTES a;
    put(a, "FORM");
    be(a, 4 + 8 + 3 + 1 + 8 + 4, 4);
    put(a, "AIFCCHAN");
    be(a, 3, 4);
    fill(a, 3);
    a.push_back(0);
    put(a, "SSND");
    be(a, 4, 4);
    fill(a, 4);
    fill(a, 9); // bytes after the FORM: not part of it
    CHUNK_FILE file;
    std::vector<SEEN> seen = top(a, file);
    EXPECT_EQ(file.kind, CONTAINER_AIFC);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].id, "SSND");
    EXPECT_EQ(seen[1].size, 4);

    BYTES c;
    put(c, "caff");
    be(c, 1, 2);
    be(c, 0, 2);
    put(c, "desc");
    be(c, 32, 8);
    fill(c, 32);
    put(c, "data");
    be(c, ~0ull, 8); // -1: to the end of the file
    fill(c, 21);
    seen = top(c, file);
    EXPECT_EQ(file.kind, CONTAINER_CAF);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].size, 21);
    EXPECT_FALSE(seen[1].truncated);
}

TEST(ChunkReader, DescriptorAndMemoryReadTheSame) {
    const BYTES b = riff_file();
    const int fd = memfd_create("chunks", 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, b.data(), b.size()), static_cast<ssize_t>(b.size()));
    CHUNK_FILE from_fd, from_memory;
    ASSERT_TRUE(open_chunk_file(fd, static_cast<std::int64_t>(b.size()), from_fd));
    const std::vector<SEEN> a = walk_all(top_chunks(from_fd));
    const std::vector<SEEN> m = top(b, from_memory);
    ASSERT_EQ(a.size(), m.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        EXPECT_TRUE(a[i].id == m[i].id && a[i].data_offset == m[i].data_offset &&
                    a[i].size == m[i].size);
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), static_cast<off_t>(b.size())); // pread: not moved
    close(fd);
}

TEST(ChunkReader, DamagedFilesGiveWalksThatEndInsideTheFile) {
    std::mt19937 random(18);
    const BYTES bases[] = {riff_file(), w64_file(24 + 16)};
    for (const BYTES& base : bases)
        for (int round = 0; round < 3000; ++round) {
            BYTES b = base;
            const int damage = 1 + static_cast<int>(random() % 6);
            for (int k = 0; k < damage; ++k)
                b[random() % b.size()] = static_cast<unsigned char>(random());
            b.resize(b.size() - random() % b.size() / 2);
            CHUNK_FILE file;
            if (!open_chunk_memory(b.data(), static_cast<std::int64_t>(b.size()), file))
                continue;
            CHUNK_WALK walk = top_chunks(file);
            CHUNK chunk;
            std::size_t steps = 0;
            while (next_chunk(walk, chunk)) {
                ASSERT_LT(++steps, b.size());
                ASSERT_GE(chunk.size, 0);
                ASSERT_LE(chunk.data_offset + chunk.size, static_cast<std::int64_t>(b.size()));
            }
        }
}

} // namespace
