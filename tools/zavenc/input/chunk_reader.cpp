// SPDX-License-Identifier: Zlib
#include "chunk_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

int header_size(CONTAINER_KIND kind) {
    switch (kind) {
    case CONTAINER_W64:
        return 24; // GUID, 64-bit size
    case CONTAINER_CAF:
        return 12; // code, 64-bit size
    default:
        return 8; // code, 32-bit size
    }
}

// Payloads are padded to this many bytes.
std::int64_t alignment(CONTAINER_KIND kind) {
    switch (kind) {
    case CONTAINER_W64:
        return 8;
    case CONTAINER_CAF:
        return 1;
    default:
        return 2;
    }
}

// The RF64 ds64 table's size of the chunk with code id, or false.
bool ds64_size(const CHUNK_FILE& file, const char* id, std::uint64_t& size) {
    for (std::uint32_t i = 0; i < file.ds64_count; ++i) {
        unsigned char entry[12];
        if (!read_file_bytes(file, file.ds64_table + 12 * static_cast<std::int64_t>(i), entry, 12))
            return false;
        if (std::memcmp(entry, id, 4) == 0) {
            size = chunk_le64(entry + 4);
            return true;
        }
    }
    return false;
}

// The end of a container that declares end, within the file.
std::int64_t bounded_end(CHUNK_FILE& file, std::uint64_t end) {
    if (end > static_cast<std::uint64_t>(file.size)) {
        file.body_truncated = true;
        return file.size;
    }
    return static_cast<std::int64_t>(end);
}

bool open_chunks(CHUNK_FILE& file) {
    unsigned char head[40] = {};
    const std::int64_t have = std::min<std::int64_t>(file.size, sizeof head);
    if (have < 12 || !read_file_bytes(file, 0, head, have))
        return false;
    file.kind = container_of_prefix(head, static_cast<std::size_t>(have));
    file.body_truncated = false;
    file.ds64_riff_size = file.ds64_data_size = 0;
    file.ds64_table = 0;
    file.ds64_count = 0;
    switch (file.kind) {
    case CONTAINER_RIFF:
    case CONTAINER_RIFX: {
        // 0 and -1 are the marks of writers that could not go back (a pipe)
        const std::uint32_t riff =
            file.kind == CONTAINER_RIFX ? chunk_be32(head + 4) : chunk_le32(head + 4);
        file.body_start = 12;
        file.body_end =
            riff == 0 || riff == 0xFFFFFFFFu ? file.size : bounded_end(file, 8ull + riff);
        return true;
    }
    case CONTAINER_RF64: {
        file.body_start = 12;
        file.body_end = file.size;
        CHUNK ds64;
        CHUNK_WALK walk = top_chunks(file);
        // the three sizes and the table's length are read whatever size the
        // chunk declares, as libsndfile reads them
        unsigned char sizes[28];
        if (next_chunk(walk, ds64) && chunk_is(ds64, "ds64") &&
            read_file_bytes(file, ds64.data_offset, sizes, 28)) {
            file.ds64_riff_size = chunk_le64(sizes);
            file.ds64_data_size = chunk_le64(sizes + 8);
            file.ds64_table = ds64.data_offset + 28;
            file.ds64_count = static_cast<std::uint32_t>(std::min<std::uint64_t>(
                chunk_le32(sizes + 24), ds64.size < 28 ? 0 : (ds64.size - 28) / 12));
            if (file.ds64_riff_size != 0 && file.ds64_riff_size != ~0ull)
                file.body_end =
                    bounded_end(file, 8 + std::min<std::uint64_t>(file.ds64_riff_size, ~0ull - 8));
        }
        return true;
    }
    case CONTAINER_W64: {
        if (have < 40 || std::memcmp(head + 24, W64_WAVE_GUID, 16) != 0)
            return false;
        file.body_start = 40;
        file.body_end = bounded_end(file, chunk_le64(head + 16)); // counts the whole file
        return true;
    }
    case CONTAINER_AIFF:
    case CONTAINER_AIFC:
        file.body_start = 12;
        file.body_end = bounded_end(file, 8ull + chunk_be32(head + 4));
        return true;
    case CONTAINER_CAF:
        file.body_start = 8;
        file.body_end = file.size;
        return true;
    default:
        return false;
    }
}

} // namespace

