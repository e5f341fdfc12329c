#include "safe_output.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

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

const int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

extern "C" void remove_unfinished_outputs(int signal_number) {
    for (int i = 0; i < cleanup_slot_count; ++i)
        if (cleanup_slots[i].armed.load() != 0)
            unlink(cleanup_slots[i].path);
    if (signal_number != SIGPIPE) {
        static const char message[] = "\nzavenc: interrupted; unfinished output removed\n";
        const ssize_t ignored = write(STDERR_FILENO, message, sizeof message - 1);
        (void)ignored;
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
// out before the rename replaces the old file's name.
// Returns false with errno set when the file cannot be put in place.
bool replace_with(const std::string& temp_path, const std::string& path) {
    return rename(temp_path.c_str(), path.c_str()) == 0;
}

} // namespace

bool output_format(const std::string& path, int& format, std::string& error) {
    const std::string base = base_of(path);
    const std::size_t dot = base.rfind('.');
    std::string extension = dot == std::string::npos || dot == 0 ? "" : base.substr(dot + 1);
    for (char& c : extension)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    struct ALIAS {
        const char* extension;
        int major;
    };
    static const ALIAS aliases[] = {
        {"wav", SF_FORMAT_WAV},   {"wave", SF_FORMAT_WAV},  {"aif", SF_FORMAT_AIFF},
        {"aiff", SF_FORMAT_AIFF}, {"aifc", SF_FORMAT_AIFF}, {"snd", SF_FORMAT_AU},
        {"mp3", SF_FORMAT_MPEG},  {"ogg", SF_FORMAT_OGG},   {"opus", SF_FORMAT_OGG},
    };
    int major = 0;
    for (const ALIAS& alias : aliases)
        if (extension == alias.extension)
            major = alias.major;
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
    for (int i = 0; i < count && major == 0 && !extension.empty(); ++i) {
        SF_FORMAT_INFO info{};
        info.format = i;
        if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info) == 0 &&
            info.extension != nullptr && strcasecmp(info.extension, extension.c_str()) == 0)
            major = info.format & SF_FORMAT_TYPEMASK;
    }
    if (major == 0)
        major = SF_FORMAT_WAV;
    format = major | SF_FORMAT_PCM_16 | (major == SF_FORMAT_RAW ? SF_ENDIAN_LITTLE : 0);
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

void install_output_cleanup(int slots) {
    cleanup_slots = new CLEANUP_SLOT[static_cast<std::size_t>(slots)];
    for (int i = 0; i < slots; ++i)
        cleanup_slots[i].armed.store(0);
    cleanup_slot_count = slots;
    creation_mask = umask(0);
    umask(creation_mask);
    struct sigaction action {};
    action.sa_handler = remove_unfinished_outputs;
    sigemptyset(&action.sa_mask);
    for (int s : CLEANUP_SIGNALS)
        sigaddset(&action.sa_mask, s);
    for (int s : CLEANUP_SIGNALS)
        sigaction(s, &action, nullptr);
}

bool open_output(const std::string& path, int sample_rate, int format, int slot, OUTPUT_FILE& out,
                 std::string& error) {
    out.path = path;
    out.temp_path.clear();
    out.fd = -1;
    out.file = nullptr;
    out.slot = slot;
    struct stat st;
    mode_t mode = 0666 & ~creation_mask;
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        // Write through a link to the file it names, keeping the link.
        char target[PATH_MAX];
        if (realpath(path.c_str(), target) != nullptr)
            out.path = target;
    }
    if (stat(out.path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            error = "is a directory; to write into a folder use -o DIR";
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
        for (int attempt = 0; attempt < 100 && out.fd < 0; ++attempt) {
            out.temp_path = stem + temp_suffix() + ".zavenc-part";
            if (out.temp_path.size() >= PATH_MAX) {
                errno = ENAMETOOLONG;
                break;
            }
            arm(slot, out.temp_path);
            out.fd = open(out.temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (out.fd < 0)
                disarm(slot);
            if (out.fd < 0 && errno != EEXIST)
                break;
        }
        if (out.fd < 0) {
            error = "cannot create a file in folder " + folder + ": " + std::strerror(errno);
            out.temp_path.clear();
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
    out.file = sf_open_fd(out.fd, SFM_WRITE, &info, SF_FALSE);
    if (out.file == nullptr) {
        error = "cannot write: " + write_error_text(nullptr);
        out.fd = -1; // a failed sf_open_fd has closed it already
        discard_output(out);
        return false;
    }
    return true;
}

bool write_output(OUTPUT_FILE& out, const std::int16_t* frames, std::int32_t count,
                  std::string& error) {
    if (sf_writef_short(out.file, frames, count) == count)
        return true;
    error = "cannot write: " + write_error_text(out.file);
    return false;
}

bool commit_output(OUTPUT_FILE& out, std::string& error) {
    // sf_close writes the final header lengths; its status covers that write.
    const int closed = sf_close(out.file);
    out.file = nullptr;
    if (closed != SF_ERR_NO_ERROR) {
        error = std::string("cannot write: ") + sf_error_number(closed);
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
    if (!out.temp_path.empty() && !replace_with(out.temp_path, out.path)) {
        error = std::string("cannot rename the finished file into place: ") + std::strerror(errno);
        discard_output(out);
        return false;
    }
    disarm(out.slot);
    out.temp_path.clear();
    return true;
}

void discard_output(OUTPUT_FILE& out) {
    close_sound_file(out.file, out.fd);
    if (!out.temp_path.empty())
        unlink(out.temp_path.c_str());
    disarm(out.slot);
    out.temp_path.clear();
}
