// SPDX-License-Identifier: Zlib
#include "chunk_check.h"

#include "chunk_reader.h"

namespace {

std::string chunk_name(const CHUNK& chunk) {
    std::string name;
    for (const char c : chunk.id)
        name += c >= 0x20 && c < 0x7F ? c : '?';
    return "'" + name + "'";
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

bool check_chunk_walk(const CHUNK_FILE& file, std::string& error) {
    if (file.kind != CONTAINER_RIFF && file.kind != CONTAINER_RF64 && file.kind != CONTAINER_W64)
        return true;
    // libsndfile reads chunks on to the end of the file, past the size the
    // container declares; so does the walk
    CHUNK_WALK top = top_chunks(file);
    top.end = file.size;
    top.done = top.next > top.end;
    CHUNK chunk;
    while (next_chunk(top, chunk)) {
        const bool list = chunk_is(chunk, "LIST") || chunk_is(chunk, "list");
        // past the declared end, a cut chunk is trailing bytes, which
        // libsndfile skips; a LIST's sub-chunks it reads wherever it lies
        const bool declared_part = chunk.header_offset < file.body_end;
        if (chunk.truncated && declared_part && !chunk_is(chunk, "data"))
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
        if (chunk_is(chunk, "data"))
            return HEAD_PASSES; // from here on the stream is audio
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
