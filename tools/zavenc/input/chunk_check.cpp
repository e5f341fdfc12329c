// SPDX-License-Identifier: Zlib
#include "chunk_check.h"

#include <algorithm>
#include <cstring>

#include "chunk_reader.h"

namespace {

// The chunk's code as it is: the messages show a byte outside printable
// ASCII as \xHH, as every text from a file.
std::string chunk_name(const CHUNK& chunk) {
    return "'" + std::string(chunk.id, sizeof chunk.id) + "'";
}

// The refusal of a chunk whose declared size runs past where its parent ends.
bool refuse(const CHUNK& chunk, const std::string& parent, std::int64_t end, std::string& error) {
    error = "its " + chunk_name(chunk) + " chunk at byte " + std::to_string(chunk.header_offset) +
            " declares " + std::to_string(chunk.declared) + " bytes, past the end of " + parent +
            " at byte " + std::to_string(end) + "; a damaged file, not opened";
    return false;
}

} // namespace

bool check_chunk_tree(int fd, std::int64_t size, std::string& error) {
    CHUNK_FILE file;
    if (!open_chunk_file(fd, size, file))
        return true;
    return check_chunk_walk(file, error);
}

namespace {

// The walk of the top level from offset start to the end of the file. strict:
// a cut chunk inside the declared size is refused too (the walk as the
// container's sizes lay it out); otherwise only a LIST's sub-chunk that runs
// past it, where libsndfile loops.
bool walk_from(const CHUNK_FILE& file, std::int64_t start, bool strict, std::string& error) {
    CHUNK_WALK top = top_chunks(file);
    top.next = start;
    top.end = file.size;
    top.done = top.next > top.end;
    CHUNK chunk;
    while (next_chunk(top, chunk)) {
        const bool list = chunk_is(chunk, "LIST") || chunk_is(chunk, "list");
        // past the declared end, a cut chunk is trailing bytes, which
        // libsndfile skips; a LIST's sub-chunks it reads wherever it lies
        const bool declared_part = chunk.header_offset < file.body_end;
        if (strict && chunk.truncated && declared_part && !chunk_is(chunk, "data"))
            return refuse(chunk, "the file", top.end, error);
        // a Wave64 list holds chunks of its own kind, which libsndfile walks
        // with the same bounds as the file's top level
        if (!list || file.kind == CONTAINER_W64)
            continue;
        CHUNK_WALK inner = sub_chunks(file, chunk, 4);
        CHUNK sub;
        while (next_chunk(inner, sub))
            if (sub.truncated)
                return refuse(sub, "its LIST chunk", inner.end, error);
    }
    return true;
}

// Where libsndfile may read on after an RF64 file's ds64 chunk, whatever
// the chunk's own size: past its three sizes and its table's length, and past
// the table as long as that length says. Returns how many of the two there
// are (0 when the file has no ds64 chunk first).
int after_ds64(const CHUNK_FILE& file, std::int64_t next[2]) {
    CHUNK_WALK top = top_chunks(file);
    CHUNK ds64;
    unsigned char length[4];
    if (file.kind != CONTAINER_RF64 || !next_chunk(top, ds64) || !chunk_is(ds64, "ds64") ||
        !read_file_bytes(file, ds64.data_offset + 24, length, 4))
        return 0;
    next[0] = ds64.data_offset + 28;
    next[1] = next[0] + 12 * std::int64_t{chunk_le32(length)};
    return next[1] == next[0] || next[1] > file.size ? 1 : 2;
}

// The audio data's payload as the walk of the declared sizes finds it, when
// its size is known and ends inside the file: [start, end), or empty.
void data_payload(const CHUNK_FILE& file, std::int64_t& start, std::int64_t& end) {
    start = end = 0;
    CHUNK_WALK top = top_chunks(file);
    CHUNK chunk;
    while (next_chunk(top, chunk))
        if (chunk_is(chunk, "data")) {
            // audio that runs past the end is no sure bound: scanned whole
            if (!chunk.truncated && chunk.declared >= 0) {
                start = chunk.data_offset;
                end = chunk.data_offset + chunk.size;
            }
            return;
        }
}

// Whether the LIST (or list) whose header is at offset at has a sub-chunk
// whose size wraps a 32-bit count of the LIST's bytes, the loop of
// libsndfile's open; error names it.
bool list_wraps(const CHUNK_FILE& file, std::int64_t at, std::string& error) {
    const auto size_of = [&](const unsigned char* p) {
        return file.kind == CONTAINER_RIFX ? chunk_be32(p) : chunk_le32(p);
    };
    unsigned char h[8];
    if (!read_file_bytes(file, at + 4, h, 4))
        return false;
    // a sub-chunk's header is read where it begins inside the LIST, even
    // if it ends past it
    // the sub-chunks after the LIST's type, and, for a type libsndfile does
    // not know, from the type itself
    const std::int64_t end = at + 8 + std::int64_t{size_of(h)};
    for (const std::int64_t first : {at + 12, at + 8})
        for (std::int64_t q = first; q < end && q + 8 <= file.size;) {
            if (!read_file_bytes(file, q, h, 8))
                return false;
            const std::int64_t size = size_of(h + 4);
            if ((q - at) + size + 16 >= (std::int64_t{1} << 32)) {
                CHUNK sub{};
                std::memcpy(sub.id, h, 4);
                sub.header_offset = q;
                sub.declared = size;
                refuse(sub, "its LIST chunk", end, error);
                return true;
            }
            q += 8 + size + (size & 1);
        }
    return false;
}

// libsndfile's parser looks for chunks where the sizes do not lead (it steps
// back over bytes it cannot read as a chunk): every LIST outside the audio
// data, wherever it begins, is looked at for the sub-chunk that loops it.
bool scan_lists(const CHUNK_FILE& file, std::string& error) {
    std::int64_t audio_start = 0;
    std::int64_t audio_end = 0;
    data_payload(file, audio_start, audio_end);
    constexpr std::int64_t PIECE = 1 << 16;
    unsigned char piece[PIECE + 3];
    for (std::int64_t at = 0; at < file.size;) {
        if (at >= audio_start && at < audio_end) {
            at = audio_end;
            continue;
        }
        std::int64_t n = std::min<std::int64_t>(PIECE + 3, file.size - at);
        if (at < audio_start)
            n = std::min(n, audio_start + 3 - at);
        if (n < 4 || !read_file_bytes(file, at, piece, n))
            return true;
        for (std::int64_t i = 0; i + 4 <= n; ++i)
            if ((std::memcmp(piece + i, "LIST", 4) == 0 ||
                 std::memcmp(piece + i, "list", 4) == 0) &&
                list_wraps(file, at + i, error))
                return false;
        at += n - 3;
    }
    return true;
}

} // namespace

