// SPDX-License-Identifier: Zlib
// The provider service: what concerns the loaded filter as a whole rather
// than one driver's encoder instance. It answers attribute queries, counts
// start-ups and shut-downs, keeps the last error text for the host, and
// supplies the two filter entries with fixed answers.
//
// The state is plain static data, zero when the module is loaded. Nothing is
// locked: FLT_startup, FLT_shutdown, FLT_error and FLT_open_driver must not
// overlap one another.
#pragma once

#include <cstdint>

#include "host_interface.h"

// Attribute tokens and values, as registered in the first table.
inline constexpr std::int32_t NAME_TOKEN = -100;
inline constexpr std::int32_t VERSION_TOKEN = -101;
inline constexpr std::int32_t FLAGS_TOKEN = 0;
inline constexpr char PROVIDER_NAME[] = "Ostrel Halvane 6.1 Matrix Filter";
inline constexpr std::intptr_t PROVIDER_VERSION = 0x700;
inline constexpr std::intptr_t PROVIDER_FLAGS = 2;

// Result codes of FLT_startup and FLT_shutdown.
inline constexpr std::int32_t RESULT_OK = 0;
inline constexpr std::int32_t RESULT_ALREADY_STARTED = 2;
inline constexpr std::int32_t RESULT_NOT_INITIALIZED = 8;

inline constexpr std::int32_t ERROR_TEXT_BYTES = 256;

// Provider-wide state, one copy for the loaded module.
struct PROVIDER_STATE {
    // FLT_startup calls not yet matched by a successful FLT_shutdown; never negative.
    std::int32_t start_count;
    // The last error message, NUL-terminated ASCII; empty means nothing to report.
    char error_text[ERROR_TEXT_BYTES];
};

extern PROVIDER_STATE provider_state;

// Makes message (NUL-terminated, at most 16 bytes with its NUL) the error
// text: copies it with its NUL to the start of error_text and leaves the
// bytes behind that NUL as they were.
void set_error_text(const char* message);

// ---------------------------------------------------------------------------
// Registered entries
// ---------------------------------------------------------------------------

// The value of an attribute: 2 for FLAGS_TOKEN, 0x700 for VERSION_TOKEN, the
// address of PROVIDER_NAME for NAME_TOKEN, 0 for any other token.
std::intptr_t ZAV_ENTRY_CALL PROVIDER_query_attribute(std::int32_t token);

// Counts one start-up, always (the count saturates at INT32_MAX, where a
// start-up leaves it). From a stopped provider: empties the error
// text and returns RESULT_OK; otherwise sets "Already started" and returns
// RESULT_ALREADY_STARTED.
std::int32_t ZAV_ENTRY_CALL FLT_startup();

// On a started provider counts one shut-down and returns RESULT_OK, leaving
// the error text alone; on a stopped one sets "Not initialized" and returns
// RESULT_NOT_INITIALIZED.
std::int32_t ZAV_ENTRY_CALL FLT_shutdown();

// The error text, or null while it is empty. Reading changes nothing.
const char* ZAV_ENTRY_CALL FLT_error();

// Always -1; both arguments are ignored.
std::int32_t ZAV_ENTRY_CALL FLT_set_provider_preference(std::int32_t first, std::int32_t second);

// Does nothing; the argument is ignored.
void ZAV_ENTRY_CALL FLT_premix_process(std::int32_t argument);
