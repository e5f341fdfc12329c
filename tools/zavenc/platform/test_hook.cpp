// SPDX-License-Identifier: Zlib
#include "test_hook.h"

#include <cstdlib>
#include <cstring>

// Walks the comma-separated list in place and compares whole items, length first, so "stalled"
// does not match "stalled-open"; an unset or empty variable matches nothing, and spaces count.
bool test_hook(const char* name) {
    const char* hooks = std::getenv("ZAVENC_TEST_HOOK");
    const std::size_t length = std::strlen(name);
    for (const char* at = hooks; at != nullptr && *at != '\0';) {
        const char* comma = std::strchr(at, ',');
        const std::size_t item =
            comma != nullptr ? static_cast<std::size_t>(comma - at) : std::strlen(at);
        if (item == length && std::strncmp(at, name, length) == 0)
            return true;
        at = comma != nullptr ? comma + 1 : nullptr;
    }
    return false;
}
