#include "safe_output.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "sound_file.h"

namespace {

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

bool stderr_is_terminal = false;         // read once, when the handlers are installed
void (*interruption_report)() = nullptr; // see set_interruption_report

} // namespace

// WAV and FLAC into a pipe. libsndfile writes WAV only where it can seek back
// to fill in the lengths when the file is complete, so a pipe gets a virtual
// file:
// the header is held back until its lengths are final, then the audio flows
// straight through, and the header rewrite at the end, on bytes already sent,
// is dropped. The held header gets the lengths of the finished file when the
// length is known ahead; when not, both lengths carry 0xFFFFFFFF, the mark
// ffmpeg writes into a pipe and sox and ffmpeg read as "until the end of the
// stream". FLAC streams from its first byte; the encoder's closing rewrite of
// its STREAMINFO (length, checksum), which a plain pipe would receive as 34
// stray bytes after the last frame, is dropped the same way.
struct PIPE_SINK {
    int fd;
    std::vector<unsigned char> held; // the header, while not yet sent
    sf_count_t position;             // where libsndfile writes next
    sf_count_t sent;                 // bytes written to fd
    bool streaming;                  // the header is sent
    int error;                       // errno of a failed write, else 0
};

namespace {

sf_count_t sink_length(void* user) {
    const auto& s = *static_cast<PIPE_SINK*>(user);
    return s.streaming ? s.sent : static_cast<sf_count_t>(s.held.size());
}

sf_count_t sink_seek(sf_count_t offset, int whence, void* user) {
    auto& s = *static_cast<PIPE_SINK*>(user);
    if (whence == SEEK_CUR)
        offset += s.position;
    else if (whence == SEEK_END)
        offset += sink_length(user);
    s.position = std::max<sf_count_t>(0, offset);
    return s.position;
}

sf_count_t sink_read(void*, sf_count_t, void*) {
    return 0;
}

bool send_all(PIPE_SINK& s, const unsigned char* data, std::size_t count) {
    while (count > 0) {
        const ssize_t n = write(s.fd, data, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            s.error = n < 0 ? errno : EIO;
            return false;
        }
        data += n;
        count -= static_cast<std::size_t>(n);
        s.sent += n;
    }
    return true;
}

sf_count_t sink_write(const void* data, sf_count_t count, void* user) {
    auto& s = *static_cast<PIPE_SINK*>(user);
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (!s.streaming) {
        const auto end = static_cast<std::size_t>(s.position + count);
        if (s.held.size() < end)
            s.held.resize(end, 0);
        std::memcpy(s.held.data() + s.position, bytes, static_cast<std::size_t>(count));
    } else if (s.position + count > s.sent) {
        // what lies before sent is a rewrite of the header, already out
        const sf_count_t skip = std::max<sf_count_t>(0, s.sent - s.position);
        static const unsigned char zeros[256] = {};
        while (s.position > s.sent && s.error == 0) // a gap: zeros, as a file would read
            send_all(s, zeros,
                     static_cast<std::size_t>(std::min<sf_count_t>(256, s.position - s.sent)));
        if (s.error != 0 || !send_all(s, bytes + skip, static_cast<std::size_t>(count - skip)))
            return 0;
    }
    s.position += count;
    return count;
}

sf_count_t sink_tell(void* user) {
    return static_cast<PIPE_SINK*>(user)->position;
}

SF_VIRTUAL_IO PIPE_SINK_IO = {sink_length, sink_seek, sink_read, sink_write, sink_tell};

void put_length(unsigned char* field, std::uint64_t length) {
    const auto value = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, 0xFFFFFFFFu));
    for (int i = 0; i < 4; ++i)
        field[i] = static_cast<unsigned char>(value >> (8 * i));
}

// Puts the header's two lengths in place and sends it. libsndfile has written
// the header alone so far (RIFF, its length, the fmt chunk, "data" and its
// length last), with the lengths of an empty file.
//   frames: in, the frames the file will hold, or -1 when unknown
bool start_stream(OUTPUT_FILE& out, std::int64_t frames, std::string& error) {
    PIPE_SINK& s = *out.sink;
    const std::size_t header = s.held.size();
    if (header < 20 || std::memcmp(s.held.data(), "RIFF", 4) != 0 ||
        std::memcmp(s.held.data() + header - 8, "data", 4) != 0) {
        error = "cannot write this WAV header into a pipe";
        return false;
    }
    const std::uint64_t data = 4 * static_cast<std::uint64_t>(frames); // 16-bit stereo
    const bool known = frames >= 0 && header - 8 + data <= 0xFFFFFFFFu;
    put_length(s.held.data() + 4, known ? header - 8 + data : 0xFFFFFFFFu);
    put_length(s.held.data() + header - 4, known ? data : 0xFFFFFFFFu);
    s.streaming = true;
    s.position = static_cast<sf_count_t>(header);
    if (!send_all(s, s.held.data(), header)) {
        error = std::string("cannot write: ") + std::strerror(s.error);
        return false;
    }
    s.held.clear();
    return true;
}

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

