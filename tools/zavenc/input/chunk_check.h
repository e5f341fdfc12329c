// SPDX-License-Identifier: Zlib
// A walk of a RIFF, RF64 or W64 file's chunk tree before libsndfile opens
// it. libsndfile trusts a chunk's size where it must not: a sub-chunk of a
// LIST (or of an INFO chunk, which it parses as a LIST) whose size runs past
// its parent (a size near 2^32 wraps its 32-bit bounds check) makes sf_open
// seek back and read the same bytes forever. Such a file is refused here,
// with the chunk named.
#pragma once

#include <cstdint>
#include <string>

struct CHUNK_FILE;

// Checks that every chunk of the top level (but the audio data, whose size
// runs past a cut or streamed file's end, which is checked later) and every
// sub-chunk of a RIFF or RF64 LIST lies inside its parent, on to the end of
// the file whatever size the container declares. Other containers pass.
//   fd:    in, a regular file (its offset is not moved)
//   size:  in, its length in bytes
//   error: out, the chunk and where it ends, when it returns false
bool check_chunk_tree(int fd, std::int64_t size, std::string& error);

// The same check of a file already opened for its chunks (from memory, say).
bool check_chunk_walk(const CHUNK_FILE& file, std::string& error);

// What the first bytes of a stream that libsndfile reads as it comes (a WAV
// file on a pipe, which it reads up to its audio data) say of its chunks.
enum HEAD_VERDICT : int {
    HEAD_PASSES,  // not of the RIFF family, or its chunks up to the data hold together
    HEAD_REFUSED, // a LIST before the data has a sub-chunk that runs past it (error set)
    HEAD_UNSEEN,  // a chunk before the data runs past the bytes seen
};
HEAD_VERDICT check_stream_head(const unsigned char* bytes, std::int64_t length, std::string& error);
