// SPDX-License-Identifier: Zlib
// The provider service linked into the test itself rather than loaded, so
// that the start count can be set where no sequence of calls through the
// module reaches in reasonable time.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "provider.h"

namespace {

// At INT32_MAX a start-up still answers "Already started" and leaves the
// count there; shut-downs then count down from it.
TEST(ProviderState, StartCountSaturatesAtItsLargestValue) {
    provider_state.start_count = INT32_MAX - 1;
    provider_state.error_text[0] = '\0';
    EXPECT_EQ(FLT_startup(), RESULT_ALREADY_STARTED);
    EXPECT_EQ(provider_state.start_count, INT32_MAX);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(FLT_startup(), RESULT_ALREADY_STARTED);
        EXPECT_EQ(provider_state.start_count, INT32_MAX);
    }
    EXPECT_EQ(std::string(FLT_error()), "Already started");
    EXPECT_EQ(FLT_shutdown(), RESULT_OK);
    EXPECT_EQ(provider_state.start_count, INT32_MAX - 1);
}

} // namespace
