// SPDX-License-Identifier: Zlib
// Faults that no input file or folder can cause, for zavenc's end-to-end
// tests: loaded with LD_PRELOAD, it fails the call that ZAVENC_FAULT names
// and passes every other call on.
//   fsync-file    an fsync of a regular file fails with EIO
//   fsync-folder  an fsync of a folder fails with EIO
//   sf-close      closing a sound file opened for writing by descriptor
//                 closes it, then returns the failure of a close (-1, as
//                 libsndfile returns when closing the descriptor fails)
#include <dlfcn.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

bool fault_is(const char* name) {
    const char* fault = std::getenv("ZAVENC_FAULT");
    return fault != nullptr && std::strcmp(fault, name) == 0;
}

// The next definition of symbol (the C library's, libsndfile's).
template <typename FUNCTION> FUNCTION next_definition(const char* symbol) {
    void* found = dlsym(RTLD_NEXT, symbol);
    FUNCTION function = nullptr;
    static_assert(sizeof function == sizeof found);
    std::memcpy(&function, &found, sizeof function);
    return function;
}

// The sound files opened for writing by descriptor, still open.
std::mutex lock;
SNDFILE* written[64];

bool forget_written(SNDFILE* file) {
    const std::lock_guard<std::mutex> hold(lock);
    for (SNDFILE*& w : written)
        if (w == file) {
            w = nullptr;
            return true;
        }
    return false;
}

} // namespace

extern "C" int fsync(int fd) {
    static const auto real = next_definition<int (*)(int)>("fsync");
    struct stat st;
    if (fstat(fd, &st) == 0 && ((fault_is("fsync-file") && S_ISREG(st.st_mode)) ||
                                (fault_is("fsync-folder") && S_ISDIR(st.st_mode)))) {
        errno = EIO;
        return -1;
    }
    return real(fd);
}

extern "C" SNDFILE* sf_open_fd(int fd, int mode, SF_INFO* info, int close_desc) {
    static const auto real = next_definition<SNDFILE* (*)(int, int, SF_INFO*, int)>("sf_open_fd");
    SNDFILE* file = real(fd, mode, info, close_desc);
    if (file != nullptr && mode == SFM_WRITE && fault_is("sf-close")) {
        const std::lock_guard<std::mutex> hold(lock);
        for (SNDFILE*& w : written)
            if (w == nullptr) {
                w = file;
                break;
            }
    }
    return file;
}

extern "C" int sf_close(SNDFILE* file) {
    static const auto real = next_definition<int (*)(SNDFILE*)>("sf_close");
    const int closed = real(file);
    if (!forget_written(file))
        return closed;
    errno = EIO;
    return -1;
}
