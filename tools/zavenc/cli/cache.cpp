// SPDX-License-Identifier: Zlib
#include "cache.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "plan.h"
#include "platform.h"
#include "report.h"
#include "safe_output.h"
#include "sha256.h"

namespace {

// The entry named hex under dir/kind.
std::string entry_path(const std::string& dir, const char* kind, const std::string& hex) {
    // The first two digits name a subfolder, so an entry "ab12..." of kind "keys" lies at
    // dir/keys/ab/ab12....
    return dir + "/" + kind + "/" + hex.substr(0, 2) + "/" + hex;
}

// Only 64 lowercase hex digits pass, so an accepted text holds no slash or dot and entry_path
// built from it stays below dir.
bool is_digest(const std::string& text) {
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// A file already gone is no error, and a failed removal is ignored, since callers have settled
// their result by then.
void remove_file(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove(file_path(path), ignored);
}

// Copies the open file from into to, hashing what it copies.
bool copy_hashing(int from, int to, std::string& hex, std::int64_t& size) {
    SHA256 hash;
    sha256_start(hash);
    std::vector<unsigned char> buffer(1 << 16);
    size = 0;
    for (;;) {
        const std::int64_t n = read_fd(from, buffer.data(), buffer.size());
        if (n < 0)
            return false;
        if (n == 0)
            break;
        // A write may take fewer bytes than asked: if 40000 of 65536 go out, at becomes 40000 and
        // the next turn writes the other 25536.
        for (std::int64_t at = 0; at < n;) {
            const std::int64_t w =
                write_fd(to, buffer.data() + at, static_cast<std::size_t>(n - at));
            // Zero counts as failure too, since at would not move and the loop would not end.
            if (w <= 0)
                return false;
            at += w;
        }
        sha256_add(hash, buffer.data(), static_cast<std::size_t>(n));
        size += n;
    }
    // hex is set only after a complete copy, while size holds the count so far even on failure.
    hex = sha256_hex(hash);
    return true;
}

// Writes bytes, or the file at source, to path by a temporary file in its
// folder and a rename, flushed to the disk first.
bool write_atomically(const std::string& path, const std::string& source, const std::string& bytes,
                      std::string& problem) {
    const std::string folder = folder_of(path);
    std::error_code made;
    std::filesystem::create_directories(file_path(folder), made);
    // The temporary file shares the final folder, so the rename stays within one file system and
    // replaces the name in one step.
    const std::string temp = temporary_beside(path, ".zavenc-cache");
    std::FILE* file = open_stdio_file(temp, "wb");
    if (file == nullptr) {
        problem = "cannot write into the cache: " + std::string(std::strerror(errno));
        return false;
    }
    bool good = true;
    if (source.empty()) {
        good = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    } else {
        // copy_hashing writes to the descriptor directly, past stdio's buffer, so the buffer is
        // emptied first.
        std::fflush(file);
        const int from = open_to_read(source);
        std::string hex;
        std::int64_t size = 0;
        good = from >= 0 && copy_hashing(from, fileno(file), hex, size);
        if (from >= 0)
            close_fd(from);
    }
    // The data must be on the disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    good = std::fflush(file) == 0 && good && flush_to_disk(fileno(file));
    // errno is saved here because fclose and remove_file may overwrite it before the message is
    // built.
    const int error = errno;
    good = std::fclose(file) == 0 && good;
    std::error_code renamed;
    if (good)
        std::filesystem::rename(file_path(temp), file_path(path), renamed);
    if (!good || renamed) {
        remove_file(temp);
        problem = "cannot write into the cache: " +
                  std::string(std::strerror(renamed ? renamed.value() : error));
        return false;
    }
    sync_folder(folder);
    return true;
}

} // namespace

std::string cache_key(const std::string& input_sha256, const OPTIONS& options, const JOB& job) {
    // Each part stands on its own line. A change in any of them gives another key, so an old entry
    // is simply not found; changing the first line retires all earlier keys.
    return sha256_of_text("zavenc cache 1\n" + input_sha256 + "\n" +
                          canonical_options(options, job) + "\n" + byte_versions(options, job) +
                          "\n");
}

CACHE_RESULT place_from_cache(const std::string& dir, const std::string& key, JOB& job, int slot,
                              std::string& output_sha256, std::string& problem) {
    const std::string key_path = entry_path(dir, "keys", key);
    std::FILE* line = open_stdio_file(key_path, "rb");
    if (line == nullptr)
        return CACHE_MISS;
    // Room for the 64 characters that %64s may store and the terminating zero.
    char sha[65] = {0};
    long long size = -1, frames = -1, clipped_input = 0, clipped_output = 0;
    const int got = std::fscanf(line, "%64s %lld %lld %lld %lld", sha, &size, &frames,
                                &clipped_input, &clipped_output);
    std::fclose(line);
    // a key's line names an object by 64 hex digits, never a path elsewhere
    const bool named = got == 5 && is_digest(sha);
    const std::string object = named ? entry_path(dir, "objects", sha) : std::string();
    const int from = named ? open_to_read(object) : -1;
    FILE_STATUS st;
    // The size check catches a truncated object before a temporary file is made; the digest is
    // known only after the copy.
    if (from < 0 || !fd_status(from, st) || st.size != size) {
        if (from >= 0)
            close_fd(from);
        problem = "note: a damaged cache entry was removed";
        remove_file(key_path);
        return CACHE_MISS;
    }
    // the output's own route: a temporary file beside it, renamed into place
    const std::string target = output_target(job.output);
    FILE_STATUS there;
    const bool replacing = path_status(target, there) && there.kind == FILE_REGULAR;
    TEMPORARY_FILE temp;
    // With no slash, find_last_of gives npos and npos + 1 is 0, so "song.wav" is taken whole.
    if (!create_temporary(folder_of(target), target.substr(target.find_last_of('/') + 1), slot,
                          false, temp)) {
        close_fd(from);
        problem =
            "cannot create a file in folder " + folder_of(target) + ": " + std::strerror(errno);
        return CACHE_FAILED;
    }
    set_output_permissions(temp.fd, replacing ? target : std::string());
    std::string hex;
    std::int64_t copied = 0;
    // Hashing while copying checks the very bytes that go into the output.
    bool good = copy_hashing(from, temp.fd, hex, copied);
    close_fd(from);
    // The copy worked but the content is wrong, so the cache is at fault and the job can still be
    // encoded. The object must go as well: store_in_cache keeps an existing object of the right
    // size without reading it.
    if (good && (hex != sha || copied != size)) {
        close_fd(temp.fd);
        remove_temporary(temp, slot);
        release_temporary(temp);
        remove_file(key_path);
        remove_file(object);
        problem = "note: a damaged cache entry was removed";
        return CACHE_MISS;
    }
    good = good && flush_to_disk(temp.fd);
    const int fd = temp.fd;
    good = close_fd(fd) == 0 && good;
    // A closed descriptor's number may be given to another file, so temp must not keep it.
    temp.fd = -1;
    if (!good || !keep_temporary(temp) || !put_in_place(temp, target, job.replace)) {
        problem = errno == EEXIST && !job.replace
                      ? std::string("appeared meanwhile; left as it is (-f replaces it)")
                      : std::string("cannot write: ") + std::strerror(errno);
        remove_temporary(temp, slot);
        release_temporary(temp);
        return CACHE_FAILED;
    }
    // Disarmed only once the output has its final name; until then the slot still covers the
    // temporary file.
    disarm_slot(slot);
    sync_folder(folder_of(target));
    release_temporary(temp);
    // job changes only on success, so after a miss the encoder starts from an untouched job.
    job.frames = frames;
    job.clipped_input = clipped_input;
    job.clipped_output = clipped_output;
    job.cached = true;
    output_sha256 = hex;
    return CACHE_PLACED;
}

bool store_in_cache(const std::string& dir, const std::string& key, const JOB& job,
                    const std::string& output_sha256, std::int64_t size, std::string& problem) {
    const std::string object = entry_path(dir, "objects", output_sha256);
    FILE_STATUS st;
    // Objects are named by their content, so one of the same name and size is reused, and several
    // keys may share it.
    if (!(path_status(object, st) && st.size == size) &&
        !write_atomically(object, job.output, std::string(), problem))
        return false;
    // 64 digits, four numbers of at most 20 characters, four spaces, a newline and the zero make
    // 150.
    char line[160];
    std::snprintf(line, sizeof line, "%s %lld %lld %lld %lld\n", output_sha256.c_str(),
                  static_cast<long long>(size), static_cast<long long>(job.frames),
                  static_cast<long long>(job.clipped_input),
                  static_cast<long long>(job.clipped_output));
    return write_atomically(entry_path(dir, "keys", key), std::string(), line, problem);
}
