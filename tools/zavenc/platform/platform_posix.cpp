// SPDX-License-Identifier: Zlib
// platform.h on Linux.
#include "platform.h"

#include "temporary_name.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#ifdef __linux__
#include <sys/prctl.h>
#endif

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
#include <map>
#include <mutex>
#include <thread>
#include <vector>

const char PATH_SEPARATORS[] = "/";

namespace {

FILE_STATUS status_of(const struct stat& st) {
    const FILE_KIND kind = S_ISREG(st.st_mode)                            ? FILE_REGULAR
                           : S_ISDIR(st.st_mode)                          ? FILE_FOLDER
                           : S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) ? FILE_STREAM
                                                                          : FILE_DEVICE;
    return FILE_STATUS{kind, static_cast<std::int64_t>(st.st_size),
                       static_cast<std::uint64_t>(st.st_dev),
                       static_cast<std::uint64_t>(st.st_ino)};
}

} // namespace

bool path_status(const std::string& path, FILE_STATUS& status) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return false;
    status = status_of(st);
    return true;
}

bool fd_status(int fd, FILE_STATUS& status) {
    struct stat st;
    if (fstat(fd, &st) != 0)
        return false;
    status = status_of(st);
    return true;
}

bool folder_writable(const std::string& folder) {
    return access(folder.c_str(), W_OK | X_OK) == 0;
}

