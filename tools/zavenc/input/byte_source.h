// SPDX-License-Identifier: Zlib
// Random access to a file's bytes, wherever they are: a descriptor (read with
// pread and written with pwrite, its offset never moved), bytes in memory, or
// a record of the caller's behind the same two calls (a file in memory that
// grows as it is written). The chunk reader walks one; the markers step reads
// and patches one.
#pragma once

#include <cstddef>
#include <cstdint>

struct BYTE_SOURCE {
    void* user; // the descriptor, the bytes, or the caller's record
    // count bytes at offset at; false unless all of them moved
    bool (*read)(const BYTE_SOURCE& source, std::uint64_t at, void* to, std::size_t count);
    bool (*write)(const BYTE_SOURCE& source, std::uint64_t at, const void* from,
                  std::size_t count); // nullptr: read-only
    std::uint64_t size;               // the file's length in bytes
};

// A source on the descriptor fd (not owned) of a file of size bytes.
BYTE_SOURCE descriptor_source(int fd, std::uint64_t size);

// A source on fd, its size from fstat; false when fd is not a regular file.
bool regular_file_source(int fd, BYTE_SOURCE& source);

// A read-only source on size bytes in memory, which it does not copy.
BYTE_SOURCE memory_source(const unsigned char* bytes, std::uint64_t size);

inline bool read_bytes(const BYTE_SOURCE& source, std::uint64_t at, void* to, std::size_t count) {
    return source.read(source, at, to, count);
}

inline bool write_bytes(const BYTE_SOURCE& source, std::uint64_t at, const void* from,
                        std::size_t count) {
    return source.write != nullptr && source.write(source, at, from, count);
}
