// SPDX-License-Identifier: Zlib
// The border between the plug-in and the host audio library zav32.dll: the
// four host functions the plug-in imports, the calling conventions on both
// sides, the registration record and the part of the host's driver record
// that the plug-in reads. Both the module and the stand-in host build on this
// header, so the two sides cannot disagree.
//
// Every layout here is the host's 32-bit layout; the header is meant for the
// 32-bit Windows build only.
#pragma once

#include <cstddef>
#include <cstdint>

static_assert(sizeof(void*) == 4, "the host interface is a 32-bit interface");

// ---------------------------------------------------------------------------
// Calling conventions
// ---------------------------------------------------------------------------

// The exported entry and the two memory functions are stdcall: their names
// carry the stdcall decoration ("_VOK_Main@8", "_QEB_mem_alloc_lock@4").
#define ZAV_STDCALL __attribute__((stdcall))

// The two registration functions are imported by their plain names, the way a
// cdecl C function is exported.
#define ZAV_REGISTER_CALL __attribute__((cdecl))

// The registered entries are reached only through the addresses in the
// tables, so their convention is an agreement between plug-in and host: the
// platform's stdcall, like VOK_Main. Every entry definition and every pointer
// the host calls through uses this macro.
#define ZAV_ENTRY_CALL __attribute__((stdcall))

// ---------------------------------------------------------------------------
// Registration records
// ---------------------------------------------------------------------------

// The 32-bit value the host gives VOK_Main; the plug-in only passes it on.
using HOST_PROVIDER = std::uint32_t;

// Interface name under which the plug-in registers its three tables.
inline constexpr char FILTER_INTERFACE_NAME[] = "ZAV pipeline filter";

// Rows per registration table.
inline constexpr std::int32_t TABLE_ENTRIES = 4;

enum ENTRY_KIND : std::int32_t {
    ENTRY_FUNCTION = 0,
    ENTRY_ATTRIBUTE = 1,
};

// The host's codes for the kind of an attribute's value.
enum VALUE_KIND : std::int32_t {
    VALUE_NONE = 0,   // function entries
    VALUE_NUMBER = 3, // "Version", "Flags"
    VALUE_TEXT = 7,   // "Name": the value is the address of NUL-terminated ASCII text
};

// One row of a registration table, as the host reads it.
struct ENTRY_RECORD {
    std::int32_t kind;       // ENTRY_KIND
    const char* name;        // NUL-terminated ASCII, constant while the module is loaded
    std::intptr_t token;     // function: the entry's address; attribute: its signed token
    std::int32_t value_kind; // VALUE_KIND; VALUE_NONE for functions
};
static_assert(sizeof(ENTRY_RECORD) == 16);
static_assert(offsetof(ENTRY_RECORD, kind) == 0);
static_assert(offsetof(ENTRY_RECORD, name) == 4);
static_assert(offsetof(ENTRY_RECORD, token) == 8);
static_assert(offsetof(ENTRY_RECORD, value_kind) == 12);

// ---------------------------------------------------------------------------
// The host's driver record
// ---------------------------------------------------------------------------

// The host's record for one driver. The host owns and defines the whole
// record; these are the five fields the post-mix entry reads, at the host's
// byte offsets. The reserved bytes belong to the host and are never touched.
// Mix buffers hold 32-bit signed samples, 2^26 full scale.
struct HOST_DRIVER {
    std::uint8_t reserved_0[5992];
    std::int32_t frame_count; // frames in the current mix; zero or less means none
    std::uint8_t reserved_1[6048 - 5996];
    const std::int32_t* front_buffer; // front left, front right: frame i at 2i, 2i + 1
    std::uint8_t reserved_2[12];
    const std::int32_t* center_lfe_buffer; // centre, lfe: frame i at 2i, 2i + 1
    std::uint8_t reserved_3[12];
    const std::int32_t* back_buffer; // back left, back right: frame i at 2i, 2i + 1
    std::uint8_t reserved_4[12];
    const std::int32_t* back_center_buffer; // back centre: frame i at i
};
static_assert(offsetof(HOST_DRIVER, frame_count) == 5992);
static_assert(offsetof(HOST_DRIVER, front_buffer) == 6048);
static_assert(offsetof(HOST_DRIVER, center_lfe_buffer) == 6064);
static_assert(offsetof(HOST_DRIVER, back_buffer) == 6080);
static_assert(offsetof(HOST_DRIVER, back_center_buffer) == 6096);
static_assert(sizeof(HOST_DRIVER) == 6100);

// ---------------------------------------------------------------------------
// Host functions the plug-in imports from zav32.dll
// ---------------------------------------------------------------------------

extern "C" {

// Registers entry_count records under interface_name for provider. The host
// copies what it keeps before returning; the records need not outlive the
// call. The plug-in ignores the result.
std::int32_t ZAV_REGISTER_CALL VOK_register_interface(HOST_PROVIDER provider,
                                                      const char* interface_name,
                                                      std::int32_t entry_count,
                                                      const ENTRY_RECORD* entries);

// Called with (provider, null, 0, null): removes everything the provider
// registered. The plug-in ignores the result.
std::int32_t ZAV_REGISTER_CALL VOK_unregister_interface(HOST_PROVIDER provider,
                                                        const char* interface_name,
                                                        std::int32_t entry_count,
                                                        const ENTRY_RECORD* entries);

// A block of size bytes, contents undefined, or null when memory is short.
// Exported as "_QEB_mem_alloc_lock@4".
void* ZAV_STDCALL QEB_mem_alloc_lock(std::uint32_t size);

// Releases a block from QEB_mem_alloc_lock, never null. The plug-in ignores
// the result. Exported as "_QEB_mem_free_lock@4".
std::int32_t ZAV_STDCALL QEB_mem_free_lock(void* block);

} // extern "C"

// ---------------------------------------------------------------------------
// The plug-in's entries as the host calls them
// ---------------------------------------------------------------------------

// The module's one export, "_VOK_Main@8": flag non-zero registers, zero
// unregisters; always returns 1.
using VOK_MAIN_FUNCTION = std::int32_t(ZAV_STDCALL*)(HOST_PROVIDER provider, std::int32_t flag);

// Registered entries. An instance handle is opaque to the host.
using QUERY_ATTRIBUTE_FUNCTION = std::intptr_t(ZAV_ENTRY_CALL*)(std::int32_t token);
using STATUS_FUNCTION = std::int32_t(ZAV_ENTRY_CALL*)(); // FLT_startup, FLT_shutdown
using ERROR_FUNCTION = const char*(ZAV_ENTRY_CALL*)();
using OPEN_DRIVER_FUNCTION = void*(ZAV_ENTRY_CALL*)(HOST_DRIVER*); // the host's driver record
using CLOSE_DRIVER_FUNCTION = std::int32_t(ZAV_ENTRY_CALL*)(void* instance);
using PREMIX_PROCESS_FUNCTION = void(ZAV_ENTRY_CALL*)(std::int32_t argument);
using POSTMIX_PROCESS_FUNCTION = std::int32_t(ZAV_ENTRY_CALL*)(void* instance,
                                                               std::int16_t* output);
using PROVIDER_PREFERENCE_FUNCTION = std::int32_t(ZAV_ENTRY_CALL*)(std::int32_t first,
                                                                   std::int32_t second);
