// SPDX-License-Identifier: Zlib
// VOK_Main's registration calls as the host sees them, and the module's
// answer to the loader's notifications.
#include <winternl.h>

#include <algorithm>
#include <string>

#include "module_fixture.h"

namespace {

struct EXPECTED_ROW {
    std::int32_t kind;
    const char* name;
    std::intptr_t token; // attributes only; functions are probed by what they do
    std::int32_t value_kind;
};

// The three tables, in registration order.
const EXPECTED_ROW TABLES[3][TABLE_ENTRIES] = {
    {{ENTRY_ATTRIBUTE, "Name", -100, VALUE_TEXT},
     {ENTRY_ATTRIBUTE, "Version", -101, VALUE_NUMBER},
     {ENTRY_ATTRIBUTE, "Flags", 0, VALUE_NUMBER},
     {ENTRY_FUNCTION, "PROVIDER_query_attribute", 0, VALUE_NONE}},
    {{ENTRY_FUNCTION, "FLT_startup", 0, VALUE_NONE},
     {ENTRY_FUNCTION, "FLT_error", 0, VALUE_NONE},
     {ENTRY_FUNCTION, "FLT_shutdown", 0, VALUE_NONE},
     {ENTRY_FUNCTION, "FLT_open_driver", 0, VALUE_NONE}},
    {{ENTRY_FUNCTION, "FLT_close_driver", 0, VALUE_NONE},
     {ENTRY_FUNCTION, "FLT_premix_process", 0, VALUE_NONE},
     {ENTRY_FUNCTION, "FLT_postmix_process", 0, VALUE_NONE},
     {ENTRY_FUNCTION, "FLT_set_provider_preference", 0, VALUE_NONE}},
};

using Registration = ModuleTest;

// Every non-zero flag registers the three tables, in order, each record as
// the host read it during its call, whatever the host answers.
TEST_F(Registration, NonZeroFlagRegistersTheThreeTablesInOrder) {
    const struct {
        std::int32_t flag;
        std::int32_t host_result;
    } cases[] = {{1, 1}, {2, 1}, {-1, 0}, {INT32_MIN, -7}};
    for (const auto& c : cases) {
        SCOPED_TRACE("flag " + std::to_string(c.flag) + ", host result " +
                     std::to_string(c.host_result));
        zav_host_reset();
        zav_host_set_register_result(c.host_result);
        EXPECT_EQ(vok_main(TEST_PROVIDER, c.flag), 1);
        const auto calls = calls_from(0);
        ASSERT_EQ(calls.size(), 3u);
        std::vector<std::intptr_t> functions;
        for (int t = 0; t < 3; ++t) {
            SCOPED_TRACE("table " + std::to_string(t + 1));
            const HOST_CALL& call = calls[static_cast<std::size_t>(t)];
            EXPECT_EQ(call.kind, CALL_REGISTER);
            EXPECT_EQ(call.arguments[0], TEST_PROVIDER);
            EXPECT_STREQ(call.interface_name, "ZAV pipeline filter");
            EXPECT_EQ(call.arguments[2], 4u);
            ASSERT_EQ(call.records_copied, 4);
            for (int r = 0; r < TABLE_ENTRIES; ++r) {
                SCOPED_TRACE("row " + std::to_string(r + 1));
                const EXPECTED_ROW& want = TABLES[t][r];
                const HOST_ENTRY& got = call.records[r];
                EXPECT_EQ(got.kind, want.kind);
                EXPECT_STREQ(got.name, want.name);
                EXPECT_EQ(got.value_kind, want.value_kind);
                if (want.kind == ENTRY_ATTRIBUTE) {
                    EXPECT_EQ(got.token, want.token);
                } else {
                    EXPECT_TRUE(inside_module(static_cast<std::uintptr_t>(got.token)));
                    functions.push_back(got.token);
                }
            }
        }
        // Nine distinct entry functions.
        std::sort(functions.begin(), functions.end());
        EXPECT_EQ(std::adjacent_find(functions.begin(), functions.end()), functions.end());
        EXPECT_EQ(functions.size(), 9u);
    }
}

// Each function row's token is the entry its name says: called through the
// token registered under each name, every entry shows its own behaviour
// (which no other entry shares), in an order that leaves each probe's
// starting state known.
TEST_F(Registration, EachFunctionTokenIsTheEntryOfItsName) {
    const auto calls = calls_from(0);
    ASSERT_GE(calls.size(), 3u);
    const auto token = [&](const char* name) -> std::intptr_t {
        for (int t = 0; t < 3; ++t) {
            const HOST_CALL& call = calls[static_cast<std::size_t>(t)];
            for (int r = 0; r < call.records_copied; ++r)
                if (std::string(call.records[r].name) == name)
                    return call.records[r].token;
        }
        ADD_FAILURE() << name << " not registered";
        return 0;
    };
    const auto query =
        reinterpret_cast<QUERY_ATTRIBUTE_FUNCTION>(token("PROVIDER_query_attribute"));
    const auto startup = reinterpret_cast<STATUS_FUNCTION>(token("FLT_startup"));
    const auto shutdown = reinterpret_cast<STATUS_FUNCTION>(token("FLT_shutdown"));
    const auto error = reinterpret_cast<ERROR_FUNCTION>(token("FLT_error"));
    const auto open = reinterpret_cast<OPEN_DRIVER_FUNCTION>(token("FLT_open_driver"));
    const auto close = reinterpret_cast<CLOSE_DRIVER_FUNCTION>(token("FLT_close_driver"));
    const auto premix = reinterpret_cast<PREMIX_PROCESS_FUNCTION>(token("FLT_premix_process"));
    const auto postmix = reinterpret_cast<POSTMIX_PROCESS_FUNCTION>(token("FLT_postmix_process"));
    const auto preference =
        reinterpret_cast<PROVIDER_PREFERENCE_FUNCTION>(token("FLT_set_provider_preference"));
    ASSERT_FALSE(HasFailure());

    EXPECT_EQ(query(-101), 0x700) << "PROVIDER_query_attribute: Version";
    EXPECT_EQ(query(0), 2) << "PROVIDER_query_attribute: Flags";
    EXPECT_EQ(error(), nullptr) << "FLT_error on a fresh module";
    EXPECT_EQ(shutdown(), 8) << "FLT_shutdown on a stopped provider";
    EXPECT_STREQ(error(), "Not initialized") << "FLT_error";
    EXPECT_EQ(preference(1, 2), -1) << "FLT_set_provider_preference";
    premix(3);
    EXPECT_STREQ(error(), "Not initialized") << "FLT_premix_process changed the error text";
    EXPECT_EQ(startup(), 0) << "FLT_startup from stopped";
    EXPECT_EQ(error(), nullptr) << "FLT_startup empties the text";
    EXPECT_EQ(startup(), 2) << "FLT_startup when started";
    EXPECT_EQ(shutdown(), 0) << "FLT_shutdown when started";

    const std::int32_t live = zav_host_live_blocks();
    HOST_DRIVER driver;
    fill_host_driver(driver);
    void* instance = open(&driver);
    ASSERT_NE(instance, nullptr) << "FLT_open_driver";
    EXPECT_EQ(zav_host_live_blocks(), live + 3) << "FLT_open_driver allocates three blocks";
    const MIX_STREAM frames = make_noise(4, 1);
    feed(driver, frames, 0, 4);
    std::int16_t out[10];
    std::fill(std::begin(out), std::end(out), std::int16_t{0x7E7E});
    EXPECT_EQ(postmix(instance, out), 1) << "FLT_postmix_process";
    EXPECT_NE(out[0], 0x7E7E) << "FLT_postmix_process writes the frames";
    EXPECT_EQ(out[8], 0x7E7E) << "FLT_postmix_process writes four frames only";
    EXPECT_EQ(close(instance), 0) << "FLT_close_driver";
    EXPECT_EQ(zav_host_live_blocks(), live) << "FLT_close_driver frees the blocks";
}

// A second registering call repeats the three calls; the registry then holds
// the twelve entries once each.
TEST_F(Registration, SecondRegisteringCallRepeatsTheCalls) {
    EXPECT_EQ(vok_main(TEST_PROVIDER, 1), 1);
    const auto calls = calls_from(calls_after_setup);
    ASSERT_EQ(calls.size(), 3u);
    for (const HOST_CALL& call : calls)
        EXPECT_EQ(call.kind, CALL_REGISTER);
    EXPECT_EQ(zav_host_entry_count(), 12);
}

// A zero flag makes one unregister call with the provider and three zeros,
// and no registration; the host then holds nothing of the provider.
TEST_F(Registration, ZeroFlagUnregistersOnly) {
    ASSERT_EQ(zav_host_entry_count(), 12);
    zav_host_set_register_result(0);
    EXPECT_EQ(vok_main(TEST_PROVIDER, 0), 1);
    const auto calls = calls_from(calls_after_setup);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, CALL_UNREGISTER);
    EXPECT_EQ(calls[0].arguments[0], TEST_PROVIDER);
    EXPECT_EQ(calls[0].arguments[1], 0u);
    EXPECT_EQ(calls[0].arguments[2], 0u);
    EXPECT_EQ(calls[0].arguments[3], 0u);
    EXPECT_EQ(zav_host_entry_count(), 0);
}

