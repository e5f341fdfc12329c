// SPDX-License-Identifier: Zlib
#include "program_run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

// Runs a child program to completion through posix_spawnp. File actions, prepared beforehand, open
// the three files onto descriptors 0, 1 and 2 in the child, so the caller's own streams stay
// untouched. The parent then blocks in waitpid and turns the wait status into a plain exit code.
extern char** environ;

const char DEFAULT_WINDOWS_RUNNER[] = "wine";

bool run_program(const std::vector<std::string>& args, const std::string& in_path,
                 const std::string& out_path, const std::string& err_path, int& status,
                 std::string& error) {
    // The argument vector needs writable char pointers, so they point into this copy, which must
    // stay unchanged until the spawn.
    std::vector<std::string> words = args;
    std::vector<char*> argv;
    for (std::string& a : words)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // Wine's own chatter would bury zavhost's messages.
    if (std::getenv("WINEDEBUG") == nullptr)
        ::setenv("WINEDEBUG", "-all", 1);
    pid_t pid;
    // The error number comes back as the return value, so strerror takes spawned.
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        error = args[0] + ": cannot run: " + std::strerror(spawned);
        return false;
    }
    int wait_status = 0;
    // A signal handler can interrupt the wait; only EINTR repeats it.
    while (::waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
    }
    status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    return true;
}
