// SPDX-License-Identifier: Zlib
#include "provider.h"

// Start-ups and shut-downs move one shared counter, and a call that finds it in the wrong state
// leaves a message in the shared buffer. FLT_error hands out that buffer itself, so a pointer the
// host keeps sees later changes. The remaining entries touch neither.
PROVIDER_STATE provider_state;

void set_error_text(const char* message) {
    std::int32_t i = 0;
    // Stopping at index 255 keeps room for the NUL; a longer message would be cut.
    for (; message[i] != '\0' && i < ERROR_TEXT_BYTES - 1; ++i)
        provider_state.error_text[i] = message[i];
    provider_state.error_text[i] = '\0';
}

std::intptr_t ZAV_ENTRY_CALL PROVIDER_query_attribute(std::int32_t token) {
    if (token == FLAGS_TOKEN)
        return PROVIDER_FLAGS;
    if (token == VERSION_TOKEN)
        return PROVIDER_VERSION;
    if (token == NAME_TOKEN)
        return reinterpret_cast<std::intptr_t>(PROVIDER_NAME);
    return 0;
}

std::int32_t ZAV_ENTRY_CALL FLT_startup() {
    // The old count picks the result: 0 becomes 1 with RESULT_OK, 1 becomes 2 with
    // RESULT_ALREADY_STARTED, and then two shut-downs are needed to reach 0.
    const std::int32_t before = provider_state.start_count;
    // saturates: a count that cannot grow stays at its largest, never negative
    if (before < INT32_MAX)
        provider_state.start_count = before + 1;
    if (before == 0) {
        // Clearing the first byte is enough, since FLT_error tests only that one.
        provider_state.error_text[0] = '\0';
        return RESULT_OK;
    }
    set_error_text("Already started");
    return RESULT_ALREADY_STARTED;
}

std::int32_t ZAV_ENTRY_CALL FLT_shutdown() {
    if (provider_state.start_count != 0) {
        provider_state.start_count -= 1;
        return RESULT_OK;
    }
    set_error_text("Not initialized");
    return RESULT_NOT_INITIALIZED;
}

const char* ZAV_ENTRY_CALL FLT_error() {
    return provider_state.error_text[0] != '\0' ? provider_state.error_text : nullptr;
}

std::int32_t ZAV_ENTRY_CALL FLT_set_provider_preference(std::int32_t, std::int32_t) {
    return -1;
}

void ZAV_ENTRY_CALL FLT_premix_process(std::int32_t) {}
