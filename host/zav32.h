// SPDX-License-Identifier: Zlib
// The stand-in host library zav32.dll: our own small replacement for the
// host audio library, enough to load and drive a filter module. Besides the
// four host functions of host_interface.h it exports control functions for
// zavhost and the tests:
//
// - a registry of what providers registered, keyed by interface and entry
//   name, copied during each VOK_register_interface call;
// - an allocator that counts live blocks, fills every new block with
//   HOST_FILL_BYTE, and can be told to refuse its Nth request;
// - a log of every call the module made to the four host functions.
//
// Single-threaded, like the module's own contract.
#pragma once

#include <cstdint>
#include <cstring>

#include "host_interface.h"

// Longest interface or entry name kept, with its NUL; longer names are cut.
inline constexpr std::int32_t HOST_NAME_BYTES = 64;
// Records copied into the log per registration call.
inline constexpr std::int32_t HOST_LOGGED_RECORDS = 8;
// Fill of every new block, so that a module relying on cleared memory shows it.
inline constexpr std::uint8_t HOST_FILL_BYTE = 0xA5;
// Fill of the host-owned bytes of a HOST_DRIVER record set up by
// fill_host_driver.
inline constexpr std::uint8_t HOST_DRIVER_FILL_BYTE = 0x5C;

// One registered record as the stand-in copied it.
struct HOST_ENTRY {
    HOST_PROVIDER provider;
    char interface_name[HOST_NAME_BYTES];
    std::int32_t kind; // ENTRY_KIND
    char name[HOST_NAME_BYTES];
    std::intptr_t token; // function address or attribute token
    std::int32_t value_kind;
};

enum HOST_CALL_KIND : std::int32_t {
    CALL_REGISTER = 1,
    CALL_UNREGISTER = 2,
    CALL_ALLOC = 3,
    CALL_FREE = 4,
};

// One call of the module into the host, as it arrived.
struct HOST_CALL {
    HOST_CALL_KIND kind;
    // The raw arguments: register/unregister (provider, interface name
    // address, entry count, records address); alloc (size); free (block).
    std::uintptr_t arguments[4];
    std::uintptr_t result; // what the host returned
    // Register: the interface name and the first records, read during the call.
    char interface_name[HOST_NAME_BYTES];
    std::int32_t records_copied;
    HOST_ENTRY records[HOST_LOGGED_RECORDS];
    // Free: whether the block was a live block of this allocator.
    std::int32_t block_was_live;
};

extern "C" {

// Forgets the log and the registry, and clears the failure plan and the
// forced registration result. Live blocks stay live and counted.
void zav_host_reset();

// Makes the nth allocation request from now fail (1: the next one); 0 or
// less: no failure.
void zav_host_fail_request(std::int32_t nth);

// The value VOK_register_interface and VOK_unregister_interface return from
// now on for valid calls (1 unless set).
void zav_host_set_register_result(std::int32_t result);

// Blocks handed out and not yet released.
std::int32_t zav_host_live_blocks();

// Calls logged since the last reset, and a copy of the ith (from 0).
std::int32_t zav_host_call_count();
bool zav_host_call(std::int32_t index, HOST_CALL* call);

// Registered entries, in the order first registered, and a copy of the ith.
std::int32_t zav_host_entry_count();
bool zav_host_entry(std::int32_t index, HOST_ENTRY* entry);

// The entry registered under interface_name and name, by any provider.
bool zav_host_find_entry(const char* interface_name, const char* name, HOST_ENTRY* entry);

} // extern "C"

// Sets every byte of driver to HOST_DRIVER_FILL_BYTE and the five fields the
// module reads to a zero frame count and null buffers.
inline void fill_host_driver(HOST_DRIVER& driver) {
    std::memset(&driver, HOST_DRIVER_FILL_BYTE, sizeof driver);
    driver.frame_count = 0;
    driver.front_buffer = nullptr;
    driver.center_lfe_buffer = nullptr;
    driver.back_buffer = nullptr;
    driver.back_center_buffer = nullptr;
}
