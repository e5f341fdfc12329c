// SPDX-License-Identifier: Zlib
// A libsndfile stream over a descriptor that the tool opened and owns: the
// tools open files themselves (for errno-exact messages and exclusive
// creation) and hand libsndfile the descriptor without giving it away.
// libsndfile closes the descriptor itself when sf_open_fd fails, so after a
// failed open the descriptor must be taken as closed.
#pragma once

#include <sndfile.h>

#include "platform.h"

// Closes the stream, then the descriptor; either may already be closed
// (nullptr, -1), and both read as closed afterwards.
inline void close_sound_file(SNDFILE*& file, int& fd) {
    if (file != nullptr)
        sf_close(file);
    if (fd >= 0)
        close_fd(fd);
    file = nullptr;
    fd = -1;
}
