// SPDX-License-Identifier: Zlib
#include "module_runner.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "platform.h"
#include "program_run.h"

namespace {

// A private temporary directory, removed with everything in it.
struct TEMP_DIR {
    // Empty until make_temp_dir has created the directory, so the destructor removes nothing when
    // creation failed.
    std::string path;
    ~TEMP_DIR() {
        if (!path.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(file_path(path), ignored);
        }
    }
};

// Reads whole blocks until limit is reached, so the text can run over by part of a block: a limit
// of 2000 may give 2048 bytes. A file that cannot be opened gives an empty text, and trailing line
// ends are cut so that the text fits into a one-line message.
std::string file_text(const std::string& path, std::size_t limit) {
    std::string text;
    if (std::FILE* f = open_stdio_file(path, "rb")) {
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

// A folder of this process's own, which no other run has picked.
bool make_temp_dir(TEMP_DIR& temp, std::string& error) {
    std::error_code ec;
    const std::filesystem::path temp_root = std::filesystem::temp_directory_path(ec);
    const auto clock = static_cast<unsigned long long>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    // create_directory returns false for a name that already exists, so the next attempt adds one
    // to the number. The directory counts as this run's own only when the call really created it.
    for (int attempt = 0; attempt < 100 && temp.path.empty(); ++attempt) {
        const std::filesystem::path candidate =
            temp_root / ("zavprobe." + std::to_string(process_id()) + "." +
                         std::to_string(clock % 1000000007 + static_cast<unsigned>(attempt)));
        if (std::filesystem::create_directory(candidate, ec))
            temp.path = path_name(candidate);
    }
    if (temp.path.empty())
        error = path_name(temp_root) + ": cannot create a temporary directory: " + ec.message();
    return !temp.path.empty();
}

} // namespace

bool encode_with_module(const MODULE_RUN& run, const std::vector<std::int32_t>& stream,
                        std::int64_t frames, std::vector<std::int16_t>& output,
                        std::string& error) {
    // Opened and closed again just to name an unreadable file plainly, before a program is started
    // that would fail less clearly.
    for (const std::string* file : {&run.module, &run.zavhost}) {
        const int fd = open_to_read(*file);
        if (fd < 0) {
            error = *file + ": " + std::strerror(errno);
            return false;
        }
        close_fd(fd);
    }
    std::error_code ec;
    const std::string module = path_name(std::filesystem::absolute(file_path(run.module), ec));
    const std::string zavhost = path_name(std::filesystem::absolute(file_path(run.zavhost), ec));

    TEMP_DIR temp;
    if (!make_temp_dir(temp, error))
        return false;
    const std::string in_path = temp.path + "/input.raw";
    const std::string out_path = temp.path + "/output.raw";
    const std::string err_path = temp.path + "/messages.txt";

    std::FILE* in_file = open_stdio_file(in_path, "wb");
    const bool written = in_file != nullptr && std::fwrite(stream.data(), sizeof(std::int32_t),
                                                           stream.size(), in_file) == stream.size();
    // fclose stands before the test of written so that it runs after a short write too. It must
    // also come before run_program, or buffered samples could be absent from the file the host
    // reads.
    if (in_file == nullptr || std::fclose(in_file) != 0 || !written) {
        error = in_path + ": cannot write the test stream: " + std::strerror(errno);
        return false;
    }

    std::vector<std::string> args;
    // Splits at white space with no regard for quotes, so a command path containing spaces comes
    // apart.
    std::istringstream words(run.wine);
    for (std::string w; words >> w;)
        args.push_back(w);
    // Reached when the command is nothing but spaces. Where the default runner is empty, no prefix
    // is needed and zavhost becomes the program itself.
    if (args.empty() && DEFAULT_WINDOWS_RUNNER[0] != '\0') {
        error = "no command given to run Windows programs";
        return false;
    }
    args.insert(args.end(), {zavhost, "encode", module, "-", "-"});
    int status = 0;
    if (!run_program(args, in_path, out_path, err_path, status, error))
        return false;
    if (status != 0) {
        // Has to be copied into the error before returning, since the messages file goes away with
        // temp.
        const std::string messages = file_text(err_path, 2000);
        error = zavhost + " failed on " + module +
                (status >= 0 ? " (exit status " + std::to_string(status) + ")"
                             : std::string(" (killed by a signal)")) +
                (messages.empty() ? "" : ": " + messages);
        return false;
    }

    FILE_STATUS st;
    // Two 16-bit samples a frame: 48000 frames make 192000 bytes. A missing output file counts as
    // 0 bytes, and too much output is refused as well as too little.
    const std::uint64_t expected = static_cast<std::uint64_t>(frames) * 2 * sizeof(std::int16_t);
    const std::uint64_t size = path_status(out_path, st) ? static_cast<std::uint64_t>(st.size) : 0;
    if (size != expected) {
        error = zavhost + " wrote " + std::to_string(size) + " bytes for " +
                std::to_string(frames) + " frames, expected " + std::to_string(expected);
        return false;
    }
    output.resize(static_cast<std::size_t>(frames) * 2);
    std::FILE* f = open_stdio_file(out_path, "rb");
    const bool read = f != nullptr && std::fread(output.data(), 1, expected, f) == expected;
    if (f != nullptr)
        std::fclose(f);
    if (!read) {
        error = out_path + ": cannot read the encoded output";
        return false;
    }
    return true;
}
