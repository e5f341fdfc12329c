// SPDX-License-Identifier: Zlib
#include "sound_file.h"

#include <cerrno>
#include <cstring>
#include <mutex>

#include "library_messages.h"
#include "platform.h"

namespace {

std::mutex open_lock;

} // namespace

SNDFILE* open_sound_fd(int fd, int mode, SF_INFO& info, std::string& reason) {
    const int handed = duplicate_fd(fd);
    if (handed < 0) {
        reason = std::strerror(errno);
        return nullptr;
    }
    const std::lock_guard<std::mutex> hold(open_lock);
    // with SF_TRUE the duplicate is libsndfile's from here on, closed by it
    // when the open fails as when the stream is closed
    SNDFILE* file = sf_open_fd(handed, mode, &info, SF_TRUE);
    if (file == nullptr)
        reason = library_text(sf_strerror(nullptr));
    return file;
}

SNDFILE* open_sound_virtual(SF_VIRTUAL_IO& io, int mode, SF_INFO& info, void* user,
                            std::string& reason) {
    const std::lock_guard<std::mutex> hold(open_lock);
    SNDFILE* file = sf_open_virtual(&io, mode, &info, user);
    if (file == nullptr)
        reason = library_text(sf_strerror(nullptr));
    return file;
}

void close_sound_file(SNDFILE*& file, int& fd) {
    if (file != nullptr)
        sf_close(file);
    if (fd >= 0)
        close_fd(fd);
    file = nullptr;
    fd = -1;
}
