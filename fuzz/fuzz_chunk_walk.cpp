// SPDX-License-Identifier: Zlib
// Fuzz target: the chunk walk that zavenc runs before libsndfile opens a
// file, and libsndfile's own open of the same bytes.
//
// The bytes are a whole file. The walk reads them from memory; where it lets
// the file through, libsndfile opens the same bytes through virtual I/O over
// that memory and reads its first frames. Whatever the bytes, the walk must
// end with a verdict (a refusal with a message), and an open that the walk let
// through must end, opened or refused, in time: a file that makes libsndfile
// loop shows as libFuzzer's -timeout, a bounds fault in either as a crash.
#include <sndfile.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "chunk_check.h"
#include "chunk_reader.h"

namespace {

struct MEMORY {
    const std::uint8_t* data;
    sf_count_t size;
    sf_count_t at;
};

sf_count_t memory_length(void* user) {
    return static_cast<MEMORY*>(user)->size;
}

sf_count_t memory_seek(sf_count_t offset, int whence, void* user) {
    auto& m = *static_cast<MEMORY*>(user);
    const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m.at : m.size;
    sf_count_t to = 0;
    if (__builtin_add_overflow(base, offset, &to) || to < 0)
        return -1;
    m.at = to;
    return m.at;
}

sf_count_t memory_read(void* to, sf_count_t count, void* user) {
    auto& m = *static_cast<MEMORY*>(user);
    const sf_count_t n = m.at >= m.size ? 0 : std::min(count, m.size - m.at);
    if (n > 0)
        std::memcpy(to, m.data + m.at, static_cast<std::size_t>(n));
    m.at += n;
    return n;
}

sf_count_t memory_write(const void*, sf_count_t, void*) {
    return 0;
}

sf_count_t memory_tell(void* user) {
    return static_cast<MEMORY*>(user)->at;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CHUNK_FILE file;
    if (open_chunk_memory(data, static_cast<std::int64_t>(size), file)) {
        std::string error;
        if (!check_chunk_walk(file, error)) {
            if (error.empty()) {
                std::fprintf(stderr, "fuzz_chunk_walk: a refusal without a message\n");
                std::abort();
            }
            return 0;
        }
    }
    MEMORY memory{data, static_cast<sf_count_t>(size), 0};
    SF_VIRTUAL_IO io{memory_length, memory_seek, memory_read, memory_write, memory_tell};
    SF_INFO info{};
    SNDFILE* sound = sf_open_virtual(&io, SFM_READ, &info, &memory);
    if (sound == nullptr)
        return 0;
    // the first frames, as zavenc reads them
    double frames[4096];
    if (info.channels > 0 && info.channels <= 4096)
        (void)sf_readf_double(sound, frames, 4096 / info.channels);
    sf_close(sound);
    return 0;
}