// The loader's entry for a module: its flags hold "no thread notifications"
// once DisableThreadLibraryCalls has taken effect. The flags word follows
// the base name in the loader's record, the first of the fields the SDK
// header lists as Reserved5.
constexpr ULONG LOADER_NO_THREAD_CALLS = 0x00040000;

bool loader_flags(HMODULE module, ULONG& flags) {
    // The SDK reads the thread block through a zero-length array, which the
    // compiler's bounds check cannot see past.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
    const PEB* peb = NtCurrentTeb()->ProcessEnvironmentBlock;
#pragma GCC diagnostic pop
    const LIST_ENTRY* head = &peb->Ldr->InMemoryOrderModuleList;
    for (const LIST_ENTRY* link = head->Flink; link != head; link = link->Flink) {
        const auto* entry = CONTAINING_RECORD(link, LDR_DATA_TABLE_ENTRY, InMemoryOrderLinks);
        if (entry->DllBase == module) {
            flags = static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(entry->Reserved5[0]));
            return true;
        }
    }
    return false;
}

DWORD WINAPI idle_thread(LPVOID) {
    return 7;
}

// The module's entry point, as the loader finds it in the image's header.
using DLL_ENTRY = BOOL(WINAPI*)(HINSTANCE, DWORD, LPVOID);
DLL_ENTRY entry_point(HMODULE module) {
    const auto base = reinterpret_cast<std::uintptr_t>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(module);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    return reinterpret_cast<DLL_ENTRY>(base + nt->OptionalHeader.AddressOfEntryPoint);
}

