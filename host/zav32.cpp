// SPDX-License-Identifier: Zlib
#include "zav32.h"

#include <windows.h>

#include <cstring>
#include <vector>

namespace {

// Answers the four calls a filter module makes into its host and keeps a record of them for
// zavhost and the tests. The functions share the one HOST_STATE that host() returns: registering
// and unregistering edit registry, the allocator pair edits live_blocks, and each of the four
// builds a HOST_CALL and appends it to calls just before returning. The zav_host_ functions plan a
// failed allocation or a forced result beforehand, and count or copy out what was recorded
// afterwards. A plan has to be set after zav_host_reset, which clears it.
struct HOST_STATE {
    std::vector<HOST_CALL> calls;
    std::vector<HOST_ENTRY> registry;
    std::vector<void*> live_blocks;
    std::int32_t requests_until_failure = 0; // 0: no failure planned
    std::int32_t register_result = 1;
};

// The state is built on the first call and lives until the library goes away, so all callers edit
// the same object.
HOST_STATE& host() {
    static HOST_STATE state;
    return state;
}

// Copies a NUL-terminated text into a fixed field, cut to fit; null gives "".
void copy_name(char (&field)[HOST_NAME_BYTES], const char* text) {
    std::int32_t i = 0;
    if (text != nullptr)
        for (; text[i] != '\0' && i < HOST_NAME_BYTES - 1; ++i)
            field[i] = text[i];
    // The loop stops with i at 63 at most, so the NUL always fits: a 70-character name keeps its
    // first 63 characters.
    field[i] = '\0';
}

HOST_ENTRY copy_record(HOST_PROVIDER provider, const char* interface_name,
                       const ENTRY_RECORD& record) {
    HOST_ENTRY entry{};
    entry.provider = provider;
    copy_name(entry.interface_name, interface_name);
    entry.kind = record.kind;
    copy_name(entry.name, record.name);
    entry.token = record.token;
    entry.value_kind = record.value_kind;
    return entry;
}

HOST_CALL new_call(HOST_CALL_KIND kind, std::uintptr_t a0, std::uintptr_t a1 = 0,
                   std::uintptr_t a2 = 0, std::uintptr_t a3 = 0) {
    // Zeroing the whole record matters because the log keeps fields that do not apply to this kind
    // of call, and because records_copied must start at 0 to serve as an index.
    HOST_CALL call{};
    call.kind = kind;
    call.arguments[0] = a0;
    call.arguments[1] = a1;
    call.arguments[2] = a2;
    call.arguments[3] = a3;
    return call;
}

// The log entry of a registration call, with its arguments and name.
HOST_CALL registration_call(HOST_CALL_KIND kind, HOST_PROVIDER provider, const char* interface_name,
                            std::int32_t entry_count, const ENTRY_RECORD* entries) {
    HOST_CALL call = new_call(kind, provider, reinterpret_cast<std::uintptr_t>(interface_name),
                              static_cast<std::uintptr_t>(entry_count),
                              reinterpret_cast<std::uintptr_t>(entries));
    copy_name(call.interface_name, interface_name);
    return call;
}

// Copies items[index] to out; false when index is out of range.
template <typename T> bool copy_item(const std::vector<T>& items, std::int32_t index, T* out) {
    // The sign is tested first, so the cast to size_t below never sees a negative index. On
    // failure out is left as it was.
    if (index < 0 || index >= static_cast<std::int32_t>(items.size()))
        return false;
    *out = items[static_cast<std::size_t>(index)];
    return true;
}

} // namespace