std::string base_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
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

// Removes the temporary files that runs killed outright (SIGKILL, a crash, a
// power cut) left for one output: those named prefix...TEMP_EXTENSION in
// folder that no living writer holds locked. A writer locks its file before
// naming it; only on a file system without unnamed files is it named first
// and locked an instant later, and should its file be taken for a stale one in
// that instant, its writer fails at the rename and says so.
void remove_stale_temporaries(const std::string& folder, const std::string& prefix) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr)
        return;
    const std::size_t suffix = std::strlen(TEMP_EXTENSION);
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() <= prefix.size() + suffix || name.compare(0, prefix.size(), prefix) != 0 ||
            name.compare(name.size() - suffix, suffix, TEMP_EXTENSION) != 0)
            continue;
        const std::string path = (folder == "/" ? "" : folder) + "/" + name;
        const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            continue;
        struct stat st;
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
            flock(fd, LOCK_EX | LOCK_NB) == 0)
            unlink(path.c_str());
        close(fd);
    }
    closedir(dir);
}

// The libsndfile major format an extension or -t name stands for, or 0.
int major_format_of(const std::string& extension) {
    if (extension.empty())
        return 0;
    struct ALIAS {
        const char* extension;
        int major;
    };
    static const ALIAS aliases[] = {
        {"wav", SF_FORMAT_WAV},   {"wave", SF_FORMAT_WAV},  {"aif", SF_FORMAT_AIFF},
        {"aiff", SF_FORMAT_AIFF}, {"aifc", SF_FORMAT_AIFF}, {"snd", SF_FORMAT_AU},
        {"mp3", SF_FORMAT_MPEG},  {"ogg", SF_FORMAT_OGG},   {"opus", SF_FORMAT_OGG},
    };
    for (const ALIAS& alias : aliases)
        if (extension == alias.extension)
            return alias.major;
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
    for (int i = 0; i < count; ++i) {
        SF_FORMAT_INFO info{};
        info.format = i;
        if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info) == 0 &&
            info.extension != nullptr && strcasecmp(info.extension, extension.c_str()) == 0)
            return info.format & SF_FORMAT_TYPEMASK;
    }
    return 0;
}

} // namespace

