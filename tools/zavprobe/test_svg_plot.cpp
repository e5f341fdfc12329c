// SPDX-License-Identifier: Zlib
// Legend text beside a panel: lines within the legend's room, whatever a file
// is called, a long name kept recognisable by its start and its end.
#include <gtest/gtest.h>

#include <string>

#include "svg_plot.h"

namespace {

// The room text takes: two for a character of three or four bytes (the CJK
// used below), one for any other.
std::size_t room(const std::string& text) {
    std::size_t n = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        n += (byte & 0xC0) == 0x80 ? 0 : byte >= 0xE0 ? 2 : 1;
    }
    return n;
}

} // namespace

TEST(LegendLines, FitTheRoomAndKeepTheNamesEnds) {
    const struct {
        const char* label;
        const char* first; // the first line
        const char* last;  // the last line
    } cases[] = {
        // 27 characters fill a line; a break goes where the label has one
        {"plain.wav: step 181, inside 2989", "plain.wav: step 181, inside", "2989"},
        {"plain.wav:\nstep 181, inside 2989", "plain.wav:", "step 181, inside 2989"},
        // 43 characters: 12 of the start, an ellipsis (the room of two) and 13 of
        // the end
        {"ambience_forest_night_loop_01_final_v3.wav:\nstep 416, inside 2977",
         "ambience_for\xe2\x80\xa6"
         "final_v3.wav:",
         "step 416, inside 2977"},
        // twenty glyphs of two each and .wav: 6 glyphs (12), the ellipsis (2),
        // 4 glyphs and .wav (12; a fifth glyph would take 14 of the 13 left)
        {"\xe9\x9f\xb3\xe9\x9f\xb3\xe9\x9f\xb3\xe9\x9f\xb3\xe9\x9f\xb3\xe9\x9f\xb3\xe9\x9f\xb3\xe9"
         "\x9f\xb3\xe9\x9f\xb3\xe9\x9f\xb3\xe9\x9f\xb3\xe9\x9f\xb3\xe9\x9f\xb3\xe9\x9f\xb3\xe9\x9f"
         "\xb3\xe9\x9f\xb3\xe9\x9f\xb3\xe9\x9f\xb3\xe9\x9f\xb3\xe9\x9f\xb3.wav",
         "\xe9\x9f\xb3\xe9\x9f\xb3\xe9\x9f\xb3\xe9\x9f\xb3\xe9\x9f\xb3\xe9\x9f\xb3\xe2\x80\xa6\xe9"
         "\x9f\xb3\xe9\x9f\xb3\xe9\x9f\xb3\xe9\x9f\xb3.wav",
         nullptr},
        {"short", "short", "short"},
    };
    for (const auto& c : cases) {
        const std::vector<std::string> lines = legend_lines(c.label);
        ASSERT_FALSE(lines.empty()) << c.label;
        for (const std::string& line : lines)
            EXPECT_LE(room(line), LEGEND_CHARACTERS) << c.label << ": " << line;
        EXPECT_EQ(lines.front(), c.first) << c.label;
        if (c.last != nullptr) {
            EXPECT_EQ(lines.back(), c.last) << c.label;
        }
    }
}
