// SPDX-License-Identifier: Zlib
// The names of an output's temporary files, the same on every system: a
// temporary file of the output named BASE is ".BASE.HEX.zavenc-part", or
// ".HEX.zavenc-part" where the longer name does not fit the folder's file
// system; HEX is 16 hex digits no other writer picks.
#pragma once

#include <string>

// Both names for one new temporary file of the output named base, with the
// same HEX: full is ".BASE.HEX.zavenc-part", brief ".HEX.zavenc-part".
struct TEMPORARY_NAMES {
    std::string full;
    std::string brief;
};
TEMPORARY_NAMES new_temporary_names(const std::string& base);

// Whether the name of a folder's entry is a temporary file of the output
// named base, or a brief temporary name (of any output).
bool temporary_of(const std::string& name, const std::string& base);
