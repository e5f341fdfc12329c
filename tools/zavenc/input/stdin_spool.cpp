// SPDX-License-Identifier: Zlib
#include "stdin_spool.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "chunk_reader.h"
#include "platform.h"

// Whether a stream that starts with these bytes is one that libsndfile reads
// from a pipe as it comes: WAV and AU.
bool streams_as_it_comes(const unsigned char* bytes, std::size_t length) {
    return length >= 4 &&
           (std::memcmp(bytes, "RIFF", 4) == 0 || std::memcmp(bytes, ".snd", 4) == 0 ||
            std::memcmp(bytes, "dns.", 4) == 0);
}

bool may_be_sound(const unsigned char* b, std::size_t length) {
    if (length < 12)
        return true; // too short to tell: read, and refused by libsndfile
    const auto is = [&](std::size_t at, const char* mark) {
        return std::memcmp(b + at, mark, 4) == 0;
    };
    const auto word = [&](std::size_t at) { return chunk_be32(b + at); };
    // the marks libsndfile tells its formats by, in its first 12 bytes
    static const char* const FIRST[] = {
        "RIFF", "RIFX", "FORM", ".snd", "dns.", "fap ",    " paf",    "NIST",   "riff",
        "PVF1", "OggS", "LM89", "fLaC", "2BIT", "RF64",    "BW64",    "caff",   "Crea",
        "MATL", "Exte", "ALaw", "Diam", "CAT ", "ID3\x02", "ID3\x03", "ID3\x04"};
    for (const char* mark : FIRST)
        if (is(0, mark))
            return true;
    const std::uint32_t first = word(0);
    return (first & 0xFFFFF8FFu) == 0x64A30000u || (first & 0xFFF8FFFFu) == 0x0000A364u || // IRCAM
           (first & 0xFFFF80FFu) == 0xF07E0001u ||                                         // SDS
           (first & 0xFFFF0000u) == 0x01040000u ||                             // MPC 2000
           first == 0x35330000u ||                                             // TXW
           (first == 0x000003E8u && word(4) == 1 && word(8) == 1) ||           // MAT4
           (first == 0 && word(4) == 0x01000000u && word(8) == 0x01000000u) || // MAT4
           word(8) == 0x00020000u ||                                           // HTK
           (b[0] == 0xFF && (b[1] & 0xE0) == 0xE0);                            // MPEG
}

