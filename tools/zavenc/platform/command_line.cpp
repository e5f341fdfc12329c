// SPDX-License-Identifier: Zlib
#include "command_line.h"

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// The bytes of the UTF-8 character that starts with lead: one for ASCII and
// for a stray byte.
std::size_t character_length(unsigned char lead) {
    return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
}

// Leaves bytes above ASCII alone, so the parts of a longer UTF-8 character are compared exactly.
char folded(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

std::vector<COMMAND_WORD> split_command_line(const std::string& line) {
    std::vector<COMMAND_WORD> words;
    std::size_t i = 0;
    // the program's name: quotes only group, backslashes are path separators
    COMMAND_WORD program{{}, false};
    for (bool inside = false; i < line.size() && (inside || !is_blank(line[i])); ++i) {
        if (line[i] == '"') {
            inside = !inside;
            program.quoted = true;
        } else {
            program.text += line[i];
        }
    }
    words.push_back(program);
    for (;;) {
        while (i < line.size() && is_blank(line[i]))
            ++i;
        // Blanks at the end of the line add no word, while a bare "" still gives an empty one,
        // marked as quoted.
        if (i >= line.size())
            break;
        COMMAND_WORD word{{}, false};
        bool inside = false;
        while (i < line.size() && (inside || !is_blank(line[i]))) {
            if (line[i] == '\\') {
                std::size_t slashes = 0;
                // The whole run is counted first, because what backslashes mean depends on whether
                // a quote follows them.
                while (i < line.size() && line[i] == '\\') {
                    ++slashes;
                    ++i;
                }
                if (i < line.size() && line[i] == '"') {
                    word.text.append(slashes / 2, '\\');
                    // Three backslashes and a quote give one backslash and a literal quote, which
                    // is stepped over here. After an even number the quote stays at i, and the
                    // next pass opens or closes with it.
                    if (slashes % 2 == 1) {
                        word.text += '"';
                        word.quoted = true;
                        ++i;
                    }
                } else {
                    word.text.append(slashes, '\\');
                }
            } else if (line[i] == '"') {
                word.quoted = true;
                // The state stays inside after a doubled quote, so "a""b c" is one word, a"b c.
                if (inside && i + 1 < line.size() && line[i + 1] == '"') {
                    word.text += '"';
                    i += 2;
                } else {
                    inside = !inside;
                    ++i;
                }
            } else {
                word.text += line[i++];
            }
        }
        words.push_back(word);
    }
    return words;
}

bool has_wildcards(const std::string& argument) {
    const std::size_t folder_end = argument.find_last_of("/\\");
    const std::size_t start = folder_end == std::string::npos ? 0 : folder_end + 1;
    return argument.find_first_of("*?", start) != std::string::npos;
}

// On a mismatch the last '*' takes one more character of the name and matching resumes after it;
// earlier ones need no retry. For "*ab" and "aab", 'b' fails against the second 'a', so the star
// takes the first 'a' and the rest matches.
bool wildcard_match(const std::string& pattern, const std::string& name) {
    // the classic matcher with one point to come back to: the last '*'
    std::size_t p = 0, n = 0;
    std::size_t star = std::string::npos, star_name = 0;
    while (n < name.size()) {
        const std::size_t length = character_length(static_cast<unsigned char>(name[n]));
        // Tested before the plain comparison, so that a '*' in the pattern is a wildcard even
        // where the name has a '*' too.
        if (p < pattern.size() && pattern[p] == '*') {
            star = ++p;
            star_name = n;
        } else if (p < pattern.size() && pattern[p] == '?') {
            ++p;
            n += length;
        } else if (p < pattern.size() && folded(pattern[p]) == folded(name[n])) {
            ++p;
            ++n;
        } else if (star != std::string::npos) {
            p = star;
            // Moves by a whole character, so that a '?' after the star never starts in the middle
            // of one.
            star_name += character_length(static_cast<unsigned char>(name[star_name]));
            n = star_name;
        } else {
            return false;
        }
    }
    // The name is used up, so what is left of the pattern may only be stars: "a*" matches "a",
    // "a?" does not.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}