int open_to_read(const std::string& path) {
    return open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

int open_to_write(const std::string& path) {
    return open(path.c_str(), O_WRONLY | O_CLOEXEC);
}

int duplicate_fd(int fd) {
    return fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

int close_fd(int fd) {
    return close(fd);
}

std::int64_t read_fd(int fd, void* to, std::size_t count) {
    return read(fd, to, count);
}

std::int64_t write_fd(int fd, const void* from, std::size_t count) {
    return write(fd, from, count);
}

std::int64_t read_at(int fd, void* to, std::size_t count, std::int64_t offset) {
    return pread(fd, to, count, static_cast<off_t>(offset));
}

std::int64_t write_at(int fd, const void* from, std::size_t count, std::int64_t offset) {
    return pwrite(fd, from, count, static_cast<off_t>(offset));
}

// every signal that ends the process and may be caught (but the profilers'),
// SIGXFSZ of a file size limit (ulimit -f) among them
const int CLEANUP_SIGNALS[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGPIPE,
                               SIGXFSZ, SIGXCPU, SIGALRM, SIGUSR1, SIGUSR2};

namespace {

// Forks a child that runs work(fd, bytes, length) and waits for it at most
// seconds; forked(held), when given, runs in both processes first.
TRIAL_RESULT fork_trial(TRIAL_WORK work, int fd, const void* bytes, std::size_t length, int seconds,
                        void (*forked)(void*), void* held) {
    int done[2];
    if (pipe2(done, O_CLOEXEC) != 0)
        return TRIAL_UNAVAILABLE;
    const pid_t child = fork();
    if (forked != nullptr)
        forked(held);
    if (child < 0) {
        close(done[0]);
        close(done[1]);
        return TRIAL_UNAVAILABLE;
    }
    if (child == 0) {
        close(done[0]);
#ifdef __linux__
        prctl(PR_SET_PDEATHSIG, SIGKILL); // not left running when its parent ends
#endif
        // the process's handlers would clean up its outputs: not the child's
        for (const int s : CLEANUP_SIGNALS)
            std::signal(s, SIG_DFL);
        work(fd, bytes, length);
        const char mark = 1;
        const ssize_t ignored = write(done[1], &mark, 1);
        (void)ignored;
        _exit(0); // no exit handlers: they are the process's
    }
    close(done[1]);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    TRIAL_RESULT result = TRIAL_TIMED_OUT;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            limit - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd waiter{done[0], POLLIN, 0};
        const int ready = poll(&waiter, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        char mark = 0;
        const ssize_t n = read(done[0], &mark, 1);
        if (n < 0 && errno == EINTR)
            continue;
        result = n == 1 ? TRIAL_ENDED : TRIAL_FAILED;
        break;
    }
    close(done[0]);
    if (result == TRIAL_TIMED_OUT)
        kill(child, SIGKILL);
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    return result;
}

// A request to the trial maker: the work (a function of the same program,
// at the same address in the maker, which is a fork of it), its time and its
// bytes; the descriptor goes beside it (SCM_RIGHTS).
struct TRIAL_REQUEST {
    TRIAL_WORK work;
    int seconds;
    std::uint32_t length;
    unsigned char bytes[MAX_TRIAL_BYTES];
};

int maker_socket = -1;
std::mutex maker_lock;

bool send_request(int socket, const TRIAL_REQUEST& request, int fd) {
    iovec part{const_cast<TRIAL_REQUEST*>(&request), sizeof request};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
    ssize_t n;
    do
        n = sendmsg(socket, &message, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(sizeof request);
}

bool receive_request(int socket, TRIAL_REQUEST& request, int& fd) {
    iovec part{&request, sizeof request};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n;
    do
        n = recvmsg(socket, &message, MSG_WAITALL | MSG_CMSG_CLOEXEC);
    while (n < 0 && errno == EINTR);
    const cmsghdr* header = CMSG_FIRSTHDR(&message);
    if (n != static_cast<ssize_t>(sizeof request) || header == nullptr ||
        header->cmsg_type != SCM_RIGHTS)
        return false;
    std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
    return request.length <= MAX_TRIAL_BYTES;
}

// The maker: one thread, so that its children find no lock held; it runs
// each trial it is sent and answers with its result, until the process that
// made it goes.
[[noreturn]] void make_trials(int socket) {
    for (;;) {
        TRIAL_REQUEST request;
        int fd = -1;
        if (!receive_request(socket, request, fd))
            _exit(0);
        const char result = static_cast<char>(fork_trial(
            request.work, fd, request.bytes, request.length, request.seconds, nullptr, nullptr));
        close(fd);
        ssize_t n;
        do
            n = send(socket, &result, 1, MSG_NOSIGNAL);
        while (n < 0 && errno == EINTR);
        if (n != 1)
            _exit(0);
    }
}

} // namespace

void start_trial_maker() {
    int pair[2];
    if (maker_socket >= 0 || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return;
    const pid_t maker = fork();
    if (maker < 0) {
        close(pair[0]);
        close(pair[1]);
        return;
    }
    if (maker == 0) {
        close(pair[0]);
#ifdef __linux__
        prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
        // its trials print nothing and read nothing of the process's streams:
        // the open that counts is the process's own
        const int nothing = open("/dev/null", O_RDWR | O_CLOEXEC);
        if (nothing >= 0)
            for (const int standard : {0, 1, 2})
                (void)dup2(nothing, standard);
        std::signal(SIGPIPE, SIG_IGN);
        make_trials(pair[1]);
    }
    close(pair[1]);
    maker_socket = pair[0];
}

TRIAL_RESULT run_trial(TRIAL_WORK work, int fd, const void* bytes, std::size_t length, int seconds,
                       void (*forked)(void*), void* held) {
    if (length > MAX_TRIAL_BYTES) {
        forked(held);
        return TRIAL_UNAVAILABLE;
    }
    std::unique_lock<std::mutex> hold(maker_lock);
    if (maker_socket < 0) {
        hold.unlock();
        return fork_trial(work, fd, bytes, length, seconds, forked, held);
    }
    forked(held);
    TRIAL_REQUEST request{};
    request.work = work;
    request.seconds = seconds;
    request.length = static_cast<std::uint32_t>(length);
    std::memcpy(request.bytes, bytes, length);
    char result = 0;
    ssize_t n = -1;
    if (send_request(maker_socket, request, fd))
        do
            n = read(maker_socket, &result, 1);
        while (n < 0 && errno == EINTR);
    if (n == 1)
        return static_cast<TRIAL_RESULT>(result);
    // the maker has gone: no more trials
    close(maker_socket);
    maker_socket = -1;
    return TRIAL_UNAVAILABLE;
}

std::int64_t fd_offset(int fd) {
    return lseek(fd, 0, SEEK_CUR);
}

bool seek_to(int fd, std::int64_t offset) {
    return lseek(fd, static_cast<off_t>(offset), SEEK_SET) == offset;
}

bool flush_to_disk(int fd) {
    return fsync(fd) == 0;
}

void start_write_out(int fd) {
    sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

std::string open_file_name(int fd, const std::string&) {
    return "/proc/self/fd/" + std::to_string(fd);
}

int reopen_to_read_and_write(int fd) {
    // the temporary file is open to read and write already: a duplicate,
    // with no name to open again (nor /proc to open it by)
    return fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

std::vector<char*> program_arguments(int& argc, char** argv) {
    return std::vector<char*>(argv, argv + argc + 1);
}

bool is_terminal(int fd) {
    return isatty(fd) != 0;
}

bool terminal_draws(int fd) {
    return is_terminal(fd);
}

namespace {

std::atomic<int> console_fd{STDERR_FILENO};
static_assert(std::atomic<int>::is_always_lock_free);

} // namespace

bool redirect_standard_error(int& saved, int& read_end) {
    int ends[2];
    saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (saved < 0)
        return false;
    if (pipe2(ends, O_CLOEXEC) != 0) {
        close(saved);
        return false;
    }
    const bool moved = dup2(ends[1], STDERR_FILENO) == STDERR_FILENO;
    close(ends[1]);
    if (!moved) {
        close(ends[0]);
        close(saved);
        return false;
    }
    console_fd.store(saved);
    read_end = ends[0];
    return true;
}

void restore_standard_error(int saved) {
    if (dup2(saved, STDERR_FILENO) == STDERR_FILENO)
        console_fd.store(STDERR_FILENO);
    close(saved);
}

int console_error() {
    return console_fd.load();
}

int terminal_columns() {
    winsize size{};
    if (ioctl(console_error(), TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 0;
}

std::uint64_t process_id() {
    return static_cast<std::uint64_t>(getpid());
}

// The cores this process may run on: its affinity mask (taskset, a
// container's CPU set), else every core the system has.
int available_cores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

std::string temporary_folder() {
    const char* env = std::getenv("TMPDIR");
    return env != nullptr && *env != '\0' ? env : "/tmp";
}

// O_TMPFILE, or where the file system has none a file unlinked as soon as it
// is made.
int unnamed_file(const std::string& folder) {
    int tmp = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (tmp < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        std::string name = folder + "/zavenc-input-XXXXXX";
        tmp = mkostemp(name.data(), O_CLOEXEC);
        if (tmp >= 0)
            unlink(name.c_str());
    }
    return tmp;
}

// Standard input's first bytes, seen without taking them from the pipe: tee
// duplicates them into a pipe of this function's own. Waits until the pipe
// holds size bytes or its writer has gone.
// Returns the bytes seen, or -1 when fd is no pipe (a terminal, a socket).
std::int64_t peek_pipe(int fd, unsigned char* bytes, std::size_t size) {
#ifdef F_GETPIPE_SZ
    // a pipe never holds more than its capacity: no longer wait for more
    const int capacity = fcntl(fd, F_GETPIPE_SZ);
    if (capacity > 0)
        size = std::min(size, static_cast<std::size_t>(capacity));
#endif
    int copy[2];
    if (pipe2(copy, O_CLOEXEC) != 0)
        return -1;
    ssize_t seen = -1;
    for (;;) {
        pollfd waiter{fd, POLLIN, 0};
        if (poll(&waiter, 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        int queued = 0;
        if (ioctl(fd, FIONREAD, &queued) != 0)
            break;
        const bool ended = (waiter.revents & (POLLHUP | POLLERR)) != 0;
        if (queued <= 0 && ended) {
            seen = 0;
            break;
        }
        if (static_cast<std::size_t>(queued) < size && !ended) {
            usleep(1000); // the writer has sent part of the header so far
            continue;
        }
        const ssize_t n = tee(fd, copy[1], size, 0);
        if (n > 0)
            seen = read(copy[0], bytes, static_cast<std::size_t>(n));
        break;
    }
    close(copy[0]);
    close(copy[1]);
    return seen;
}

bool copy_all(int fd, int to) {
    std::vector<char> buffer;
    for (;;) {
        ssize_t n = splice(fd, nullptr, to, nullptr, 1 << 20, SPLICE_F_MOVE);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EINVAL) { // a file system that splice cannot write
            buffer.resize(1 << 16);
            n = read(fd, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR)
                continue;
            for (ssize_t done = 0, w = 0; n > 0 && done < n; done += w) {
                w = write(to, buffer.data() + done, static_cast<std::size_t>(n - done));
                if (w < 0 && errno == EINTR)
                    w = 0;
                else if (w <= 0) {
                    n = -1;
                    break;
                }
            }
        }
        if (n == 0)
            break;
        if (n < 0)
            return false;
    }
    return true;
}

std::FILE* open_stdio_file(const std::string& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
}

bool written_in_order(int fd) {
    FILE_STATUS st;
    return fd_status(fd, st) && st.kind == FILE_STREAM;
}

std::string path_in_folder(const std::string& folder, const std::string& name) {
    return folder + "/" + name;
}

std::string folder_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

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

bool stderr_is_terminal = false;         // read once, when the handlers are installed
void (*interruption_report)() = nullptr; // see install_interruption_cleanup

extern "C" void remove_unfinished_outputs(int signal_number) {
    for (int i = 0; i < cleanup_slot_count; ++i)
        if (cleanup_slots[i].armed.load() != 0)
            unlink(cleanup_slots[i].path);
    if (signal_number != SIGPIPE) {
        // the empty line ends a progress bar's line, which only a terminal has
        const char* message = interruption_message();
        const int skip = stderr_is_terminal ? 0 : 1;
        const ssize_t ignored = write(console_error(), message + skip, std::strlen(message) - skip);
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

// The "being written" mark on a temporary file: an open-file-description lock
// on the whole file, held by the open file (and every duplicate of its
// descriptor) until the last of them is closed, whatever ends the process. On
// a network file system the client passes it to the server as a POSIX lock.
// A file system without these locks refuses this and unlocked()'s test
// alike: the file then goes unmarked, and no other run takes it for a stale
// one either, so a refused lock does not stop the writing (its callers go on).
bool lock_for_writing(int fd) {
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// Whether no writer holds the mark on the file open at fd (read-only).
bool unlocked(int fd) {
    struct flock lock = {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// The temporary file's name in folder for an output named base: the full
// name (temporary_name.h), or where that would be longer than the folder's
// file system allows, the brief one, so that every name that can be written
// has a temporary name too.
std::string temporary_name(const std::string& folder, const std::string& base) {
    const TEMPORARY_NAMES names = new_temporary_names(base);
    const long longest = pathconf(folder.c_str(), _PC_NAME_MAX);
    if (names.full.size() <= static_cast<std::size_t>(longest > 0 ? longest : NAME_MAX))
        return names.full;
    return names.brief;
}

// Removes the temporary files that runs killed outright (SIGKILL, a crash, a
// power cut) left in folder for the output named base (".BASE.*" and the
// short names): those of this user that no living writer holds locked. A
// writer locks its file before naming it; only on a file system without
// unnamed files is it named first and locked an instant later, and should its
// file be taken for a stale one in that instant, its writer fails at the
// rename and says so.
// The entries of each folder that look like temporary files, read once per
// run (the folder's first output), so that a batch into a folder of many
// entries reads it once and not once an output; what a later output looks at
// is the list, less what has been removed.
std::mutex stale_lock;
std::map<std::string, std::vector<std::string>> stale_candidates;

void candidates_in(const std::string& folder) {
    if (stale_candidates.count(folder) != 0)
        return;
    std::vector<std::string>& names = stale_candidates[folder];
    const std::size_t suffix = std::strlen(".zavenc-part");
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.size() > suffix && name[0] == '.' &&
                name.compare(name.size() - suffix, suffix, ".zavenc-part") == 0)
                names.push_back(name);
        }
        closedir(dir);
    }
}

void remove_stale_temporaries(const std::string& folder, const std::string& base) {
    const std::lock_guard<std::mutex> hold(stale_lock);
    candidates_in(folder);
    std::vector<std::string>& names = stale_candidates[folder];
    for (auto it = names.begin(); it != names.end();) {
        if (!temporary_of(*it, base)) {
            ++it;
            continue;
        }
        const std::string path = (folder == "/" ? "" : folder) + "/" + *it;
        const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        bool gone = fd < 0;
        struct stat st;
        if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
            unlocked(fd))
            gone = unlink(path.c_str()) == 0;
        if (fd >= 0)
            close(fd);
        it = gone ? names.erase(it) : it + 1;
    }
}

} // namespace

void install_interruption_cleanup(int slots, void (*report)()) {
    interruption_report = report;
    cleanup_slots = new CLEANUP_SLOT[static_cast<std::size_t>(slots)];
    for (int i = 0; i < slots; ++i)
        cleanup_slots[i].armed.store(0);
    cleanup_slot_count = slots;
    creation_mask = umask(0);
    umask(creation_mask);
    stderr_is_terminal = isatty(console_error()) != 0;
    struct sigaction action = {};
    action.sa_handler = remove_unfinished_outputs;
    sigemptyset(&action.sa_mask);
    for (int s : CLEANUP_SIGNALS)
        sigaddset(&action.sa_mask, s);
    for (int s : CLEANUP_SIGNALS)
        sigaction(s, &action, nullptr);
}

void end_as_terminated() {
    kill(getpid(), SIGTERM);
    for (;;)
        pause();
}

void stop_for_test() {
    raise(SIGSTOP);
}

void disarm_slot(int slot) {
    if (slot >= 0 && slot < cleanup_slot_count)
        cleanup_slots[slot].armed.store(0);
}

// Where the file system has unnamed files, the file is locked before it gets
// its name, so that no other run ever sees it unlocked.
bool create_temporary(const std::string& folder, const std::string& base, int slot, bool named,
                      TEMPORARY_FILE& temp) {
    temp = TEMPORARY_FILE{-1, -1, {}};
    remove_stale_temporaries(folder, base);
    const int unnamed =
        named ? -1
              : open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, static_cast<mode_t>(0600));
    if (unnamed >= 0)
        (void)lock_for_writing(unnamed);
    const std::string unnamed_path = "/proc/self/fd/" + std::to_string(unnamed);
    for (int attempt = 0; attempt < 100 && temp.fd < 0; ++attempt) {
        temp.path = (folder == "/" ? "" : folder) + "/" + temporary_name(folder, base);
        if (temp.path.size() >= PATH_MAX) {
            errno = ENAMETOOLONG;
            break;
        }
        arm(slot, temp.path);
        if (unnamed >= 0 && linkat(AT_FDCWD, unnamed_path.c_str(), AT_FDCWD, temp.path.c_str(),
                                   AT_SYMLINK_FOLLOW) == 0)
            temp.fd = unnamed;
        else if (unnamed < 0 || errno != EEXIST)
            temp.fd = open(temp.path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (temp.fd < 0)
            disarm_slot(slot);
        if (temp.fd < 0 && errno != EEXIST)
            break;
    }
    const int saved = errno;
    if (unnamed >= 0 && temp.fd != unnamed)
        close(unnamed); // no name could be linked; a named file took its place
    if (temp.fd < 0) {
        temp.path.clear();
        errno = saved;
        return false;
    }
    if (temp.fd != unnamed)
        (void)lock_for_writing(temp.fd);
    // The lock belongs to the open file, which a duplicate keeps open past
    // the close that ends the writing, until the file has its final name.
    temp.hold_fd = fcntl(temp.fd, F_DUPFD_CLOEXEC, 0);
    return true;
}

bool keep_temporary(TEMPORARY_FILE&) {
    return true; // the lock's descriptor keeps it, and its name is its own
}

// Over an existing file a plain rename also keeps that true across a crash,
// since the file system writes the new data out before the rename replaces
// the old file's name.
bool put_in_place(const TEMPORARY_FILE& temp, const std::string& path, bool replace) {
    if (replace)
        return rename(temp.path.c_str(), path.c_str()) == 0;
    if (renameat2(AT_FDCWD, temp.path.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // a file system without RENAME_NOREPLACE: a new link fails the same way
    if (link(temp.path.c_str(), path.c_str()) != 0)
        return false;
    unlink(temp.path.c_str());
    return true;
}

bool sync_folder(const std::string& folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = fsync(fd) == 0 || errno == EINVAL; // a file system without it
    close(fd);
    return synced;
}

void remove_temporary(TEMPORARY_FILE& temp, int slot) {
    if (!temp.path.empty())
        unlink(temp.path.c_str());
    disarm_slot(slot);
    temp.path.clear();
}

void release_temporary(TEMPORARY_FILE& temp) {
    if (temp.hold_fd >= 0)
        close(temp.hold_fd);
    temp.hold_fd = -1;
}

void set_output_permissions(int fd, const std::string& replaced) {
    // Created 0600; now the permissions the finished file is to have. Should
    // this fail, the file merely stays private.
    struct stat st;
    const mode_t mode = !replaced.empty() && stat(replaced.c_str(), &st) == 0 && S_ISREG(st.st_mode)
                            ? st.st_mode & 0777 // a replaced file keeps its permissions
                            : 0666 & ~creation_mask;
    (void)fchmod(fd, mode);
}

std::string link_target(const std::string& path) {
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

bool may_replace_file(const std::string& path, std::string& error) {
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