namespace {

bool put(int fd, std::int64_t offset, const unsigned char* bytes, std::size_t length) {
    return write_at(fd, bytes, length, offset) == static_cast<std::int64_t>(length);
}

// The bytes per frame of an AIFF or AIFF-C COMM chunk of uncompressed
// samples, or 0.
std::int64_t aiff_frame_bytes(const CHUNK_FILE& file, const CHUNK& comm) {
    unsigned char b[22] = {};
    const std::int64_t n = read_chunk(file, comm, 0, b, sizeof b);
    if (n < 18)
        return 0;
    if (file.kind == CONTAINER_AIFC) {
        static const char* const PCM[] = {"NONE", "sowt", "twos", "raw ", "in24", "in32",
                                          "fl32", "FL32", "fl64", "FL64", "42ni", "23ni"};
        bool pcm = false;
        for (const char* code : PCM)
            pcm = pcm || (n >= 22 && std::memcmp(b + 18, code, 4) == 0);
        if (!pcm)
            return 0;
    }
    const std::int64_t channels = chunk_be16(b);
    const std::int64_t bits = chunk_be16(b + 6);
    return channels * ((bits + 7) / 8);
}

// The walk's last chunk with code id, which a stream's data chunk is.
bool last_chunk(const CHUNK_FILE& file, const char* id, CHUNK& found) {
    CHUNK_WALK walk = top_chunks(file);
    CHUNK chunk;
    bool any = false;
    while (next_chunk(walk, chunk))
        if (chunk_is(chunk, id)) {
            found = chunk;
            any = true;
        }
    return any;
}

// Whether v is a streaming writer's mark of a length not known yet.
bool open_mark(std::uint64_t v, std::uint64_t all_ones) {
    return v == 0 || v == all_ones || v == 0x7FFFFFFFFFFFFFFFull;
}

// W64: the RIFF size and the data chunk's, where both are open.
bool settle_w64(int fd, std::int64_t size, const CHUNK_FILE& file) {
    unsigned char b[8];
    CHUNK data;
    if (!read_file_bytes(file, 16, b, 8) || !open_mark(chunk_le64(b), ~0ull) ||
        !last_chunk(file, "data", data) || !data.truncated)
        return true;
    unsigned char h[8];
    if (!read_file_bytes(file, data.header_offset + 16, h, 8) || !open_mark(chunk_le64(h), ~0ull))
        return true;
    store_le(b, static_cast<std::uint64_t>(size), 8);
    store_le(h, static_cast<std::uint64_t>(size - data.header_offset), 8);
    return put(fd, 16, b, 8) && put(fd, data.header_offset + 16, h, 8);
}

// RF64: the ds64 chunk's RIFF and data sizes and its frame count, where its
// data size is open.
bool settle_rf64(int fd, std::int64_t size, const CHUNK_FILE& file) {
    unsigned char ds64[28];
    CHUNK first, data;
    CHUNK_WALK walk = top_chunks(file);
    if (!next_chunk(walk, first) || !chunk_is(first, "ds64") ||
        !read_file_bytes(file, first.data_offset, ds64, sizeof ds64) ||
        !open_mark(chunk_le64(ds64 + 8), ~0ull) || !find_chunk(file, "data", data))
        return true;
    unsigned char fmt[16];
    CHUNK format;
    if (!find_chunk(file, "fmt ", format) || read_chunk(file, format, 0, fmt, 16) != 16 ||
        chunk_le16(fmt + 12) == 0)
        return true;
    const std::uint64_t bytes = static_cast<std::uint64_t>(size - data.data_offset);
    store_le(ds64, static_cast<std::uint64_t>(size - 8), 8);
    store_le(ds64 + 8, bytes, 8);
    store_le(ds64 + 16, bytes / chunk_le16(fmt + 12), 8);
    return put(fd, first.data_offset, ds64, 24);
}

// AIFF and AIFF-C: the FORM size, the SSND size and COMM's frame count,
// where all three are open and the samples are uncompressed.
bool settle_aiff(int fd, std::int64_t size, const CHUNK_FILE& file) {
    unsigned char b[4];
    if (!read_file_bytes(file, 4, b, 4) || !open_mark(chunk_be32(b), 0xFFFFFFFFull))
        return true;
    // with an open FORM size the walk ends at once: find the chunks over
    // the whole file instead
    CHUNK_FILE whole = file;
    whole.body_end = size;
    CHUNK comm, data;
    unsigned char frames[4], ssnd[4];
    if (!find_chunk(whole, "COMM", comm) || !last_chunk(whole, "SSND", data) ||
        read_chunk(whole, comm, 2, frames, 4) != 4 ||
        !read_file_bytes(whole, data.header_offset + 4, ssnd, 4) ||
        !open_mark(chunk_be32(frames), 0xFFFFFFFFull) ||
        !open_mark(chunk_be32(ssnd), 0xFFFFFFFFull))
        return true;
    const std::int64_t frame = aiff_frame_bytes(whole, comm);
    unsigned char offset[4];
    if (frame == 0 || !read_file_bytes(whole, data.data_offset, offset, 4))
        return true;
    const std::int64_t payload = size - data.data_offset;
    const std::int64_t samples = payload - 8 - chunk_be32(offset);
    if (samples < 0 || size - 8 > 0xFFFFFFFFll)
        return true;
    store_be(b, static_cast<std::uint64_t>(size - 8), 4);
    store_be(ssnd, static_cast<std::uint64_t>(payload), 4);
    store_be(frames, static_cast<std::uint64_t>(samples / frame), 4);
    return put(fd, 4, b, 4) && put(fd, data.header_offset + 4, ssnd, 4) &&
           put(fd, comm.data_offset + 2, frames, 4);
}

// Replaces the unknown-length marks that streaming writers leave in a
// container's header (W64: sizes of all ones or INT64_MAX; RF64: ds64 sizes
// of 0 or all ones; AIFF: FORM, COMM and SSND counts of 0 or all ones; CAF: a
// data size of -1, which libsndfile does not take) with the lengths of the
// complete copy fd. Any other header is left as it is, so that a stream cut
// short is still found truncated. False, with errno set, when a write of the
// lengths fails.
bool settle_stream_lengths(int fd, std::int64_t size) {
    CHUNK_FILE file;
    if (!open_chunk_file(fd, size, file))
        return true;
    switch (file.kind) {
    case CONTAINER_W64:
        return settle_w64(fd, size, file);
    case CONTAINER_RF64:
        return settle_rf64(fd, size, file);
    case CONTAINER_AIFF:
    case CONTAINER_AIFC:
        return settle_aiff(fd, size, file);
    case CONTAINER_CAF: {
        // the data chunk's size, where it runs to the end
        CHUNK data;
        if (!last_chunk(file, "data", data) || data.declared != -1)
            return true;
        unsigned char b[8];
        store_be(b, static_cast<std::uint64_t>(data.size), 8);
        return put(fd, data.header_offset + 4, b, 8);
    }
    default:
        return true;
    }
}

} // namespace

// Copies the rest of the pipe fd into an unnamed temporary file in the
// temporary folder (platform.h). Returns its descriptor, at offset 0, or -1 with
// error set.
int spool_pipe(int fd, std::string& error) {
    const std::string dir = temporary_folder();
    const int tmp = unnamed_file(dir);
    const std::string what = "standard input is in a format that libsndfile reads only from a "
                             "file, and cannot be copied into a temporary file in " +
                             dir + ": ";
    if (tmp < 0) {
        error = what + std::strerror(errno);
        return -1;
    }
    if (!copy_all(fd, tmp)) {
        error = what + std::strerror(errno);
        close_fd(tmp);
        return -1;
    }
    FILE_STATUS st;
    if (!fd_status(tmp, st) || !settle_stream_lengths(tmp, st.size) || !seek_to(tmp, 0)) {
        error = what + std::strerror(errno);
        close_fd(tmp);
        return -1;
    }
    return tmp;
}
