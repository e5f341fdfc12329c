// SPDX-License-Identifier: Zlib
// --name patterns: the patterns refused as given, and each field's expansion
// for inputs whose names try to leave the output folder. The expected names
// follow from the fields' definitions, written out by hand.
#include <gtest/gtest.h>

#include <string>

#include "output_name.h"

TEST(OutputName, PatternsThatMayNotBeUsed) {
    const struct {
        const char* pattern;
        const char* says; // a part of the problem's text
    } cases[] = {
        {"", "needs a pattern"},
        {"../{stem}.wav", "a part .."},
        {"{stem}/../x.wav", "a part .."},
        {"./{stem}.wav", "a part ."},
        {"/tmp/{stem}.wav", "absolute"},
        {"C:{stem}.wav", "absolute"},
        {"{stem}/", "ends in a folder"},
        {"a//{stem}.wav", "two separators"},
        {"{name}.wav", "{name} is no field"},
        {"{stem.wav", "no } closes"},
        {"{stem}}.wav", "closes no field"},
    };
    for (const auto& c : cases) {
        std::string problem;
        EXPECT_FALSE(check_name_pattern(c.pattern, problem)) << c.pattern;
        EXPECT_NE(problem.find(c.says), std::string::npos) << c.pattern << ": " << problem;
    }
}

TEST(OutputName, FieldsExpandBelowTheFolder) {
    const NAME_FIELDS take{"take", "ogg", "bank", "fx/doors", "wav"};
    const NAME_FIELDS top{"take", "", "in", "", "flac"};
    const struct {
        const char* pattern;
        const NAME_FIELDS& fields;
        const char* name;
    } cases[] = {
        {"{stem}.{ext}.wav", take, "take.ogg.wav"},
        {"{parent}-{stem}.{type}", take, "bank-take.wav"},
        {"{dir}/{stem}.{type}", take, "fx/doors/take.wav"},
        {"{dir}/{stem}.{type}", top, "take.flac"}, // an empty {dir} adds no part
        {"out/{stem}{ext}.wav", top, "out/take.wav"},
        {"{{{stem}}}.wav", take, "{take}.wav"},
    };
    for (const auto& c : cases) {
        std::string problem, name;
        ASSERT_TRUE(check_name_pattern(c.pattern, problem)) << c.pattern << ": " << problem;
        EXPECT_TRUE(expand_name_pattern(c.pattern, c.fields, name, problem)) << c.pattern;
        EXPECT_EQ(name, c.name) << c.pattern;
    }
}

// A file's own name cannot move its output: "...wav" has the stem "..", a
// file named ".." in no folder is the stem "." with an empty extension.
TEST(OutputName, NamesFromFilesThatWouldLeaveTheFolder) {
    const struct {
        const char* pattern;
        NAME_FIELDS fields;
    } cases[] = {
        {"{stem}/x.wav", {"..", "wav", "in", "", "wav"}},
        {"{stem}/{parent}.wav", {".", "", "in", "", "wav"}},
        {"{ext}", {"take", "", "in", "", "wav"}}, // an empty name
    };
    for (const auto& c : cases) {
        std::string problem, name;
        ASSERT_TRUE(check_name_pattern(c.pattern, problem)) << c.pattern;
        EXPECT_FALSE(expand_name_pattern(c.pattern, c.fields, name, problem)) << c.pattern;
        EXPECT_TRUE(name.empty()) << c.pattern << " gave " << name;
    }
}

// The names Windows keeps for its devices, in any part, case and extension.
TEST(OutputName, WindowsDeviceNames) {
    const struct {
        const char* name;
        const char* device;
    } cases[] = {
        {"con.wav", "con.wav"},
        {"fx/Aux .flac", "Aux .flac"},
        {"NUL", "NUL"},
        {"lpt9/take.wav", "lpt9"},
        {"nul.x.wav", "nul.x.wav"},
        {"com1\\x.wav", "com1"},
        {"console.wav", ""},
        {"com0.wav", ""},
        {"x.con", ""},
        {"take/conx.wav", ""},
        {"prn_take.wav", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(windows_device_part(c.name), c.device) << c.name;
}
