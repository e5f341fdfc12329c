// SPDX-License-Identifier: Zlib
#include "pipe_sink.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "chunk_reader.h"
#include "platform.h"

namespace {

// Before streaming, the file is what is held in memory; afterwards it is what has gone out to the
// descriptor.
sf_count_t sink_length(void* user) {
    const auto& s = *static_cast<PIPE_SINK*>(user);
    return s.streaming ? s.sent : static_cast<sf_count_t>(s.held.size());
}

// Moves only the position, never the descriptor. A target before the start becomes 0, and one past
// the end is allowed: sink_write fills the gap.
sf_count_t sink_seek(sf_count_t offset, int whence, void* user) {
    auto& s = *static_cast<PIPE_SINK*>(user);
    if (whence == SEEK_CUR)
        offset += s.position;
    else if (whence == SEEK_END)
        offset += sink_length(user);
    s.position = std::max<sf_count_t>(0, offset);
    return s.position;
}

// The sink is write-only, so a read reports the end of the file.
sf_count_t sink_read(void*, sf_count_t, void*) {
    return 0;
}

bool send_all(PIPE_SINK& s, const unsigned char* data, std::size_t count) {
    while (count > 0) {
        const std::int64_t n = write_fd(s.fd, data, count);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of nothing counts as EIO, since retrying it could loop forever.
        if (n <= 0) {
            s.error = n < 0 ? errno : EIO;
            return false;
        }
        data += n;
        count -= static_cast<std::size_t>(n);
        // Counted per partial write, so sent stays exact even when a later part fails.
        s.sent += n;
    }
    return true;
}

// Holds bytes in memory until streaming starts, then sends only those beyond sent. With 1000 sent,
// 30 bytes at position 990 lose their first 10, and 42 bytes at position 0 are dropped whole.
// Dropped bytes still count as written, or libsndfile would see a failed write.
sf_count_t sink_write(const void* data, sf_count_t count, void* user) {
    auto& s = *static_cast<PIPE_SINK*>(user);
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (!s.streaming) {
        const auto end = static_cast<std::size_t>(s.position + count);
        if (s.held.size() < end)
            s.held.resize(end, 0);
        std::memcpy(s.held.data() + s.position, bytes, static_cast<std::size_t>(count));
    } else if (s.position + count > s.sent) {
        // what lies before sent is a rewrite of the header, already out
        const sf_count_t skip = std::max<sf_count_t>(0, s.sent - s.position);
        static const unsigned char zeros[256] = {};
        while (s.position > s.sent && s.error == 0) // a gap: zeros, as a file would read
            send_all(s, zeros,
                     static_cast<std::size_t>(std::min<sf_count_t>(256, s.position - s.sent)));
        if (s.error != 0 || !send_all(s, bytes + skip, static_cast<std::size_t>(count - skip)))
            return 0;
    }
    s.position += count;
    return count;
}

sf_count_t sink_tell(void* user) {
    return static_cast<PIPE_SINK*>(user)->position;
}

void put_length(unsigned char* field, std::uint64_t length) {
    store_le(field, std::min<std::uint64_t>(length, 0xFFFFFFFFu), 4);
}

} // namespace

SF_VIRTUAL_IO PIPE_SINK_IO = {sink_length, sink_seek, sink_read, sink_write, sink_tell};

std::string write_errno_text(int error) {
    if (error == EPIPE) // the reader of a pipe gone, where no SIGPIPE ends zavenc first
        return "the program reading the pipe closed it before the end; the rest is not written";
    return std::strerror(error);
}

bool start_stream(PIPE_SINK& s, std::int64_t frames, std::string& error) {
    const std::size_t header = s.held.size();
    // The lengths go to fixed places, 4 bytes in and the last 4 bytes, so the header must end with
    // the data chunk's tag and length.
    if (header < 20 || std::memcmp(s.held.data(), "RIFF", 4) != 0 ||
        std::memcmp(s.held.data() + header - 8, "data", 4) != 0) {
        error = "cannot write this WAV header into a pipe";
        return false;
    }
    const std::uint64_t data = 4 * static_cast<std::uint64_t>(frames); // 16-bit stereo
    // The RIFF length leaves out its own first 8 bytes: a 44-byte header and 12 frames give 48
    // bytes of data and a length of 84. For -1 frames the product above wraps, but the sign test
    // comes first.
    const bool known = frames >= 0 && header - 8 + data <= 0xFFFFFFFFu;
    put_length(s.held.data() + 4, known ? header - 8 + data : 0xFFFFFFFFu);
    put_length(s.held.data() + header - 4, known ? data : 0xFFFFFFFFu);
    s.streaming = true;
    s.position = static_cast<sf_count_t>(header);
    if (!send_all(s, s.held.data(), header)) {
        error = "cannot write: " + write_errno_text(s.error);
        return false;
    }
    s.held.clear();
    return true;
}
