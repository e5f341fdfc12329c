// SPDX-License-Identifier: Zlib
// A Windows command line split into arguments as the C runtime splits it,
// and the wildcards '*' and '?' in arguments that were not quoted, which the
// tools expand themselves since cmd.exe leaves them as typed. Portable, so
// that its rules are tested everywhere; platform_windows.cpp uses it.
#pragma once

#include <string>
#include <vector>

// One argument and whether any of it was written inside quotes (or had an
// escaped quote): such an argument is taken as it stands.
struct COMMAND_WORD {
    std::string text;
    bool quoted;
};

// The arguments of a command line (UTF-8), the program's name first: spaces
// and tabs separate them outside quotes; 2n backslashes before a quote are n
// backslashes and the quote opens or closes, 2n + 1 are n and a literal
// quote; "" inside quotes is a literal quote; other backslashes are kept. The
// program's name ends at the first space outside quotes, its backslashes kept.
std::vector<COMMAND_WORD> split_command_line(const std::string& line);

// Whether the argument holds '*' or '?' in its last part (past the last '\'
// or '/'): the part that is expanded.
bool has_wildcards(const std::string& argument);

// Whether name (one file name, UTF-8) matches pattern: '*' stands for any
// characters, '?' for one character, and ASCII letters match either case, as
// the file system compares names.
bool wildcard_match(const std::string& pattern, const std::string& name);
