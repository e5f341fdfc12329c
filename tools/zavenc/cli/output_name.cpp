// SPDX-License-Identifier: Zlib
#include "output_name.h"

#include <cstring>
#include <vector>

#include "platform.h"

namespace {

// The names pieces_of accepts between braces. field_value has a branch for each but "type", which
// is its fallthrough, so a name added here without a branch there would expand to the type.
const char* const FIELDS[] = {"stem", "ext", "parent", "dir", "type"};

bool is_separator(char c) {
    // strchr also matches the terminating zero of PATH_SEPARATORS, so without the second test a
    // NUL character would count as a separator.
    return std::strchr(PATH_SEPARATORS, c) != nullptr && c != '\0';
}

// One piece of a pattern: literal text, or a field by its name.
struct PIECE {
    // When true, text is the name between the braces; when false, it is literal text with doubled
    // braces already reduced to one.
    bool field;
    std::string text;
};

// Splits a pattern into its pieces; false with problem set for a brace that
// opens no field or closes none, or an unknown field.
bool pieces_of(const std::string& pattern, std::vector<PIECE>& pieces, std::string& problem) {
    pieces.clear();
    std::string literal;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        // Doubled braces are tested before single ones, so "{{stem}}" gives the literal text
        // "{stem}", while "{{{stem}}}" gives the field between two literal braces.
        if ((c == '{' || c == '}') && i + 1 < pattern.size() && pattern[i + 1] == c) {
            literal += c;
            ++i;
            continue;
        }
        if (c == '}') {
            problem = "a } that closes no field (write }} for a brace)";
            return false;
        }
        if (c != '{') {
            literal += c;
            continue;
        }
        // The first } ends the field, so "{}" yields an empty name, which is refused below as
        // unknown.
        const std::size_t close = pattern.find('}', i + 1);
        if (close == std::string::npos) {
            problem = "a { that no } closes (write {{ for a brace)";
            return false;
        }
        const std::string field = pattern.substr(i + 1, close - i - 1);
        bool known = false;
        for (const char* f : FIELDS)
            known = known || field == f;
        if (!known) {
            problem = "{" + field +
                      "} is no field; the fields are {stem} {ext} {parent} {dir} "
                      "{type}";
            return false;
        }
        // Text gathered so far goes in before the field, keeping the pieces in the pattern's
        // order.
        if (!literal.empty())
            pieces.push_back({false, literal});
        literal.clear();
        pieces.push_back({true, field});
        i = close;
    }
    if (!literal.empty())
        pieces.push_back({false, literal});
    return true;
}

const std::string& field_value(const NAME_FIELDS& fields, const std::string& name) {
    if (name == "stem")
        return fields.stem;
    if (name == "ext")
        return fields.ext;
    if (name == "parent")
        return fields.parent;
    if (name == "dir")
        return fields.dir;
    return fields.type;
}

// The parts of a name between separators, empty ones included.
std::vector<std::string> parts_of(const std::string& name) {
    // Starting with one part, n separators give n + 1 parts: "a//b" gives "a", "" and "b".
    // check_name_pattern refuses the empty ones, expand_name_pattern skips them.
    std::vector<std::string> parts(1);
    for (const char c : name) {
        if (is_separator(c))
            parts.emplace_back();
        else
            parts.back() += c;
    }
    return parts;
}

} // namespace

