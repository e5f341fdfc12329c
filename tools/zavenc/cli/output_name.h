// SPDX-License-Identifier: Zlib
// --name PATTERN: the name each output gets below -o DIR, from fields of its
// input's name. A pattern is literal text with fields in braces:
//   {stem}   the input's file name without its last extension
//   {ext}    that extension, without its dot ("" when there is none)
//   {parent} the name of the folder the input is in
//   {dir}    the input's folder below the folder all inputs share (or
//            --base), its parts joined by separators; "" for that folder
//   {type}   the output container's extension (-t's, else wav)
// and {{ and }} for literal braces. '/' (and on Windows '\') in the pattern
// makes folders below DIR. Whatever the input's names hold, the expansion
// stays below DIR: a pattern that is absolute or names "." or ".." (or on
// Windows holds a ':', which would name a stream of a file) is refused
// when parsed, and an expansion with such a part (a file named "...wav" has
// the stem "..") is refused for that file alone.
#pragma once

#include <string>

// The fields of one input's name that a pattern may use.
struct NAME_FIELDS {
    std::string stem;
    std::string ext;
    std::string parent;
    std::string dir; // parts joined by '/' (or the system's separators)
    std::string type;
};

// Checks a pattern as given to --name. Returns false with problem set (a
// usage error's text) for a pattern that may not be used.
bool check_name_pattern(const std::string& pattern, std::string& problem);

// Whether a checked pattern uses the field named field ("dir", ...).
bool pattern_uses(const std::string& pattern, const char* field);

// Expands a checked pattern for one input.
//   pattern: in, passed by check_name_pattern
//   fields:  in, the input's fields
//   name:    out, the output's name below DIR, its parts joined by '/';
//            empty parts (an empty {dir}) left out
// Returns false with problem set when the expansion is empty or has a part
// "." or ".." (it would leave DIR or name DIR itself).
bool expand_name_pattern(const std::string& pattern, const NAME_FIELDS& fields, std::string& name,
                         std::string& problem);

// The part of name (its parts joined by '/' or '\') that Windows takes for
// a device, not a file: CON, PRN, AUX, NUL, COM1..COM9 or LPT1..LPT9 in any
// case, before any extension and trailing spaces ("con.wav", "Aux .flac",
// "nul.x.wav"). "" when there is none. An output so named would go to the
// device (or fail there), so zavenc.exe refuses it.
std::string windows_device_part(const std::string& name);

// The --name option with a pattern, quoted for this system's shells, as a
// message suggests it.
std::string name_option_text(const std::string& pattern);
