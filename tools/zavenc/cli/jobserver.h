// SPDX-License-Identifier: Zlib
// A client of GNU make's jobserver. When MAKEFLAGS names one
// (--jobserver-auth=fifo:PATH, or R,W: the descriptors of a pipe), the run's
// first job runs on the token that make gave the recipe, and every further
// job first takes a token (one byte) from the jobserver and gives it back as
// soon as it ends, on every path: at its end, when no job is left to take it,
// and from the interruption handler. A worker waits for a token holding none,
// so that a recipe never sits on tokens it does not use.
//
// On Windows, where make's jobserver is a named semaphore, zavenc does not
// join it (jobserver_windows.cpp): it runs as it would without one.
#pragma once

#include <atomic>
#include <string>

struct JOBSERVER {
    bool active = false;                      // tokens are to be taken
    int read_fd = -1;                         // where tokens are read, non-blocking
    int write_fd = -1;                        // where they are given back
    bool own_read = false, own_write = false; // opened here, to be closed
};

enum JOBSERVER_FOUND {
    JOBSERVER_NONE,        // MAKEFLAGS names none: the cores decide
    JOBSERVER_JOINED,      // jobserver is active
    JOBSERVER_UNREACHABLE, // named, but its descriptors are not open to this
                           // process (a make recipe without '+' under make 4.3
                           // and older): one job at a time, as a sub-make does
};

// Looks for a jobserver in makeflags (MAKEFLAGS' value, or nullptr) and joins
// it. note: out, what an unreachable jobserver means, for the user.
JOBSERVER_FOUND join_jobserver(JOBSERVER& server, const char* makeflags, std::string& note);

// The worker numbered slot (1 ..) takes a token: returns true with the token
// held, or false without one when wanted() turned false while it waited, or
// the jobserver is gone. Waits in short polls, so that it notices.
bool take_token(JOBSERVER& server, int slot, bool (*wanted)(void*), void* context);
// Gives back the worker's token.
void give_token(JOBSERVER& server, int slot);
// Gives back every token held, from a signal handler (async-signal-safe).
void give_all_tokens();
// Closes what join_jobserver opened; every token must have been given back.
void leave_jobserver(JOBSERVER& server);