bool check_name_pattern(const std::string& pattern, std::string& problem) {
    std::vector<PIECE> pieces;
    if (pattern.empty()) {
        problem = "--name needs a pattern such as {stem}.{ext}.wav";
        return false;
    }
    if (!pieces_of(pattern, pieces, problem)) {
        problem = "--name " + pattern + ": " + problem;
        return false;
    }
    // A letter and a colon count as a drive on every system, even with no separator after them, as
    // in "c:x.wav".
    const bool drive =
        pattern.size() >= 2 && pattern[1] == ':' &&
        ((pattern[0] >= 'A' && pattern[0] <= 'Z') || (pattern[0] >= 'a' && pattern[0] <= 'z'));
    if (is_separator(pattern[0]) || drive) {
        problem =
            "--name " + pattern + ": an absolute name; the pattern names each output below -o DIR";
        return false;
    }
#ifdef _WIN32
    // past a drive's, a colon names a stream of a file (x.wav:y), not a file
    if (pattern.find(':') != std::string::npos && !drive) {
        problem = "--name " + pattern + ": a ':' names no file on Windows";
        return false;
    }
#endif
    // Tested before the parts, where "out/" would otherwise be reported as two separators with
    // nothing between.
    if (is_separator(pattern.back())) {
        problem = "--name " + pattern + ": ends in a folder; the pattern names a file";
        return false;
    }
    // the literal text's own parts: the fields' values are checked for each
    // file when expanded
    std::string literal;
    // Each field becomes one character that is neither a dot nor a separator, so
    // "{dir}/{stem}.wav" passes whatever the values turn out to be, while "{stem}/../x" is refused
    // for its "..".
    for (const PIECE& piece : pieces)
        literal += piece.field ? std::string("\x01") : piece.text;
    for (const std::string& part : parts_of(literal)) {
        if (part == "." || part == "..") {
            problem = "--name " + pattern + ": a part " + part +
                      "; outputs stay below -o DIR, in folders the pattern makes there";
            return false;
        }
        if (part.empty()) {
            problem = "--name " + pattern + ": two separators with nothing between";
            return false;
        }
    }
    return true;
}

// Parsing rather than searching the text keeps "{{dir}}", which is literal, from counting as a
// use. A pattern that does not parse uses nothing.
bool pattern_uses(const std::string& pattern, const char* field) {
    std::vector<PIECE> pieces;
    std::string ignored;
    if (!pieces_of(pattern, pieces, ignored))
        return false;
    for (const PIECE& piece : pieces)
        if (piece.field && piece.text == field)
            return true;
    return false;
}

bool expand_name_pattern(const std::string& pattern, const NAME_FIELDS& fields, std::string& name,
                         std::string& problem) {
    std::vector<PIECE> pieces;
    // Cleared first, so name is empty after any failure.
    name.clear();
    if (!pieces_of(pattern, pieces, problem))
        return false;
    std::string expanded;
    for (const PIECE& piece : pieces)
        expanded += piece.field ? field_value(fields, piece.text) : piece.text;
    // The joined text is checked, not each value, because values and literals combine:
    // "{stem}.{ext}" with both fields empty gives ".".
    for (const std::string& part : parts_of(expanded)) {
        // With an empty dir, "{dir}/{stem}.wav" expands to "/a.wav" for the stem "a"; dropping the
        // empty part leaves the relative "a.wav".
        if (part.empty())
            continue;
        if (part == "." || part == "..") {
            problem = "--name " + pattern + " gives " + expanded + ", whose part " + part +
                      " would not name a file below -o DIR";
            name.clear();
            return false;
        }
        name += (name.empty() ? "" : "/") + part;
    }
    if (name.empty()) {
        problem = "--name " + pattern + " gives an empty name";
        return false;
    }
    return true;
}

std::string windows_device_part(const std::string& name) {
    std::string part;
    // Runs one step past the end so that the last part is tested by the same code as those before
    // a separator.
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i < name.size() && name[i] != '/' && name[i] != '\\') {
            part += name[i];
            continue;
        }
        // Cuts at the first dot, not the last, so "nul.x.wav" is tested as "nul".
        std::string base = part.substr(0, part.find('.'));
        while (!base.empty() && base.back() == ' ')
            base.pop_back();
        std::string upper;
        for (const char c : base)
            upper += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        // The length test comes first: it keeps upper[3] in range and lets "COM10" through.
        const bool numbered = upper.size() == 4 && upper[3] >= '1' && upper[3] <= '9' &&
                              (upper.starts_with("COM") || upper.starts_with("LPT"));
        // Returns the part as written, extension included: "x/con.wav" gives "con.wav".
        if (numbered || upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL")
            return part;
        part.clear();
    }
    return std::string();
}

std::string name_option_text(const std::string& pattern) {
#ifdef _WIN32
    // cmd.exe and PowerShell (where braces open a script block) both take
    // double quotes
    return "--name \"" + pattern + "\"";
#else
    // Within single quotes a POSIX shell expands nothing, so braces and $ reach the program
    // unchanged.
    return "--name '" + pattern + "'";
#endif
}
