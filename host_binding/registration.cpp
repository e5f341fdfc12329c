// SPDX-License-Identifier: Zlib
#include "registration.h"

#include <windows.h>

#include "driver_entries.h"
#include "provider.h"

namespace {

template <typename FUNCTION> ENTRY_RECORD function_entry(const char* name, FUNCTION entry) {
    return {ENTRY_FUNCTION, name, reinterpret_cast<std::intptr_t>(entry), VALUE_NONE};
}

ENTRY_RECORD attribute_entry(const char* name, std::int32_t token, VALUE_KIND value_kind) {
    return {ENTRY_ATTRIBUTE, name, token, value_kind};
}

} // namespace

extern "C" std::int32_t ZAV_STDCALL VOK_Main(HOST_PROVIDER provider, std::int32_t flag) {
    // The tables live in this call's frame: the host copies what it keeps
    // during each registration call, and they are built afresh every time.

    // ---- Table 1: attributes and attribute query ----
    const ENTRY_RECORD attributes[TABLE_ENTRIES] = {
        attribute_entry("Name", NAME_TOKEN, VALUE_TEXT),
        attribute_entry("Version", VERSION_TOKEN, VALUE_NUMBER),
        attribute_entry("Flags", FLAGS_TOKEN, VALUE_NUMBER),
        function_entry("PROVIDER_query_attribute", PROVIDER_query_attribute),
    };

    // ---- Table 2: start-up, errors, shut-down and opening ----
    const ENTRY_RECORD service[TABLE_ENTRIES] = {
        function_entry("FLT_startup", FLT_startup),
        function_entry("FLT_error", FLT_error),
        function_entry("FLT_shutdown", FLT_shutdown),
        function_entry("FLT_open_driver", FLT_open_driver),
    };

    // ---- Table 3: closing, processing and preference ----
    const ENTRY_RECORD processing[TABLE_ENTRIES] = {
        function_entry("FLT_close_driver", FLT_close_driver),
        function_entry("FLT_premix_process", FLT_premix_process),
        function_entry("FLT_postmix_process", FLT_postmix_process),
        function_entry("FLT_set_provider_preference", FLT_set_provider_preference),
    };

    if (flag != 0) {
        VOK_register_interface(provider, FILTER_INTERFACE_NAME, TABLE_ENTRIES, attributes);
        VOK_register_interface(provider, FILTER_INTERFACE_NAME, TABLE_ENTRIES, service);
        VOK_register_interface(provider, FILTER_INTERFACE_NAME, TABLE_ENTRIES, processing);
    } else {
        VOK_unregister_interface(provider, nullptr, 0, nullptr);
    }
    return 1;
}

// Load notifications. On process attach the module asks the loader to stop
// sending thread attach and detach notifications, which it has no use for.
// It never refuses a load and sets up no state: the provider state starts
// zeroed with the module's static data.
extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH)
        DisableThreadLibraryCalls(module);
    return TRUE;
}
