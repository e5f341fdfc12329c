// SPDX-License-Identifier: Zlib
#include "byte_source.h"

#include <cstring>

#include "platform.h"

namespace {

// The descriptor's number is stored in the user pointer's own value, so nothing is allocated or
// freed and the pointer must not be dereferenced.
int fd_of(const BYTE_SOURCE& source) {
    return static_cast<int>(reinterpret_cast<std::intptr_t>(source.user));
}

bool fd_read(const BYTE_SOURCE& source, std::uint64_t at, void* to, std::size_t count) {
    // A short read, such as one running past the end of the file, counts as failure.
    return read_fully_at(fd_of(source), to, count, static_cast<std::int64_t>(at)) == count;
}

bool fd_write(const BYTE_SOURCE& source, std::uint64_t at, const void* from, std::size_t count) {
    return write_fully_at(fd_of(source), from, count, static_cast<std::int64_t>(at)) == count;
}

bool memory_read(const BYTE_SOURCE& source, std::uint64_t at, void* to, std::size_t count) {
    // Subtracting after the first test avoids the wrap that at + count could suffer: with size 10
    // and at 8, a count of 3 exceeds the 2 bytes left.
    if (at > source.size || count > source.size - at)
        return false;
    std::memcpy(to, static_cast<const unsigned char*>(source.user) + at, count);
    return true;
}

} // namespace

BYTE_SOURCE descriptor_source(int fd, std::uint64_t size) {
    return BYTE_SOURCE{reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)), fd_read, fd_write,
                       size};
}

bool regular_file_source(int fd, BYTE_SOURCE& source) {
    FILE_STATUS st;
    // On failure source keeps its old contents.
    if (!fd_status(fd, st) || st.kind != FILE_REGULAR)
        return false;
    source = descriptor_source(fd, static_cast<std::uint64_t>(st.size));
    return true;
}

BYTE_SOURCE memory_source(const unsigned char* bytes, std::uint64_t size) {
    // read-only: the pointer's constness is restored by memory_read
    return BYTE_SOURCE{const_cast<unsigned char*>(bytes), memory_read, nullptr, size};
}
