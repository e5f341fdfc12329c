// SPDX-License-Identifier: Zlib
// A bounded reader of the chunks of RIFF-style audio containers: RIFF WAVE
// (and its big-endian RIFX), RF64 (and BW64), Sony Wave64, AIFF and AIFF-C,
// and Apple's CAF.
//
// zavenc reads what libsndfile does not report (an AIFF or CAF channel
// layout, the format GUID of a W64 file) with it, and checks a file's chunk
// tree before libsndfile opens it. No size in a file is trusted: each chunk's
// payload is bounded by its parent and by the file, a size that runs past
// either is reported as such, and a walk always advances, so any bytes give a
// finite walk and reads that stay inside the file.
//
// The bytes come from a BYTE_SOURCE (byte_source.h): a descriptor read with
// pread (a regular file: the reader never moves the descriptor's offset),
// memory (a fuzz target, a prefix already read) or a caller's own.
//
// Usage:
//   CHUNK_FILE file;
//   if (open_chunk_file(fd, file_size, file)) {
//       CHUNK_WALK walk = top_chunks(file);
//       CHUNK chunk;
//       while (next_chunk(walk, chunk))
//           if (chunk_is(chunk, "fmt ")) ... read_chunk(file, chunk, 0, buffer, n) ...
//   }
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "byte_source.h"

// Wave64's GUIDs: "riff" and "list" have their own; every other chunk's is
// its four-character code followed by the same twelve bytes as "wave"
// (W64_CODE_SUFFIX).
inline constexpr unsigned char W64_RIFF_GUID[16] = {0x72, 0x69, 0x66, 0x66, 0x2E, 0x91, 0xCF, 0x11,
                                                    0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
inline constexpr unsigned char W64_LIST_GUID[16] = {0x6C, 0x69, 0x73, 0x74, 0x2F, 0x91, 0xCF, 0x11,
                                                    0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
inline constexpr unsigned char W64_WAVE_GUID[16] = {0x77, 0x61, 0x76, 0x65, 0xF3, 0xAC, 0xD3, 0x11,
                                                    0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
inline constexpr const unsigned char* W64_CODE_SUFFIX = W64_WAVE_GUID + 4;

enum CONTAINER_KIND : int {
    CONTAINER_UNKNOWN,
    CONTAINER_RIFF, // "RIFF" size "WAVE": 32-bit little-endian sizes, even padding
    CONTAINER_RIFX, // "RIFX" size "WAVE": as RIFF, the sizes big-endian
    CONTAINER_RF64, // "RF64"/"BW64" -1 "WAVE" then ds64: 64-bit sizes for marked chunks
    CONTAINER_W64,  // Sony Wave64: 16-byte GUIDs, 64-bit sizes counting the header, 8-byte padding
    CONTAINER_AIFF, // "FORM" size "AIFF": 32-bit big-endian sizes, even padding
    CONTAINER_AIFC, // "FORM" size "AIFC": as AIFF
    CONTAINER_CAF,  // "caff" version flags: 64-bit big-endian sizes, no padding
};

struct CHUNK_FILE {
    BYTE_SOURCE source; // where the bytes are (not owned)
    std::int64_t size;  // the file's length in bytes
    CONTAINER_KIND kind;
    std::int64_t body_start; // the first top-level chunk
    std::int64_t body_end; // the end of the top-level chunks: the container's size, within the file
    bool body_truncated;   // the container's declared size runs past the file
    // RF64: the ds64 chunk's 64-bit sizes, for chunks whose 32-bit size is -1
    std::uint64_t ds64_riff_size;
    std::uint64_t ds64_data_size;
    std::int64_t ds64_table;  // offset of the ds64 table of other chunks' sizes, 0 if none
    std::uint32_t ds64_count; // its entries (12 bytes each), bounded by the ds64 payload
};

struct CHUNK {
    char id[4];                 // the chunk's four-character code (W64: the GUID's first four
                                // bytes where the GUID is a code's, else zeros)
    unsigned char guid[16];     // W64: the whole GUID; other containers: id then zeros
    std::int64_t header_offset; // where the chunk's header begins
    std::int64_t data_offset;   // where its payload begins
    std::int64_t declared;      // the payload size the file declares (-1: CAF's "to the end")
    std::int64_t size;          // the payload bytes inside the parent and the file
    bool truncated;             // declared runs past the parent or the file
};

// One level of chunks being walked: the top level, or a chunk's sub-chunks.
struct CHUNK_WALK {
    const CHUNK_FILE* file;
    std::int64_t next; // the next chunk's header
    std::int64_t end;  // the end of this level
    bool done;
};

// Identifies the container from its first bytes and finds the top level.
//   fd:   in, a regular file's descriptor (not moved), or -1 with bytes
//   size: in, the file's length
//   file: out, valid when it returns true
// Returns false for bytes that are none of the containers above (or too short
// to say).
bool open_chunk_file(int fd, std::int64_t size, CHUNK_FILE& file);
bool open_chunk_memory(const unsigned char* bytes, std::int64_t size, CHUNK_FILE& file);
// The same of any source of bytes, its size the source's.
bool open_chunk_source(const BYTE_SOURCE& source, CHUNK_FILE& file);

// The kind of container that a file's first bytes announce, for a prefix of
// at least 12 bytes (16 for W64); CONTAINER_UNKNOWN otherwise.
CONTAINER_KIND container_of_prefix(const unsigned char* bytes, std::size_t length);

// A walk of the top-level chunks (RIFF, RF64 and W64: inside the WAVE form;
// AIFF: inside FORM; CAF: after the file header).
CHUNK_WALK top_chunks(const CHUNK_FILE& file);

// A walk of the sub-chunks of parent (a RIFF LIST, say) that begin skip bytes
// into its payload (4 for a LIST's type), bounded by the parent.
CHUNK_WALK sub_chunks(const CHUNK_FILE& file, const CHUNK& parent, std::int64_t skip);

// The next chunk of the walk; false at the end of the level or where the
// bytes left cannot hold a chunk header (the walk then stays at its end).
bool next_chunk(CHUNK_WALK& walk, CHUNK& chunk);

// Whether the chunk has the four-character code id (e.g. "fmt ", "CHAN").
bool chunk_is(const CHUNK& chunk, const char* id);

// The first top-level chunk with code id; false if there is none.
bool find_chunk(const CHUNK_FILE& file, const char* id, CHUNK& chunk);

// Reads up to length bytes of the chunk's payload from offset into buffer,
// never past the chunk's bounded size.
// Returns the bytes read (0 past its end), or -1 on a read error.
std::int64_t read_chunk(const CHUNK_FILE& file, const CHUNK& chunk, std::int64_t offset,
                        void* buffer, std::int64_t length);

// Reads length bytes of the file at offset; false unless all of them are
// inside the file and read.
bool read_file_bytes(const CHUNK_FILE& file, std::int64_t offset, void* buffer,
                     std::int64_t length);

// Writes v's low bytes into p: least significant first (store_le), or most
// significant first (store_be).
inline void store_le(unsigned char* p, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}
inline void store_be(unsigned char* p, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * (bytes - 1 - i)));
}
// Appends v's low bytes to b, least significant first.
inline void append_le(std::vector<unsigned char>& b, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// Little- and big-endian fields of a payload already read.
std::uint16_t chunk_le16(const unsigned char* p);
std::uint32_t chunk_le32(const unsigned char* p);
std::uint64_t chunk_le64(const unsigned char* p);
std::uint16_t chunk_be16(const unsigned char* p);
std::uint32_t chunk_be32(const unsigned char* p);
std::uint64_t chunk_be64(const unsigned char* p);
