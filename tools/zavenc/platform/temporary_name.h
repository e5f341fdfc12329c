// SPDX-License-Identifier: Zlib
// The names of an output's temporary files, the same on every system: a
// temporary file of the output named BASE is ".BASE.HEX.zavenc-part", or
// ".HEX.zavenc-part" where the longer name does not fit the folder's file
// system; HEX is 16 hex digits no other writer picks. Another tool that
// writes through the same code (zavdec) names them after itself.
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

// The writing program's name, in its temporary files' extension (".NAME-part")
// and in the message of an interrupted run ("NAME: interrupted; ..."):
// "zavenc" unless the program sets its own, once, before it writes anything.
//   name: in, at most 15 characters of [a-z0-9]
void set_program_name(const char* name);
const char* program_name();
// The interrupted run's message, "\nNAME: interrupted; unfinished output
// removed\n", for a signal handler to write as it is.
const char* interruption_message();
