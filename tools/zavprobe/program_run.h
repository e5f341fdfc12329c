// SPDX-License-Identifier: Zlib
// Starting another program and waiting for it: posix_spawn on Linux,
// CreateProcessW on Windows (program_run_posix.cpp, program_run_windows.cpp).
#pragma once

#include <string>
#include <vector>

// The command that runs a Windows program when --wine names none: "wine" on
// Linux, nothing on Windows, which runs zavhost.exe itself.
extern const char DEFAULT_WINDOWS_RUNNER[];

// Runs args[0] (on Linux found on the search path) with the arguments that follow,
// standard input read from in_path and standard output and error written to
// out_path and err_path, and waits until it has ended.
//   status: out, its exit status, or -1 when a signal ended it
// Returns false with error set when it cannot be started.
bool run_program(const std::vector<std::string>& args, const std::string& in_path,
                 const std::string& out_path, const std::string& err_path, int& status,
                 std::string& error);