std::uint16_t chunk_le16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
std::uint32_t chunk_le32(const unsigned char* p) {
    return chunk_le16(p) | static_cast<std::uint32_t>(chunk_le16(p + 2)) << 16;
}
std::uint64_t chunk_le64(const unsigned char* p) {
    return chunk_le32(p) | static_cast<std::uint64_t>(chunk_le32(p + 4)) << 32;
}
std::uint16_t chunk_be16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}
std::uint32_t chunk_be32(const unsigned char* p) {
    return static_cast<std::uint32_t>(chunk_be16(p)) << 16 | chunk_be16(p + 2);
}
std::uint64_t chunk_be64(const unsigned char* p) {
    return static_cast<std::uint64_t>(chunk_be32(p)) << 32 | chunk_be32(p + 4);
}

CONTAINER_KIND container_of_prefix(const unsigned char* b, std::size_t length) {
    if (length >= 16 && std::memcmp(b, W64_RIFF_GUID, 16) == 0)
        return CONTAINER_W64;
    if (length < 12)
        return CONTAINER_UNKNOWN;
    if (std::memcmp(b, "RIFF", 4) == 0 && std::memcmp(b + 8, "WAVE", 4) == 0)
        return CONTAINER_RIFF;
    if (std::memcmp(b, "RIFX", 4) == 0 && std::memcmp(b + 8, "WAVE", 4) == 0)
        return CONTAINER_RIFX;
    if ((std::memcmp(b, "RF64", 4) == 0 || std::memcmp(b, "BW64", 4) == 0) &&
        std::memcmp(b + 8, "WAVE", 4) == 0)
        return CONTAINER_RF64;
    if (std::memcmp(b, "FORM", 4) == 0 && std::memcmp(b + 8, "AIFF", 4) == 0)
        return CONTAINER_AIFF;
    if (std::memcmp(b, "FORM", 4) == 0 && std::memcmp(b + 8, "AIFC", 4) == 0)
        return CONTAINER_AIFC;
    if (std::memcmp(b, "caff", 4) == 0)
        return CONTAINER_CAF;
    return CONTAINER_UNKNOWN;
}

bool open_chunk_file(int fd, std::int64_t size, CHUNK_FILE& file) {
    return open_chunk_source(
        descriptor_source(fd, static_cast<std::uint64_t>(std::max<std::int64_t>(size, 0))), file);
}

bool open_chunk_memory(const unsigned char* bytes, std::int64_t size, CHUNK_FILE& file) {
    const std::int64_t length = bytes == nullptr ? 0 : std::max<std::int64_t>(size, 0);
    return open_chunk_source(memory_source(bytes, static_cast<std::uint64_t>(length)), file);
}

bool open_chunk_source(const BYTE_SOURCE& source, CHUNK_FILE& file) {
    file = CHUNK_FILE{};
    file.source = source;
    file.size = static_cast<std::int64_t>(std::min<std::uint64_t>(source.size, INT64_MAX));
    return open_chunks(file);
}

bool read_file_bytes(const CHUNK_FILE& file, std::int64_t offset, void* buffer,
                     std::int64_t length) {
    if (offset < 0 || length < 0 || offset > file.size || length > file.size - offset)
        return false;
    return read_bytes(file.source, static_cast<std::uint64_t>(offset), buffer,
                      static_cast<std::size_t>(length));
}

CHUNK_WALK top_chunks(const CHUNK_FILE& file) {
    return {&file, file.body_start, file.body_end, file.body_start > file.body_end};
}

CHUNK_WALK sub_chunks(const CHUNK_FILE& file, const CHUNK& parent, std::int64_t skip) {
    const std::int64_t end = parent.data_offset + parent.size;
    const bool inside = skip >= 0 && skip <= parent.size;
    return {&file, inside ? parent.data_offset + skip : end, end, !inside};
}

