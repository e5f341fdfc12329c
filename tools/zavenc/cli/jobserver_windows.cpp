// SPDX-License-Identifier: Zlib
// Windows: make's jobserver there is a named semaphore, which zavenc does not
// join; it runs on its cores as without one.
#include "jobserver.h"

JOBSERVER_FOUND join_jobserver(JOBSERVER& server, const char*, std::string&) {
    server.active = false;
    return JOBSERVER_NONE;
}

bool take_token(JOBSERVER&, int, bool (*)(void*), void*) {
    return false;
}

void give_token(JOBSERVER&, int) {}

void give_all_tokens() {}

void leave_jobserver(JOBSERVER&) {}