extern "C" {

// ---------------------------------------------------------------------------
// The four host functions
// ---------------------------------------------------------------------------

std::int32_t ZAV_REGISTER_CALL VOK_register_interface(HOST_PROVIDER provider,
                                                      const char* interface_name,
                                                      std::int32_t entry_count,
                                                      const ENTRY_RECORD* entries) {
    HOST_STATE& state = host();
    // The log entry is built before the arguments are checked, so a rejected call is logged too; a
    // null interface name is stored as "".
    HOST_CALL call =
        registration_call(CALL_REGISTER, provider, interface_name, entry_count, entries);
    const bool valid =
        interface_name != nullptr && entry_count >= 0 && (entry_count == 0 || entries != nullptr);
    if (valid) {
        for (std::int32_t i = 0; i < entry_count; ++i) {
            // Copying first means the comparison below uses names already cut to fit, so two names
            // that agree in their first 63 characters share one registry entry.
            const HOST_ENTRY entry = copy_record(provider, interface_name, entries[i]);
            // Only the log is limited: of 10 records, 8 are logged and all 10 reach the registry.
            if (i < HOST_LOGGED_RECORDS)
                call.records[call.records_copied++] = entry;
            bool replaced = false;
            for (HOST_ENTRY& known : state.registry)
                if (std::strcmp(known.interface_name, entry.interface_name) == 0 &&
                    std::strcmp(known.name, entry.name) == 0) {
                    // Overwriting in place keeps the entry's position, but its provider becomes
                    // the latest one, which decides who can later unregister it.
                    known = entry;
                    replaced = true;
                }
            if (!replaced)
                state.registry.push_back(entry);
        }
    }
    // An invalid call returns 0 whatever result was forced. A forced result does not stop a valid
    // call from storing its entries.
    call.result = static_cast<std::uintptr_t>(valid ? state.register_result : 0);
    state.calls.push_back(call);
    return static_cast<std::int32_t>(call.result);
}

std::int32_t ZAV_REGISTER_CALL VOK_unregister_interface(HOST_PROVIDER provider,
                                                        const char* interface_name,
                                                        std::int32_t entry_count,
                                                        const ENTRY_RECORD* entries) {
    HOST_STATE& state = host();
    HOST_CALL call =
        registration_call(CALL_UNREGISTER, provider, interface_name, entry_count, entries);
    std::vector<HOST_ENTRY> kept;
    // Removal goes by provider alone; the interface name, count and records only reach the log.
    // The remaining entries keep their order.
    for (const HOST_ENTRY& entry : state.registry)
        if (entry.provider != provider)
            kept.push_back(entry);
    state.registry.swap(kept);
    call.result = static_cast<std::uintptr_t>(state.register_result);
    state.calls.push_back(call);
    return state.register_result;
}

void* ZAV_STDCALL QEB_mem_alloc_lock(std::uint32_t size) {
    HOST_STATE& state = host();
    HOST_CALL call = new_call(CALL_ALLOC, size);
    bool refuse = false;
    // With a plan of 3, two requests count it down to 1 and the third reaches 0 and is refused.
    // The counter then stays at 0, so later requests go through.
    if (state.requests_until_failure > 0)
        refuse = --state.requests_until_failure == 0;
    // A zero-byte request asks the heap for one byte, and the fill below then writes nothing.
    void* block = refuse ? nullptr : HeapAlloc(GetProcessHeap(), 0, size == 0 ? 1 : size);
    if (block != nullptr) {
        std::memset(block, HOST_FILL_BYTE, size);
        state.live_blocks.push_back(block);
    }
    call.result = reinterpret_cast<std::uintptr_t>(block);
    // A refused request is logged as well, with result 0.
    state.calls.push_back(call);
    return block;
}

std::int32_t ZAV_STDCALL QEB_mem_free_lock(void* block) {
    HOST_STATE& state = host();
    HOST_CALL call = new_call(CALL_FREE, reinterpret_cast<std::uintptr_t>(block));
    // A block the allocator does not know (null, foreign, already released)
    // is logged and left alone.
    for (auto it = state.live_blocks.begin(); it != state.live_blocks.end(); ++it)
        if (*it == block) {
            // Erasing invalidates the iterator, so the loop must break before advancing it.
            state.live_blocks.erase(it);
            HeapFree(GetProcessHeap(), 0, block);
            call.block_was_live = 1;
            break;
        }
    call.result = static_cast<std::uintptr_t>(call.block_was_live);
    state.calls.push_back(call);
    return call.block_was_live;
}

// ---------------------------------------------------------------------------
// Control for zavhost and the tests
// ---------------------------------------------------------------------------

void zav_host_reset() {
    // live_blocks is deliberately not cleared: a block handed out earlier must still be recognised
    // when it is freed.
    HOST_STATE& state = host();
    state.calls.clear();
    state.registry.clear();
    state.requests_until_failure = 0;
    state.register_result = 1;
}

void zav_host_fail_request(std::int32_t nth) {
    host().requests_until_failure = nth > 0 ? nth : 0;
}

void zav_host_set_register_result(std::int32_t result) {
    host().register_result = result;
}

std::int32_t zav_host_live_blocks() {
    return static_cast<std::int32_t>(host().live_blocks.size());
}

std::int32_t zav_host_call_count() {
    return static_cast<std::int32_t>(host().calls.size());
}

bool zav_host_call(std::int32_t index, HOST_CALL* call) {
    return copy_item(host().calls, index, call);
}

std::int32_t zav_host_entry_count() {
    return static_cast<std::int32_t>(host().registry.size());
}

bool zav_host_entry(std::int32_t index, HOST_ENTRY* entry) {
    return copy_item(host().registry, index, entry);
}

bool zav_host_find_entry(const char* interface_name, const char* name, HOST_ENTRY* entry) {
    // Registration keeps each pair of names unique, so the first match is the only one. Both names
    // must be non-null, and entry is written only on a match.
    for (const HOST_ENTRY& known : host().registry)
        if (std::strcmp(known.interface_name, interface_name) == 0 &&
            std::strcmp(known.name, name) == 0) {
            *entry = known;
            return true;
        }
    return false;
}

} // extern "C"