namespace {

// What a chunk's header says of its size: bytes, or that it runs to the end
// of its level, or that the size cannot be (a W64 size below its header).
struct DECLARED_SIZE {
    std::uint64_t bytes = 0;
    bool to_end = false;
    bool malformed = false;
};

// The header at walk.next into chunk (its code, GUID and offsets) and h, or
// false with the walk done.
bool read_chunk_header(CHUNK_WALK& walk, CHUNK& chunk, unsigned char (&h)[24]) {
    const CHUNK_FILE& file = *walk.file;
    const int header = header_size(file.kind);
    if (walk.done || walk.end - walk.next < header ||
        !read_file_bytes(file, walk.next, h, header)) {
        walk.done = true;
        return false;
    }
    std::memset(chunk.guid, 0, sizeof chunk.guid);
    std::memcpy(chunk.guid, h, file.kind == CONTAINER_W64 ? 16 : 4);
    std::memcpy(chunk.id, h, 4);
    if (file.kind == CONTAINER_W64 && std::memcmp(h + 4, W64_WAVE_GUID + 4, 12) != 0 &&
        std::memcmp(h, W64_LIST_GUID, 16) != 0)
        std::memset(chunk.id, 0, sizeof chunk.id); // a GUID that has no code
    chunk.header_offset = walk.next;
    chunk.data_offset = walk.next + header;
    return true;
}

// An RF64 chunk's size from its 32-bit field h and the ds64 chunk.
DECLARED_SIZE rf64_size(const CHUNK_FILE& file, const CHUNK& chunk, const unsigned char* h) {
    DECLARED_SIZE size;
    size.bytes = chunk_le32(h + 4);
    if (chunk_is(chunk, "data") && file.ds64_table != 0) {
        // the audio data's size is the ds64 chunk's, whatever the 32-bit
        // field says, as libsndfile reads it
        size.bytes = file.ds64_data_size;
    } else if (size.bytes == 0xFFFFFFFFu) {
        // -1 marks a size kept in the ds64 chunk; only the audio data may
        // run to the end without one (a writer that could not go back).
        // Any other chunk without an entry is 2^32 - 1 bytes long, as
        // libsndfile reads it, wherever it lies.
        std::uint64_t wide = 0;
        if (ds64_size(file, chunk.id, wide))
            size.bytes = wide;
        else
            size.to_end = chunk_is(chunk, "data");
    }
    return size;
}

// The size the header h of chunk declares, in the container's form.
DECLARED_SIZE declared_size(const CHUNK_FILE& file, const CHUNK& chunk, const unsigned char* h) {
    DECLARED_SIZE size;
    switch (file.kind) {
    case CONTAINER_W64: {
        const std::uint64_t total = chunk_le64(h + 16); // counts the header
        size.malformed = total < 24;
        size.bytes = size.malformed ? 0 : total - 24;
        break;
    }
    case CONTAINER_CAF:
        size.bytes = chunk_be64(h + 4);
        size.to_end = size.bytes == ~0ull; // -1: the audio data runs to the end of the file
        break;
    case CONTAINER_AIFF:
    case CONTAINER_AIFC:
    case CONTAINER_RIFX:
        size.bytes = chunk_be32(h + 4);
        break;
    case CONTAINER_RF64:
        return rf64_size(file, chunk, h);
    default:
        size.bytes = chunk_le32(h + 4);
        break;
    }
    return size;
}

// chunk's size within its level, and where the walk goes on: after its
// padding, or at the level's end for a chunk that runs to it or past it.
void place_chunk(CHUNK_WALK& walk, CHUNK& chunk, const DECLARED_SIZE& declared) {
    const std::uint64_t room = static_cast<std::uint64_t>(walk.end - chunk.data_offset);
    if (declared.to_end) {
        chunk.declared = -1;
        chunk.size = static_cast<std::int64_t>(room);
        chunk.truncated = false;
        walk.next = walk.end;
        return;
    }
    chunk.declared = declared.bytes > static_cast<std::uint64_t>(INT64_MAX)
                         ? INT64_MAX
                         : static_cast<std::int64_t>(declared.bytes);
    chunk.truncated = declared.malformed || declared.bytes > room;
    chunk.size = static_cast<std::int64_t>(std::min(declared.bytes, room));
    if (chunk.truncated) {
        walk.next = walk.end;
        return;
    }
    const std::int64_t align = alignment(walk.file->kind);
    const std::int64_t padded = (chunk.size + align - 1) / align * align;
    // the padding may fall past the end of the level: then the walk ends
    walk.next = padded - chunk.size > walk.end - (chunk.data_offset + chunk.size)
                    ? walk.end
                    : chunk.data_offset + padded;
}

} // namespace

bool next_chunk(CHUNK_WALK& walk, CHUNK& chunk) {
    unsigned char h[24];
    if (!read_chunk_header(walk, chunk, h))
        return false;
    place_chunk(walk, chunk, declared_size(*walk.file, chunk, h));
    return true;
}

bool chunk_is(const CHUNK& chunk, const char* id) {
    return std::memcmp(chunk.id, id, 4) == 0;
}

bool find_chunk(const CHUNK_FILE& file, const char* id, CHUNK& chunk) {
    CHUNK_WALK walk = top_chunks(file);
    while (next_chunk(walk, chunk))
        if (chunk_is(chunk, id))
            return true;
    return false;
}

std::int64_t read_chunk(const CHUNK_FILE& file, const CHUNK& chunk, std::int64_t offset,
                        void* buffer, std::int64_t length) {
    if (offset < 0 || length < 0 || offset >= chunk.size)
        return 0;
    const std::int64_t n = std::min(length, chunk.size - offset);
    return read_file_bytes(file, chunk.data_offset + offset, buffer, n) ? n : -1;
}
