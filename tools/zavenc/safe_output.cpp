// SPDX-License-Identifier: Zlib
#include "safe_output.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pipe_sink.h"
#include "sound_file.h"
#include "test_hook.h"

namespace {

// Frames written between two starts of the file's write-out: 4 MiB of
// 16-bit stereo.
constexpr std::int64_t WRITE_OUT_FRAMES = 1 << 20;

// One writer's temporary file as the signal handler sees it: path is complete
// before armed is set, and armed is cleared only after the file is gone or
// renamed, so the handler never misses a file; unlinking a name that no longer
// exists is harmless.
struct CLEANUP_SLOT {
    std::atomic<int> armed;
    char path[PATH_MAX];
};
static_assert(std::atomic<int>::is_always_lock_free);

CLEANUP_SLOT* cleanup_slots = nullptr;
int cleanup_slot_count = 0;
mode_t creation_mask = 022; // the process umask, read once before any writer starts

const int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

const char TEMP_EXTENSION[] = ".zavenc-part";
const std::size_t SUFFIX_DIGITS = 16; // of temp_suffix

bool stderr_is_terminal = false;         // read once, when the handlers are installed
void (*interruption_report)() = nullptr; // see set_interruption_report

extern "C" void remove_unfinished_outputs(int signal_number) {
    for (int i = 0; i < cleanup_slot_count; ++i)
        if (cleanup_slots[i].armed.load() != 0)
            unlink(cleanup_slots[i].path);
    if (signal_number != SIGPIPE) {
        // the empty line ends a progress bar's line, which only a terminal has
        static const char message[] = "\nzavenc: interrupted; unfinished output removed\n";
        const int skip = stderr_is_terminal ? 0 : 1;
        const ssize_t ignored = write(STDERR_FILENO, message + skip, sizeof message - 1 - skip);
        (void)ignored;
        if (interruption_report != nullptr)
            interruption_report();
    }
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

void arm(int slot, const std::string& path) {
    if (slot < 0 || slot >= cleanup_slot_count)
        return;
    std::memcpy(cleanup_slots[slot].path, path.c_str(), path.size() + 1);
    cleanup_slots[slot].armed.store(1);
}

void disarm(int slot) {
    if (slot >= 0 && slot < cleanup_slot_count)
        cleanup_slots[slot].armed.store(0);
}

// A name no other writer picks: the process, a counter and the clock, mixed.
std::string temp_suffix() {
    static std::atomic<std::uint64_t> counter{0};
    std::uint64_t x =
        static_cast<std::uint64_t>(getpid()) << 32 ^ counter.fetch_add(1) ^
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    x ^= x >> 31;
    x *= 0x9E3779B97F4A7C15ull;
    x ^= x >> 29;
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(x));
    return text;
}

std::string folder_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// libsndfile's text for a failed write (or open, for nullptr), without its
// "System error : " frame.
std::string write_error_text(SNDFILE* file) {
    std::string text = sf_strerror(file);
    const std::string frame = "System error : ";
    if (text.compare(0, frame.size(), frame) == 0)
        text.erase(0, frame.size());
    if (!text.empty() && text.back() == '.')
        text.pop_back();
    return text;
}

// Puts the finished file at path, atomically: a reader sees the old file or
// the whole new one, never a mix. Over an existing file a plain rename also
// keeps that true across a crash, since the file system writes the new data
// out before the rename replaces the old file's name. Without replace, a file
// that appeared at path meanwhile is left alone (EEXIST).
// Returns false with errno set when the file cannot be put in place.
bool put_in_place(const std::string& temp_path, const std::string& path, bool replace) {
    if (replace)
        return rename(temp_path.c_str(), path.c_str()) == 0;
    if (renameat2(AT_FDCWD, temp_path.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // a file system without RENAME_NOREPLACE: a new link fails the same way
    if (link(temp_path.c_str(), path.c_str()) != 0)
        return false;
    unlink(temp_path.c_str());
    return true;
}

void release_lock(OUTPUT_FILE& out) {
    if (out.lock_fd >= 0)
        close(out.lock_fd);
    out.lock_fd = -1;
    delete out.sink;
    out.sink = nullptr;
}

// The "being written" mark on a temporary file: an open-file-description lock
// on the whole file, held by the open file (and every duplicate of its
// descriptor) until the last of them is closed, whatever ends the process. On
// a network file system the client passes it to the server as a POSIX lock.
bool lock_for_writing(int fd) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// Whether no writer holds the mark on the file open at fd (read-only).
bool unlocked(int fd) {
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// Whether name is one of the short temporary names: "." and the suffix's
// hex digits, then TEMP_EXTENSION.
bool short_temporary_name(const std::string& name) {
    const std::size_t extension = std::strlen(TEMP_EXTENSION);
    if (name.size() != 1 + SUFFIX_DIGITS + extension || name[0] != '.' ||
        name.compare(1 + SUFFIX_DIGITS, extension, TEMP_EXTENSION) != 0)
        return false;
    return std::all_of(name.begin() + 1, name.begin() + 1 + SUFFIX_DIGITS,
                       [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

// The temporary file's name in folder for an output named base: ".BASE.HEX"
// and TEMP_EXTENSION, or where that would be longer than the folder's file
// system allows, ".HEX" and TEMP_EXTENSION, so that every name that can be
// written has a temporary name too.
std::string temporary_name(const std::string& folder, const std::string& base) {
    const std::string suffix = temp_suffix() + TEMP_EXTENSION;
    const long longest = pathconf(folder.c_str(), _PC_NAME_MAX);
    const std::string full = "." + base + "." + suffix;
    if (full.size() <= static_cast<std::size_t>(longest > 0 ? longest : NAME_MAX))
        return full;
    return "." + suffix;
}

// Removes the temporary files that runs killed outright (SIGKILL, a crash, a
// power cut) left in folder for the output named base (".BASE.*" and the
// short names): those of this user that no living writer holds locked. A
// writer locks its file before naming it; only on a file system without
// unnamed files is it named first and locked an instant later, and should its
// file be taken for a stale one in that instant, its writer fails at the
// rename and says so.
void remove_stale_temporaries(const std::string& folder, const std::string& base) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr)
        return;
    const std::string prefix = "." + base + ".";
    const std::size_t suffix = std::strlen(TEMP_EXTENSION);
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        const bool for_base = name.size() > prefix.size() + suffix &&
                              name.compare(0, prefix.size(), prefix) == 0 &&
                              name.compare(name.size() - suffix, suffix, TEMP_EXTENSION) == 0;
        if (!for_base && !short_temporary_name(name))
            continue;
        const std::string path = (folder == "/" ? "" : folder) + "/" + name;
        const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            continue;
        struct stat st;
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && unlocked(fd))
            unlink(path.c_str());
        close(fd);
    }
    closedir(dir);
}

// Creates the temporary file for out.path and locks it; false with errno set.
// Where the file system has unnamed files, the file is locked before it gets
// its name, so that no other run ever sees it unlocked.
bool create_temporary(OUTPUT_FILE& out) {
    const std::string folder = folder_of(out.path);
    const std::string base = base_of(out.path);
    remove_stale_temporaries(folder, base);
    const int unnamed =
        test_hook("named-temporary")
            ? -1
            : open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, static_cast<mode_t>(0600));
    if (unnamed >= 0)
        (void)lock_for_writing(unnamed);
    const std::string unnamed_path = "/proc/self/fd/" + std::to_string(unnamed);
    for (int attempt = 0; attempt < 100 && out.fd < 0; ++attempt) {
        out.temp_path = (folder == "/" ? "" : folder) + "/" + temporary_name(folder, base);
        if (out.temp_path.size() >= PATH_MAX) {
            errno = ENAMETOOLONG;
            break;
        }
        arm(out.slot, out.temp_path);
        if (unnamed >= 0 && linkat(AT_FDCWD, unnamed_path.c_str(), AT_FDCWD, out.temp_path.c_str(),
                                   AT_SYMLINK_FOLLOW) == 0)
            out.fd = unnamed;
        else if (unnamed < 0 || errno != EEXIST)
            out.fd = open(out.temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (out.fd < 0)
            disarm(out.slot);
        if (out.fd < 0 && errno != EEXIST)
            break;
    }
    const int saved = errno;
    if (unnamed >= 0 && out.fd != unnamed)
        close(unnamed); // no name could be linked; a named file took its place
    if (out.fd < 0) {
        out.temp_path.clear();
        errno = saved;
        return false;
    }
    if (out.fd != unnamed)
        (void)lock_for_writing(out.fd);
    // The lock belongs to the open file, which a duplicate keeps open past
    // the close that ends the writing, until the file has its final name.
    out.lock_fd = fcntl(out.fd, F_DUPFD_CLOEXEC, 0);
    return true;
}

// Flushes a folder's entries to the disk; false with errno set.
bool sync_folder(const std::string& folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = fsync(fd) == 0 || errno == EINVAL; // a file system without it
    close(fd);
    return synced;
}

} // namespace

std::string output_target(const std::string& path) {
    std::string target = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return target;
        char link[PATH_MAX];
        const ssize_t n = readlink(target.c_str(), link, sizeof link - 1);
        if (n <= 0)
            return target;
        const std::string next(link, static_cast<std::size_t>(n));
        const std::string folder = folder_of(target);
        target = next[0] == '/' || target.find('/') == std::string::npos
                     ? next
                     : (folder == "/" ? "" : folder) + "/" + next;
    }
    return path;
}

bool may_replace(const std::string& path, std::string& error) {
    struct stat file, folder;
    if (stat(path.c_str(), &file) != 0 || stat(folder_of(path).c_str(), &folder) != 0)
        return true; // nothing to replace, or a folder that says so itself later
    const uid_t me = geteuid();
    if ((folder.st_mode & S_ISVTX) == 0 || me == 0 || file.st_uid == me || folder.st_uid == me)
        return true;
    error = "belongs to another user in a folder with the sticky bit (as /tmp has), where only "
            "its owner may replace it; choose another output";
    return false;
}

void set_interruption_report(void (*report)()) {
    interruption_report = report;
}

void install_output_cleanup(int slots) {
    cleanup_slots = new CLEANUP_SLOT[static_cast<std::size_t>(slots)];
    for (int i = 0; i < slots; ++i)
        cleanup_slots[i].armed.store(0);
    cleanup_slot_count = slots;
    creation_mask = umask(0);
    umask(creation_mask);
    stderr_is_terminal = isatty(STDERR_FILENO) != 0;
    struct sigaction action {};
    action.sa_handler = remove_unfinished_outputs;
    sigemptyset(&action.sa_mask);
    for (int s : CLEANUP_SIGNALS)
        sigaddset(&action.sa_mask, s);
    for (int s : CLEANUP_SIGNALS)
        sigaction(s, &action, nullptr);
}

bool open_output(const std::string& path, int sample_rate, int format, std::int64_t frames,
                 bool replace, int slot, OUTPUT_FILE& out, std::string& error) {
    out.path = path == "-" ? path : output_target(path);
    out.temp_path.clear();
    out.fd = -1;
    out.lock_fd = -1;
    out.file = nullptr;
    out.sink = nullptr;
    out.replace = replace;
    out.frames = frames;
    out.written = 0;
    out.flushed = 0;
    out.slot = slot;
    out.appeared = false;
    struct stat st;
    mode_t mode = 0666 & ~creation_mask;
    if (path == "-") {
        out.fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
        if (out.fd < 0) {
            error = std::string("cannot write: ") + std::strerror(errno);
            return false;
        }
    } else if (stat(out.path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            error = "is a folder; to write into a folder use -o DIR";
            return false;
        }
        if (S_ISREG(st.st_mode) && !replace) {
            error = "exists; -f (--force) replaces it, -n (--skip-existing) skips it";
            return false;
        }
        if (S_ISREG(st.st_mode))
            mode = st.st_mode & 0777; // a replaced file keeps its permissions
        else
            out.fd = open(out.path.c_str(), O_WRONLY | O_CLOEXEC); // device or pipe
        if (!S_ISREG(st.st_mode) && out.fd < 0) {
            error = std::string("cannot open for writing: ") + std::strerror(errno);
            return false;
        }
    }
    if (out.fd < 0) {
        if (!create_temporary(out)) {
            error = "cannot create a file in folder " + folder_of(out.path) + ": " +
                    std::strerror(errno);
            return false;
        }
        // Created 0600; now the permissions the finished file is to have. Should
        // this fail, the file merely stays private.
        (void)fchmod(out.fd, mode);
    }
    SF_INFO info{};
    info.samplerate = sample_rate;
    info.channels = 2;
    info.format = format;
    const bool stream = fstat(out.fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
    const int major = format & SF_FORMAT_TYPEMASK;
    if (stream && !stream_takes(major)) {
        error = "this container cannot go into a pipe";
        discard_output(out);
        return false;
    }
    if (stream && (major == SF_FORMAT_WAV || major == SF_FORMAT_FLAC)) {
        // WAV's header goes out with the first frames, in write_output; FLAC
        // streams from the start, and only its closing rewrite is dropped
        out.sink = new PIPE_SINK{out.fd, {}, 0, 0, major == SF_FORMAT_FLAC, 0};
        out.file = sf_open_virtual(&PIPE_SINK_IO, SFM_WRITE, &info, out.sink);
    } else {
        out.file = sf_open_fd(out.fd, SFM_WRITE, &info, SF_FALSE);
        if (out.file == nullptr)
            out.fd = -1; // a failed sf_open_fd has closed it already
    }
    if (out.file == nullptr) {
        error = "cannot write: " + write_error_text(nullptr);
        discard_output(out);
        return false;
    }
    return true;
}

bool write_output(OUTPUT_FILE& out, const std::int16_t* frames, std::int32_t count,
                  std::string& error) {
    if (out.sink != nullptr && !out.sink->streaming) {
        // Everything for the header (the metadata too) has been given by now.
        sf_command(out.file, SFC_UPDATE_HEADER_NOW, nullptr, 0);
        if (!start_stream(*out.sink, out.frames, error))
            return false;
    }
    if (sf_writef_short(out.file, frames, count) == count) {
        out.written += count;
        // The file is synced before it is renamed (durability): start writing
        // it out every few MiB on the way, so that the final sync finds little
        // left and the disk works while the encoder does, not after it
        // (eight files at once took 1.19 times as long with the sync alone).
        if (!out.temp_path.empty() && out.written - out.flushed >= WRITE_OUT_FRAMES) {
            sync_file_range(out.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
            out.flushed = out.written;
        }
        return true;
    }
    if (out.sink != nullptr && out.sink->error != 0)
        error = std::string("cannot write: ") + std::strerror(out.sink->error);
    else
        error = "cannot write: " + write_error_text(out.file);
    return false;
}

bool finish_output(OUTPUT_FILE& out, std::string& error) {
    if (out.sink != nullptr && !out.sink->streaming && !write_output(out, nullptr, 0, error)) {
        discard_output(out);
        return false;
    }
    // sf_close writes the final header lengths; its status covers that write.
    const int closed = sf_close(out.file);
    out.file = nullptr;
    if (closed != SF_ERR_NO_ERROR || (out.sink != nullptr && out.sink->error != 0)) {
        error =
            std::string("cannot write: ") +
            (closed != SF_ERR_NO_ERROR ? sf_error_number(closed) : std::strerror(out.sink->error));
        discard_output(out);
        return false;
    }
    // The data is on the disk before the rename gives it the name, so that a
    // crash leaves the old file or the whole new one.
    const int fd = out.fd;
    out.fd = -1;
    const bool synced = out.temp_path.empty() || fsync(fd) == 0;
    const int sync_error = errno;
    if (close(fd) != 0 || !synced) {
        error = std::string("cannot write: ") + std::strerror(synced ? errno : sync_error);
        discard_output(out);
        return false;
    }
    return true;
}

bool place_output(OUTPUT_FILE& out, std::string& error) {
    if (!out.temp_path.empty()) {
        if (test_hook("stop-before-rename"))
            raise(SIGSTOP);
        if (!put_in_place(out.temp_path, out.path, out.replace)) {
            out.appeared = errno == EEXIST && !out.replace;
            error = out.appeared ? std::string("appeared while it was being encoded; left as it "
                                               "is (-f replaces it)")
                                 : std::string("cannot rename the finished file into place: ") +
                                       std::strerror(errno);
            discard_output(out);
            return false;
        }
        disarm(out.slot);
        out.temp_path.clear();
        if (!sync_folder(folder_of(out.path))) {
            error = std::string("renamed into place, but its folder cannot be flushed to the "
                                "disk: ") +
                    std::strerror(errno);
            release_lock(out);
            return false;
        }
    }
    release_lock(out);
    return true;
}

void discard_output(OUTPUT_FILE& out) {
    close_sound_file(out.file, out.fd);
    if (!out.temp_path.empty())
        unlink(out.temp_path.c_str());
    disarm(out.slot);
    out.temp_path.clear();
    release_lock(out);
}
