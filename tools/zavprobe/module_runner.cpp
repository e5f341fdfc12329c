// SPDX-License-Identifier: Zlib
#include "module_runner.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// A private temporary directory, removed with everything in it.
struct TEMP_DIR {
    std::string path;
    ~TEMP_DIR() {
        if (!path.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    }
};

bool write_all(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::string file_text(const std::string& path, std::size_t limit) {
    std::string text;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        char buffer[512];
        std::size_t n;
        while (text.size() < limit && (n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            text.append(buffer, n);
        std::fclose(f);
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

} // namespace

bool encode_with_module(const MODULE_RUN& run, const std::vector<std::int32_t>& stream,
                        std::int64_t frames, std::vector<std::int16_t>& output,
                        std::string& error) {
    for (const std::string* file : {&run.module, &run.zavhost})
        if (::access(file->c_str(), R_OK) != 0) {
            error = *file + ": " + std::strerror(errno);
            return false;
        }
    std::error_code ec;
    const std::string module = std::filesystem::absolute(run.module, ec).string();
    const std::string zavhost = std::filesystem::absolute(run.zavhost, ec).string();

    TEMP_DIR temp;
    std::string pattern = (std::filesystem::temp_directory_path(ec) / "zavprobe.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        error = pattern + ": cannot create a temporary directory: " + std::strerror(errno);
        return false;
    }
    temp.path = pattern;
    const std::string in_path = temp.path + "/input.raw";
    const std::string out_path = temp.path + "/output.raw";
    const std::string err_path = temp.path + "/messages.txt";

    const int in_fd = ::open(in_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in_fd < 0 || !write_all(in_fd, stream.data(), stream.size() * sizeof(std::int32_t))) {
        error = in_path + ": cannot write the test stream: " + std::strerror(errno);
        if (in_fd >= 0)
            ::close(in_fd);
        return false;
    }
    ::close(in_fd);

    std::vector<std::string> args;
    std::istringstream words(run.wine);
    for (std::string w; words >> w;)
        args.push_back(w);
    if (args.empty()) {
        error = "no command given to run Windows programs";
        return false;
    }
    args.insert(args.end(), {zavhost, "encode", module, "-", "-"});
    std::vector<char*> argv;
    for (std::string& a : args)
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
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        error = args[0] + ": cannot run: " + std::strerror(spawned);
        return false;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        const std::string messages = file_text(err_path, 2000);
        error = zavhost + " failed on " + module +
                (WIFEXITED(status) ? " (exit status " + std::to_string(WEXITSTATUS(status)) + ")"
                                   : std::string(" (killed by a signal)")) +
                (messages.empty() ? "" : ": " + messages);
        return false;
    }

    struct stat st;
    const std::uint64_t expected = static_cast<std::uint64_t>(frames) * 2 * sizeof(std::int16_t);
    const std::uint64_t size = ::stat(out_path.c_str(), &st) == 0 ? st.st_size : 0;
    if (size != expected) {
        error = zavhost + " wrote " + std::to_string(size) + " bytes for " +
                std::to_string(frames) + " frames, expected " + std::to_string(expected);
        return false;
    }
    output.resize(static_cast<std::size_t>(frames) * 2);
    std::FILE* f = std::fopen(out_path.c_str(), "rb");
    const bool read = f != nullptr && std::fread(output.data(), 1, expected, f) == expected;
    if (f != nullptr)
        std::fclose(f);
    if (!read) {
        error = out_path + ": cannot read the encoded output";
        return false;
    }
    return true;
}