// Process attach asks for thread notifications to stop and accepts the
// load; threads come and go while the module is loaded; detach accepts the
// unload. (The loader unloads a module whatever its detach returns, so the
// answer is read by calling the entry point itself.)
TEST(LoadNotifications, AttachStopsThreadNotificationsAndDetachSucceeds) {
    HMODULE module = LoadLibraryA(module_path());
    ASSERT_NE(module, nullptr);
    ULONG flags = 0;
    ASSERT_TRUE(loader_flags(module, flags));
    EXPECT_NE(flags & LOADER_NO_THREAD_CALLS, 0u) << std::hex << "loader flags 0x" << flags;

    HANDLE thread = CreateThread(nullptr, 0, idle_thread, nullptr, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 7u);
    CloseHandle(thread);

    const DLL_ENTRY entry = entry_point(module);
    for (DWORD reason : {DLL_PROCESS_ATTACH, DLL_THREAD_ATTACH, DLL_THREAD_DETACH})
        EXPECT_EQ(entry(module, reason, nullptr), TRUE) << "notification " << reason;
    EXPECT_EQ(entry(module, DLL_PROCESS_DETACH, nullptr), TRUE) << "process detach";
    EXPECT_NE(FreeLibrary(module), 0);
    EXPECT_EQ(GetModuleHandleA(module_path()), nullptr) << "module still loaded";
}

} // namespace
