// SPDX-License-Identifier: Zlib
// The progress line at every terminal width, with names in several scripts:
// it is valid UTF-8 (no character cut in two) and never reaches the
// terminal's last column.
#include <gtest/gtest.h>

#include <string>

#include "progress.h"
#include "terminal_text.h"

namespace {

// The columns a terminal gives text: two for the CJK ideographs and the
// emoji used below (East Asian Wide), one for anything else here.
int display_columns(const std::string& text) {
    int columns = 0;
    for (std::size_t i = 0; i < text.size();) {
        unsigned code = static_cast<unsigned char>(text[i]);
        std::size_t length = code < 0x80 ? 1 : utf8_sequence(text, i, code);
        if (length == 0)
            return -1;
        columns += (code >= 0x4E00 && code <= 0x9FFF) || code >= 0x1F300 ? 2 : 1;
        i += length;
    }
    return columns;
}

std::string times(const std::string& text, int count) {
    std::string all;
    for (int k = 0; k < count; ++k)
        all += text;
    return all;
}

} // namespace

TEST(ProgressLine, WholeCharactersInsideTheWidth) {
    const std::string names[] = {
        "out/" + times("take", 20) + ".wav",
        "out/" + times("\xC3\xA9t\xC3\xA9", 20) + ".wav",         // été
        "out/" + times("\xE9\x9F\xB3", 40) + ".wav",              // 音
        "out/" + times("a\xF0\x9F\x8E\xB5\xC3\xA9", 20) + ".wav", // a🎵é
    };
    for (const std::string& name : names)
        for (int columns = 1; columns <= 140; ++columns) {
            const std::string line = progress_line(0.42, 12.0, name, columns);
            SCOPED_TRACE(name + " at " + std::to_string(columns) + " columns: " + line);
            EXPECT_TRUE(valid_utf8(line));
            EXPECT_LE(display_columns(line), columns - 1 > 0 ? columns - 1 : 0);
            if (columns > 4) {
                EXPECT_NE(line.find("42%"), std::string::npos);
            }
        }
}
