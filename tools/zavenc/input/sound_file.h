// SPDX-License-Identifier: Zlib
// libsndfile's streams as the tools open them. The tools open files
// themselves (for errno-exact messages and exclusive creation) and keep their
// descriptors: libsndfile is handed a duplicate of its own, which its stream
// closes, and which is gone whether the open succeeds or fails; the tool's
// descriptor stays open either way, for the tool to close.
//
// A failed open leaves its reason only in libsndfile's process-wide error,
// which the next open on any thread overwrites. Every open therefore runs
// under one lock, and the reason of a failed one is read before the lock is
// given up: the text is that of the call that failed.
#pragma once

#include <sndfile.h>

#include <string>

#include "platform.h"

// A stream on fd (mode SFM_READ or SFM_WRITE), fd staying the caller's.
// nullptr when the open fails, with reason set to libsndfile's text for it.
SNDFILE* open_sound_fd(int fd, int mode, SF_INFO& info, std::string& reason);

// A stream through io on user (sf_open_virtual); nullptr with reason set
// when it fails.
SNDFILE* open_sound_virtual(SF_VIRTUAL_IO& io, int mode, SF_INFO& info, void* user,
                            std::string& reason);

// run_trial (platform.h) for work that opens streams: no other thread is in
// an open when the child process is made, so that the child finds
// libsndfile's state whole.
TRIAL_RESULT run_sound_trial(TRIAL_WORK work, int fd, const void* bytes, std::size_t length,
                             int seconds);

// Closes the stream, then the descriptor; either may already be closed
// (nullptr, -1), and both read as closed afterwards.
void close_sound_file(SNDFILE*& file, int& fd);
