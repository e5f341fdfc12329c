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
    std::intptr_t token; // attributes only; functions are checked by address range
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

// Process attach asks for thread notifications to stop and accepts the
// load; threads come and go while the module is loaded; detach accepts the
// unload.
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

    EXPECT_NE(FreeLibrary(module), 0);
    EXPECT_EQ(GetModuleHandleA(module_path()), nullptr) << "module still loaded";
}

} // namespace
