// SPDX-License-Identifier: Zlib
// A Windows command line split as the C runtime splits it, what was quoted
// (which keeps its wildcards as typed), and the wildcard match. The expected
// words follow from the runtime's documented rules for quotes and
// backslashes, worked out by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_line.h"

// Three functions are checked against fixed tables: the splitter, the test for wildcards and the
// matcher. The splitter's words are compared in text and in the flag that tells whether a quote
// stood in them. Failure messages carry the input, and the tests share no state, so they run in
// any order.
TEST(CommandLine, SplitAsTheRuntimeDoes) {
    const struct {
        const char* line;
        // One quote flags the whole word, even an escaped one: a\"b gives a"b with the flag set.
        // Backslashes count only before a quote: \\" is one backslash and a closing quote, \\\" a
        // backslash and a literal quote.
        std::vector<COMMAND_WORD> words;
    } cases[] = {
        {R"(zavenc.exe -o out in\*.wav)",
         {{"zavenc.exe", false}, {"-o", false}, {"out", false}, {R"(in\*.wav)", false}}},
        {R"("C:\Program Files\zavenc.exe" "a *.wav"  b)",
         {{R"(C:\Program Files\zavenc.exe)", true}, {"a *.wav", true}, {"b", false}}},
        {"z\ta\t\t b ", {{"z", false}, {"a", false}, {"b", false}}},
        {R"(z x"*"y.wav)", {{"z", false}, {"x*y.wav", true}}},
        {R"(z a\\b\c)", {{"z", false}, {R"(a\\b\c)", false}}},
        {R"(z "C:\out\\" next)", {{"z", false}, {R"(C:\out\)", true}, {"next", false}}},
        {R"(z a\"b a\\\"b)", {{"z", false}, {R"(a"b)", true}, {R"(a\"b)", true}}},
        {R"(z "say ""hi""" "")", {{"z", false}, {R"(say "hi")", true}, {"", true}}},
        {"z \"\xe7\x94\xb0\xe4\xb8\xad *.wav\"",
         {{"z", false}, {"\xe7\x94\xb0\xe4\xb8\xad *.wav", true}}},
        {"z", {{"z", false}}},
    };
    for (const auto& c : cases) {
        const std::vector<COMMAND_WORD> words = split_command_line(c.line);
        // Stops the test on a differing count, since the loop below indexes both lists.
        ASSERT_EQ(words.size(), c.words.size()) << c.line;
        for (std::size_t i = 0; i < words.size(); ++i) {
            EXPECT_EQ(words[i].text, c.words[i].text) << c.line << " word " << i;
            EXPECT_EQ(words[i].quoted, c.words[i].quoted) << c.line << " word " << i;
        }
    }
}

TEST(CommandLine, WildcardsInTheLastPartOnly) {
    EXPECT_TRUE(has_wildcards(R"(in\*.wav)"));
    EXPECT_TRUE(has_wildcards("take?.flac"));
    EXPECT_FALSE(has_wildcards(R"(in*\x.wav)"));
    EXPECT_FALSE(has_wildcards("in*/x.wav"));
    EXPECT_FALSE(has_wildcards(R"(C:\sounds\x.wav)"));
}

TEST(CommandLine, WildcardMatch) {
    // A star may match nothing, a question mark takes exactly one character, and *.* demands a
    // real dot.
    const struct {
        const char *pattern, *name;
        bool matches;
    } cases[] = {
        {"*.wav", "a.wav", true},
        {"*.wav", "A.WAV", true},
        {"*.wav", "a.wave", false},
        {"*.wav", ".wav", true},
        {"*", "anything.flac", true},
        {"take?.wav", "take1.wav", true},
        {"take?.wav", "take12.wav", false},
        {"take?.wav", "take.wav", false},
        {"?.wav", "\xe7\x94\xb0.wav", true}, // one character of three bytes
        {"??.wav", "\xe7\x94\xb0.wav", false},
        {"*\xe7\x94\xb0*", "\xe3\x83\xa6\xe7\x94\xb0\xe4\xb8\xad", true},
        {"a*b*c", "axxbyyc", true},
        {"a*b*c", "axxbyy", false},
        {"*.*", "noext", false},
        {"**x", "x", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(wildcard_match(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
}
