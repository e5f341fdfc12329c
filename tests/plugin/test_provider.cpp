// SPDX-License-Identifier: Zlib
// The provider service through its registered entries: attributes, the
// start count with its result codes, the error text and the two entries with
// fixed answers.
#include <string>

#include "module_fixture.h"

namespace {

class Provider : public ModuleTest {
  protected:
    void SetUp() override {
        ModuleTest::SetUp();
        startup = entry<STATUS_FUNCTION>("FLT_startup");
        shutdown = entry<STATUS_FUNCTION>("FLT_shutdown");
        error = entry<ERROR_FUNCTION>("FLT_error");
    }

    // The error text, or "(null)" when FLT_error returns null.
    std::string error_text() const {
        const char* text = error();
        return text != nullptr ? text : "(null)";
    }

    STATUS_FUNCTION startup = nullptr;
    STATUS_FUNCTION shutdown = nullptr;
    ERROR_FUNCTION error = nullptr;
};

// From a freshly loaded module: a sequence of start-ups and shut-downs, each
// with its result and the error text it leaves. Every start-up counts, also
// one that answers "Already started"; a successful shut-down leaves the text.
TEST_F(Provider, StartCountResultsAndErrorText) {
    enum STEP_CALL { STARTUP, SHUTDOWN };
    const struct {
        STEP_CALL call;
        std::int32_t result;
        const char* text;
    } steps[] = {
        {SHUTDOWN, 8, "Not initialized"}, // stopped: the count stays 0
        {STARTUP, 0, "(null)"},           // from 0: empties the text
        {STARTUP, 2, "Already started"},  // count 2
        {SHUTDOWN, 0, "Already started"}, // count 1
        {SHUTDOWN, 0, "Already started"}, // count 0
        {SHUTDOWN, 8, "Not initialized"}, {STARTUP, 0, "(null)"}, {SHUTDOWN, 0, "(null)"},
    };
    EXPECT_EQ(error(), nullptr) << "a fresh module reports no error";
    int index = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE("step " + std::to_string(index++));
        const std::int32_t result = step.call == STARTUP ? startup() : shutdown();
        EXPECT_EQ(result, step.result);
        EXPECT_EQ(error_text(), step.text);
        EXPECT_EQ(error_text(), step.text) << "reading the text changes it";
    }
}

// "Out of memory" from a failed open: a first start-up empties it, a start-up
// on a started provider replaces it. A shorter message leaves the bytes
// behind its NUL as they were.
TEST_F(Provider, OutOfMemoryAndTheNextStartup) {
    const auto open_driver = entry<OPEN_DRIVER_FUNCTION>("FLT_open_driver");
    HOST_DRIVER driver;
    fill_host_driver(driver);

    zav_host_fail_request(1);
    EXPECT_EQ(open_driver(&driver), nullptr);
    EXPECT_EQ(error_text(), "Out of memory");
    EXPECT_EQ(startup(), 0);
    EXPECT_EQ(error(), nullptr);

    zav_host_fail_request(1);
    EXPECT_EQ(open_driver(&driver), nullptr);
    EXPECT_EQ(error_text(), "Out of memory");
    EXPECT_EQ(startup(), 2);
    EXPECT_EQ(error_text(), "Already started");

    zav_host_fail_request(1);
    EXPECT_EQ(open_driver(&driver), nullptr);
    const char* text = error();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text, 16), std::string("Out of memory\0d\0", 16));
}

TEST_F(Provider, Attributes) {
    const auto query = entry<QUERY_ATTRIBUTE_FUNCTION>("PROVIDER_query_attribute");
    const struct {
        std::int32_t token;
        std::intptr_t value;
    } numbers[] = {{0, 2}, {-101, 1792}, {1, 0}, {-1, 0}, {-102, 0}, {100, 0}, {-99, 0}};
    for (const auto& c : numbers)
        EXPECT_EQ(query(c.token), c.value) << "token " << c.token;
    const std::intptr_t name = query(-100);
    ASSERT_TRUE(inside_module(static_cast<std::uintptr_t>(name)));
    EXPECT_STREQ(reinterpret_cast<const char*>(name), "Ostrel Halvane 6.1 Matrix Filter");
    EXPECT_EQ(query(-100), name) << "the name is one constant text";
}

// FLT_set_provider_preference answers -1 to anything; FLT_premix_process
// changes nothing that the other entries show.
TEST_F(Provider, FixedAnswers) {
    const auto preference = entry<PROVIDER_PREFERENCE_FUNCTION>("FLT_set_provider_preference");
    const auto premix = entry<PREMIX_PROCESS_FUNCTION>("FLT_premix_process");
    const std::int32_t arguments[][2] = {{0, 0}, {1, 2}, {-1, INT32_MAX}, {INT32_MIN, 7}};
    for (const auto& a : arguments)
        EXPECT_EQ(preference(a[0], a[1]), -1) << a[0] << ", " << a[1];

    for (std::int32_t argument : {0, 1, -1, INT32_MIN})
        premix(argument);
    EXPECT_EQ(error(), nullptr);
    EXPECT_EQ(zav_host_call_count(), calls_after_setup);
    EXPECT_EQ(startup(), 0) << "the start count moved";
}

} // namespace
