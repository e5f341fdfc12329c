// SPDX-License-Identifier: Zlib
#include "memory_file.h"

#include <algorithm>
#include <cstring>

#include "sound_file.h"

namespace {

sf_count_t memory_length(void* user) {
    return static_cast<sf_count_t>(static_cast<MEMORY_FILE*>(user)->bytes.size());
}

sf_count_t memory_seek(sf_count_t offset, int whence, void* user) {
    MEMORY_FILE& m = *static_cast<MEMORY_FILE*>(user);
    const sf_count_t base = whence == SEEK_SET   ? 0
                            : whence == SEEK_CUR ? m.position
                                                 : static_cast<sf_count_t>(m.bytes.size());
    // A target before the start becomes 0, while one past the end is kept and the bytes do not
    // grow until something is written there.
    m.position = std::max<sf_count_t>(0, base + offset);
    return m.position;
}

sf_count_t memory_read(void* to, sf_count_t count, void* user) {
    MEMORY_FILE& m = *static_cast<MEMORY_FILE*>(user);
    const sf_count_t size = static_cast<sf_count_t>(m.bytes.size());
    // With the position past the end, size - position is negative and the outer max turns it into
    // 0, which reads as the end of the file.
    const sf_count_t n = std::max<sf_count_t>(0, std::min(count, size - m.position));
    if (n > 0)
        std::memcpy(to, m.bytes.data() + m.position, static_cast<std::size_t>(n));
    m.position += n;
    return n;
}

sf_count_t memory_write(const void* from, sf_count_t count, void* user) {
    MEMORY_FILE& m = *static_cast<MEMORY_FILE*>(user);
    const auto end = static_cast<std::size_t>(m.position + count);
    // Only ever grows, so going back to rewrite a header keeps what follows it. Writing 10 bytes
    // at position 40 of 44 makes the size 50, and a gap left by a seek past the end is filled with
    // zeros.
    if (end > m.bytes.size())
        m.bytes.resize(end);
    std::memcpy(m.bytes.data() + m.position, from, static_cast<std::size_t>(count));
    m.position += count;
    return count;
}

sf_count_t memory_tell(void* user) {
    return static_cast<MEMORY_FILE*>(user)->position;
}

} // namespace

SF_VIRTUAL_IO MEMORY_FILE_IO = {memory_length, memory_seek, memory_read, memory_write, memory_tell};

SNDFILE* open_memory_output(MEMORY_FILE& memory, int format, int rate, std::string& reason) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    info.format = format;
    // The stream keeps the address of memory and writes through it until it is closed, so memory
    // must outlive it and stay where it is. Position is left where writing ended, so it must go
    // back to 0 before the bytes are opened for reading.
    return open_sound_virtual(MEMORY_FILE_IO, SFM_WRITE, info, &memory, reason);
}
