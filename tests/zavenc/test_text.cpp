// SPDX-License-Identifier: Zlib
// Text from files on a terminal and in JSON: every control character (C0,
// DEL, C1) and every byte of invalid UTF-8 (surrogates, overlong forms, code
// points past U+10FFFF) escaped; printable characters pass. The expected
// strings follow from the two escapes' definitions, worked out by hand.
#include <gtest/gtest.h>

#include <string>

#include "info.h"
#include "library_messages.h"
#include "terminal_text.h"

TEST(TerminalText, ControlsAndInvalidBytesEscaped) {
    const struct {
        const char* what;
        std::string text, shown;
    } cases[] = {
        {"unit separator U+001F",
         "a\x1f"
         "b",
         "a\\x1fb"},
        {"escape, as a cursor move begins", "\x1b[2J", "\\x1b[2J"},
        {"DEL", "\x7f", "\\x7f"},
        {"backslash", "\\", "\\\\"},
        {"C1 control U+0085", "\xc2\x85", "\\xc2\\x85"},
        {"C1 control U+009F", "\xc2\x9f", "\\xc2\\x9f"},
        {"no-break space U+00A0", "\xc2\xa0", "\xc2\xa0"},
        {"e acute", "\xc3\xa9", "\xc3\xa9"},
        {"a surrogate, U+D800", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"an overlong '/'", "\xc0\xaf", "\\xc0\\xaf"},
        {"past U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"a cut sequence", "\xe9\x9f", "\\xe9\\x9f"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(escape_text(c.text), c.shown) << c.what;
}

TEST(TerminalText, CountsTakeTheSingularForOne) {
    EXPECT_EQ(count_text(1, "frame"), "1 frame");
    EXPECT_EQ(count_text(0, "frame"), "0 frames");
    EXPECT_EQ(count_text(2, "frame"), "2 frames");
    EXPECT_EQ(count_text(-1, "frame"), "-1 frames");
}

TEST(JsonString, ControlsEscapedAndInvalidBytesReplaced) {
    const struct {
        const char* what;
        std::string text, json;
    } cases[] = {
        {"unit separator U+001F", "\x1f", "\"\\u001f\""},
        {"DEL", "\x7f", "\"\\u007f\""},
        {"quote and backslash", "\"\\", "\"\\\"\\\\\""},
        {"C1 control U+0085", "\xc2\x85", "\"\\u0085\""},
        {"e acute", "\xc3\xa9", "\"\\u00e9\""},
        {"above U+FFFF, a surrogate pair", "\xf0\x9f\x98\x80", "\"\\ud83d\\ude00\""},
        {"a surrogate's bytes, each replaced", "\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},
        {"an overlong '/'", "\xc0\xaf", "\"\\ufffd\\ufffd\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(json_string(c.text), c.json) << c.what;
}

// A library's message as one line: Windows's system texts (FormatMessage's,
// which libsndfile passes on) end in CR LF, others in LF or spaces; what
// stands inside the text stays.
TEST(LibraryText, LineEndsTrimmed) {
    const struct {
        const char* text;
        const char* line;
    } cases[] = {
        {"The pipe is being closed.\r\n", "The pipe is being closed."},
        {"flac decoder lost sync.\n", "flac decoder lost sync."},
        {"two\r\nlines\r\n", "two\r\nlines"},
        {"trailing spaces  ", "trailing spaces"},
        {"\r\n", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(library_text(c.text), c.line) << c.text;
}
