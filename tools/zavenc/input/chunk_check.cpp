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
// as many bytes as that length says (libsndfile skips the table's length in
// bytes, not in entries; both are walked). Returns how many of the three
// there are inside the file (0 when the file has no ds64 chunk first).
int after_ds64(const CHUNK_FILE& file, std::int64_t next[3]) {
    CHUNK_WALK top = top_chunks(file);
    CHUNK ds64;
    unsigned char length[4];
    if (file.kind != CONTAINER_RF64 || !next_chunk(top, ds64) || !chunk_is(ds64, "ds64") ||
        !read_file_bytes(file, ds64.data_offset + 24, length, 4))
        return 0;
    const std::int64_t table = ds64.data_offset + 28;
    const std::int64_t ends[3] = {table, table + std::int64_t{chunk_le32(length)},
                                  table + 12 * std::int64_t{chunk_le32(length)}};
    int count = 0;
    for (const std::int64_t end : ends)
        if (end <= file.size && std::find(next, next + count, end) == next + count)
            next[count++] = end;
    return count;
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

// The sub-chunk codes that libsndfile's parse of a LIST or INFO chunk treats
// on their own (the rest it steps over by their sizes).
enum SUB_KIND : int {
    SUB_OTHER, // a code and a size: stepped over
    SUB_MARK,  // "adtl", "INFO": four bytes, no size
    SUB_TEXT,  // an INFO text ("ISFT", "INAM", ...): read into a 2,048-byte buffer
    SUB_LABEL, // "labl": its size counts the cue's number
    SUB_STOP,  // "exif", "data", "note", "ltxt", "DISP", four zero bytes: the parse ends
};

SUB_KIND sub_kind(const unsigned char* code) {
    static const char* const texts[] = {"ISFT", "ICOP", "IARL", "IART", "ICMT", "ICRD", "IENG",
                                        "IGNR", "INAM", "IPRD", "ISBJ", "ISRC", "IAUT", "ITRK"};
    static const char* const stops[] = {"exif", "data", "note", "ltxt", "DISP"};
    if (std::memcmp(code, "adtl", 4) == 0 || std::memcmp(code, "INFO", 4) == 0)
        return SUB_MARK;
    if (std::memcmp(code, "labl", 4) == 0)
        return SUB_LABEL;
    static const unsigned char zero[4] = {};
    if (std::memcmp(code, zero, 4) == 0)
        return SUB_STOP;
    for (const char* stop : stops)
        if (std::memcmp(code, stop, 4) == 0)
            return SUB_STOP;
    for (const char* text : texts)
        if (std::memcmp(code, text, 4) == 0)
            return SUB_TEXT;
    return SUB_OTHER;
}

// Whether libsndfile's parse of the LIST or INFO chunk whose header is at
// offset at would loop; error names the sub-chunk that loops it. The parse
// is followed as libsndfile makes it: the chunk's size bounded by the end of
// the file, a 32-bit count of the bytes read, and each sub-chunk stepped over
// by its size. A size near 2^32 wraps that count past its bounds check, and
// the step, taken as a signed 32-bit jump, goes back to bytes already read,
// for ever. (An exif sub-chunk, whose own parse is bounded, ends the walk
// here; it is the rarer case and has its own bounds in libsndfile.)
bool list_loops(const CHUNK_FILE& file, std::int64_t at, const char* parent, std::string& error) {
    const auto size_of = [&](const unsigned char* p) {
        return file.kind == CONTAINER_RIFX ? chunk_be32(p) : chunk_le32(p);
    };
    unsigned char h[8];
    if (!read_file_bytes(file, at + 4, h, 4))
        return false;
    const std::int64_t start = at + 8;
    std::uint32_t length = size_of(h);
    if (length <= 8)
        return false; // read as a type and stepped over
    if (start + std::int64_t{length} > file.size)
        length = static_cast<std::uint32_t>(file.size - start);
    std::uint32_t read = 0; // libsndfile's count, wrapping as its does
    while (read < length) {
        const std::int64_t q = start + read;
        if (!read_file_bytes(file, q, h, 4))
            return false;
        read += 4;
        const SUB_KIND kind = sub_kind(h);
        if (kind == SUB_MARK)
            continue;
        if (kind == SUB_STOP || !read_file_bytes(file, q + 4, h + 4, 4))
            return false;
        read += 4;
        std::uint32_t size = size_of(h + 4);
        if (kind == SUB_LABEL) {
            read += 4; // the cue's number
            size -= 4;
        }
        size += size & 1;
        if (kind != SUB_OTHER) {
            // a text or label too long for libsndfile's buffer, or past the
            // chunk, ends the parse; one that fits is read
            if (size >= 2048 || (kind == SUB_LABEL && size < 1) ||
                std::uint32_t(read + size) > length)
                return false;
            read += size;
            continue;
        }
        if (std::uint32_t(read + size) > length)
            return false; // past the chunk: the parse ends
        if (std::uint64_t{read} + size >= (std::uint64_t{1} << 32)) {
            CHUNK sub{};
            std::memcpy(sub.id, h, 4);
            sub.header_offset = q;
            sub.declared = size_of(h + 4);
            refuse(sub, parent, start + length, error);
            return true;
        }
        read += size;
    }
    return false;
}

// libsndfile's parser looks for chunks where the sizes do not lead (it steps
// back over bytes it cannot read as a chunk, and on after an RF64 ds64
// table by the table's length in bytes): every LIST, and every INFO chunk,
// which it parses as it parses a LIST, outside the audio data, wherever it
// begins, is looked at for the sub-chunk that loops it.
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
        for (std::int64_t i = 0; i + 4 <= n; ++i) {
            const char* parent = std::memcmp(piece + i, "LIST", 4) == 0   ? "its LIST chunk"
                                 : std::memcmp(piece + i, "list", 4) == 0 ? "its list chunk"
                                 : std::memcmp(piece + i, "INFO", 4) == 0 ? "its INFO chunk"
                                                                          : nullptr;
            if (parent != nullptr && list_loops(file, at + i, parent, error))
                return false;
        }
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
    std::int64_t others[3];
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