namespace {

// Whether the output is a pipe or socket, which cannot seek: standard output
// ("-") or a named FIFO.
bool writes_into_stream(const std::string& path) {
    struct stat st;
    const int found = path == "-" ? fstat(STDOUT_FILENO, &st) : stat(path.c_str(), &st);
    return found == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

// The containers whose stream is complete without a rewrite of its start: AU
// and raw as libsndfile writes them; WAV and FLAC through PIPE_SINK, which
// sends WAV's lengths ahead and drops FLAC's closing rewrite of its
// STREAMINFO (left with zero length and checksum, as ffmpeg writes into a
// pipe). The others (AIFF, CAF, W64, RF64) would carry wrong lengths.
bool stream_takes(int major) {
    return major == SF_FORMAT_WAV || major == SF_FORMAT_FLAC || major == SF_FORMAT_AU ||
           major == SF_FORMAT_RAW;
}

} // namespace

bool output_format(const std::string& path, const std::string& type, int& format,
                   std::string& error) {
    std::string extension = type;
    if (type.empty() && path != "-") {
        const std::string base = base_of(path);
        const std::size_t dot = base.rfind('.');
        extension = dot == std::string::npos || dot == 0 ? "" : base.substr(dot + 1);
    }
    for (char& c : extension)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    int major = major_format_of(extension);
    if (major == 0 && extension.empty() && type.empty()) {
        // standard output, a device or a pipe: WAV, as sox and ffmpeg write
        struct stat st;
        if (path == "-" ||
            (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)))
            major = SF_FORMAT_WAV;
    }
    if (major == 0) {
        error = !type.empty() ? "-t " + type + " names no container zavenc knows"
                : extension.empty()
                    ? std::string("has no extension to name its container; add one (.wav, "
                                  ".flac, ...) or give -t TYPE")
                    : "the extension ." + extension +
                          " names no container zavenc knows; give -t TYPE (wav, flac, aiff, caf, "
                          "w64, rf64, raw, ...)";
        return false;
    }
    format = major | SF_FORMAT_PCM_16 | (major == SF_FORMAT_RAW ? SF_ENDIAN_LITTLE : 0);
    if (writes_into_stream(path) && !stream_takes(major)) {
        std::string name = extension;
        for (char& c : name)
            c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        error = name + " cannot go into a pipe: its header is completed only at the end; write "
                       "WAV, FLAC, AU or raw into a pipe, or give a file name";
        return false;
    }
    SF_INFO probe{};
    probe.samplerate = 48000;
    probe.channels = 2;
    probe.format = format;
    if (sf_format_check(&probe) != SF_TRUE) {
        error = "a ." + extension +
                " file cannot hold 16-bit PCM; use .wav, .flac, .aiff, .caf, .w64, .rf64 or .raw";
        return false;
    }
    return true;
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
    out.path = path;
    out.temp_path.clear();
    out.fd = -1;
    out.lock_fd = -1;
    out.file = nullptr;
    out.sink = nullptr;
    out.replace = replace;
    out.frames = frames;
    out.slot = slot;
    struct stat st;
    mode_t mode = 0666 & ~creation_mask;
    if (path == "-") {
        out.fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
        if (out.fd < 0) {
            error = std::string("cannot write: ") + std::strerror(errno);
            return false;
        }
    } else if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        // Write through a link to the file it names, keeping the link.
        char target[PATH_MAX];
        if (realpath(path.c_str(), target) != nullptr)
            out.path = target;
    }
    if (out.fd < 0 && stat(out.path.c_str(), &st) == 0) {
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
        const std::string folder = folder_of(out.path);
        const std::string stem = (folder == "/" ? "" : folder) + "/." + base_of(out.path) + ".";
        remove_stale_temporaries(folder, "." + base_of(out.path) + ".");
        // The lock says "being written" to a later run that finds the file: it
        // holds while this process lives and goes with it, however it ends.
        // Where the file system has unnamed files, the file is locked before
        // it gets its name, so that no other run ever sees it unlocked.
        const int unnamed =
            open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, static_cast<mode_t>(0600));
        if (unnamed >= 0)
            (void)flock(unnamed, LOCK_EX | LOCK_NB);
        const std::string unnamed_path = "/proc/self/fd/" + std::to_string(unnamed);
        for (int attempt = 0; attempt < 100 && out.fd < 0; ++attempt) {
            out.temp_path = stem + temp_suffix() + TEMP_EXTENSION;
            if (out.temp_path.size() >= PATH_MAX) {
                errno = ENAMETOOLONG;
                break;
            }
            arm(slot, out.temp_path);
            if (unnamed >= 0 && linkat(AT_FDCWD, unnamed_path.c_str(), AT_FDCWD,
                                       out.temp_path.c_str(), AT_SYMLINK_FOLLOW) == 0)
                out.fd = unnamed;
            else if (unnamed < 0 || errno != EEXIST)
                out.fd = open(out.temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (out.fd < 0)
                disarm(slot);
            if (out.fd < 0 && errno != EEXIST)
                break;
        }
        if (unnamed >= 0 && out.fd != unnamed)
            close(unnamed); // no name could be linked; a named file took its place
        if (out.fd < 0) {
            error = "cannot create a file in folder " + folder + ": " + std::strerror(errno);
            out.temp_path.clear();
            return false;
        }
        if (out.fd != unnamed)
            (void)flock(out.fd, LOCK_EX | LOCK_NB);
        // The lock belongs to the open file, which a duplicate keeps open past
        // the close that ends the writing, until the file has its final name.
        out.lock_fd = fcntl(out.fd, F_DUPFD_CLOEXEC, 0);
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
        if (!start_stream(out, out.frames, error))
            return false;
    }
    if (sf_writef_short(out.file, frames, count) == count)
        return true;
    if (out.sink != nullptr && out.sink->error != 0)
        error = std::string("cannot write: ") + std::strerror(out.sink->error);
    else
        error = "cannot write: " + write_error_text(out.file);
    return false;
}

bool commit_output(OUTPUT_FILE& out, std::string& error) {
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
    const int fd = out.fd;
    out.fd = -1;
    if (close(fd) != 0) {
        error = std::string("cannot write: ") + std::strerror(errno);
        discard_output(out);
        return false;
    }
    if (!out.temp_path.empty() && !put_in_place(out.temp_path, out.path, out.replace)) {
        error = errno == EEXIST
                    ? std::string("appeared while it was being encoded; left as it is (-f "
                                  "replaces it)")
                    : std::string("cannot rename the finished file into place: ") +
                          std::strerror(errno);
        discard_output(out);
        return false;
    }
    disarm(out.slot);
    out.temp_path.clear();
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