bool check_chunk_walk(const CHUNK_FILE& file, std::string& error) {
    if (file.kind != CONTAINER_RIFF && file.kind != CONTAINER_RIFX && file.kind != CONTAINER_RF64 &&
        file.kind != CONTAINER_W64)
        return true;
    // libsndfile reads chunks on to the end of the file, past the size the
    // container declares; so does the walk, and in RF64 from where libsndfile
    // goes on after the ds64 chunk too, where that differs
    if (!walk_from(file, file.body_start, true, error))
        return false;
    std::int64_t others[2];
    const int count = after_ds64(file, others);
    for (int i = 0; i < count; ++i)
        if (!walk_from(file, others[i], false, error))
            return false;
    return file.kind == CONTAINER_W64 || scan_lists(file, error);
}

HEAD_VERDICT check_stream_head(const unsigned char* bytes, std::int64_t length,
                               std::string& error) {
    CHUNK_FILE file;
    if (!open_chunk_memory(bytes, length, file) ||
        (file.kind != CONTAINER_RIFF && file.kind != CONTAINER_RF64))
        return HEAD_PASSES;
    CHUNK_WALK top = top_chunks(file);
    top.end = file.size;
    top.done = top.next > top.end;
    CHUNK chunk;
    while (next_chunk(top, chunk)) {
        if (chunk_is(chunk, "data")) {
            // from here on the stream is audio
            CHUNK_FILE header;
            if (open_chunk_memory(bytes, chunk.data_offset, header) && !scan_lists(header, error))
                return HEAD_REFUSED;
            return HEAD_PASSES;
        }
        if (chunk.truncated)
            return HEAD_UNSEEN;
        if (!chunk_is(chunk, "LIST"))
            continue;
        CHUNK_WALK inner = sub_chunks(file, chunk, 4);
        CHUNK sub;
        while (next_chunk(inner, sub))
            if (sub.truncated) {
                refuse(sub, "its LIST chunk", inner.end, error);
                return HEAD_REFUSED;
            }
    }
    return HEAD_UNSEEN;
}
