// SPDX-License-Identifier: Zlib
// The writers' temporary files as the interruption handler sees them, one
// slot a writer, kept alike by both systems; what names a slot's file (a path
// on Linux, the handle that holds it on Windows) is the system's own.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstring>

#include "temporary_name.h"

// One writer's temporary file: file is complete before armed is set, and
// armed is cleared only after the file is gone or renamed, so that the
// handler never misses a file; removing one that no longer exists is
// harmless.
template <typename FILE_NAME> struct CLEANUP_SLOT {
    std::atomic<int> armed;
    FILE_NAME file;
};
static_assert(std::atomic<int>::is_always_lock_free);

template <typename FILE_NAME> struct CLEANUP_SLOTS {
    CLEANUP_SLOT<FILE_NAME>* slots;
    int count;
    void (*report)();        // see install_interruption_cleanup
    bool stderr_is_terminal; // read once, when the handlers are installed
};

// Sets up count disarmed slots; allocated once, before any writer starts,
// and never freed, since a handler may read them until the process ends.
template <typename FILE_NAME>
void set_up_slots(CLEANUP_SLOTS<FILE_NAME>& c, int count, void (*report)(),
                  bool stderr_is_terminal) {
    c.report = report;
    c.stderr_is_terminal = stderr_is_terminal;
    c.slots = new CLEANUP_SLOT<FILE_NAME>[static_cast<std::size_t>(count)];
    for (int i = 0; i < count; ++i)
        c.slots[i].armed.store(0);
    c.count = count;
}

// The slot, or nullptr for one outside the list (a caller with no slot).
template <typename FILE_NAME>
CLEANUP_SLOT<FILE_NAME>* slot_of(CLEANUP_SLOTS<FILE_NAME>& c, int slot) {
    return slot >= 0 && slot < c.count ? &c.slots[slot] : nullptr;
}

template <typename FILE_NAME> void disarm(CLEANUP_SLOTS<FILE_NAME>& c, int slot) {
    if (CLEANUP_SLOT<FILE_NAME>* s = slot_of(c, slot))
        s->armed.store(0);
}

// remove(file) for each armed slot's file; safe in a signal handler.
template <typename FILE_NAME, typename REMOVE>
void remove_armed(CLEANUP_SLOTS<FILE_NAME>& c, REMOVE remove) {
    for (int i = 0; i < c.count; ++i)
        if (c.slots[i].armed.load() != 0)
            remove(c.slots[i].file);
}

// What the handler says on standard error: the empty line ends a progress
// bar's line, which only a terminal has.
struct INTERRUPTION_MESSAGE {
    const char* text;
    std::size_t size;
};
template <typename FILE_NAME>
INTERRUPTION_MESSAGE interruption_message(const CLEANUP_SLOTS<FILE_NAME>& c) {
    const char* message = interruption_message(); // the writing program's own
    const std::size_t skip = c.stderr_is_terminal ? 0 : 1;
    return {message + skip, std::strlen(message) - skip};
}
