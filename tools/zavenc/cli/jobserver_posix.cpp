// SPDX-License-Identifier: Zlib
#include "jobserver.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// The token each worker holds (a byte), or -1; read by the signal handler.
constexpr int MOST_SLOTS = 1025;
std::atomic<int> held[MOST_SLOTS];
std::atomic<int> give_back_fd{-1};
// The interruption's handshake with the workers: once closing is set no
// worker takes a token, and the handler waits for those in the middle of a
// read (reading) to have put what they read in held.
std::atomic<bool> closing{false};
std::atomic<int> reading{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads them");

// The value of the last --jobserver-auth= (or the older --jobserver-fds=)
// in makeflags, up to the next space; "" when there is none.
std::string auth_value(const char* makeflags) {
    const std::string flags = makeflags;
    std::string value;
    for (const char* key : {"--jobserver-fds=", "--jobserver-auth="}) {
        const std::size_t at = flags.rfind(key);
        if (at != std::string::npos) {
            const std::size_t start = at + std::strlen(key);
            value = flags.substr(start, flags.find(' ', start) - start);
        }
    }
    return value;
}

bool parse_fd(const std::string& text, int& fd) {
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || v < 0 || v > 1 << 20)
        return false;
    fd = static_cast<int>(v);
    return true;
}

// Whether r and w are the two ends of one pipe, as make's pipe(): a recipe
// that make did not hand them to may have other files open at those numbers,
// which must be neither read nor written.
bool ends_of_one_pipe(int r, int w) {
    struct stat a, b;
    if (fstat(r, &a) != 0 || fstat(w, &b) != 0 || !S_ISFIFO(a.st_mode) || !S_ISFIFO(b.st_mode))
        return false;
    const int read_mode = fcntl(r, F_GETFL), write_mode = fcntl(w, F_GETFL);
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && read_mode >= 0 && write_mode >= 0 &&
           (read_mode & O_ACCMODE) != O_WRONLY && (write_mode & O_ACCMODE) != O_RDONLY;
}

void write_token(int fd, int token) {
    const unsigned char byte = static_cast<unsigned char>(token);
    while (write(fd, &byte, 1) < 0 && errno == EINTR) {
    }
}

} // namespace

JOBSERVER_FOUND join_jobserver(JOBSERVER& server, const char* makeflags, std::string& note) {
    server = JOBSERVER{};
    for (std::atomic<int>& h : held)
        h = -1;
    if (makeflags == nullptr)
        return JOBSERVER_NONE;
    const std::string auth = auth_value(makeflags);
    if (auth.empty())
        return JOBSERVER_NONE;
    if (auth.compare(0, 5, "fifo:") == 0) {
        const std::string path = auth.substr(5);
        int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        struct stat st;
        if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode))) {
            close(fd); // not to be read or written
            note = "make's jobserver " + path + " is no fifo; encoding one file at a time";
            return JOBSERVER_UNREACHABLE;
        }
        if (fd < 0) {
            note = "make's jobserver " + path + " cannot be opened (" + std::strerror(errno) +
                   "); encoding one file at a time";
            return JOBSERVER_UNREACHABLE;
        }
        server.read_fd = server.write_fd = fd;
        server.own_read = true;
    } else {
        const std::size_t comma = auth.find(',');
        int r = -1, w = -1;
        if (comma == std::string::npos || !parse_fd(auth.substr(0, comma), r) ||
            !parse_fd(auth.substr(comma + 1), w)) {
            note = "MAKEFLAGS names a jobserver zavenc does not know (" + auth +
                   "); encoding one file at a time";
            return JOBSERVER_UNREACHABLE;
        }
        if (!ends_of_one_pipe(r, w)) {
            note = "make's jobserver is not open to this recipe (mark the recipe with + or "
                   "give -j); encoding one file at a time";
            return JOBSERVER_UNREACHABLE;
        }
        // A description of the pipe of its own, so that making it non-blocking
        // does not change make's; where /proc cannot give one, polls guard
        // the blocking reads.
        const std::string own = "/proc/self/fd/" + std::to_string(r);
        server.read_fd = open(own.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        server.own_read = server.read_fd >= 0;
        if (server.read_fd < 0)
            server.read_fd = r;
        server.write_fd = w;
    }
    server.active = true;
    give_back_fd = server.write_fd;
    return JOBSERVER_JOINED;
}

bool take_token(JOBSERVER& server, int slot, bool (*wanted)(void*), void* context) {
    if (!server.active || slot <= 0 || slot >= MOST_SLOTS)
        return false;
    for (;;) {
        if (!wanted(context))
            return false;
        pollfd ready{server.read_fd, POLLIN, 0};
        const int polled = poll(&ready, 1, 50);
        if (polled < 0 && errno != EINTR)
            return false;
        if (polled <= 0)
            continue;
        if ((ready.revents & POLLIN) == 0 && (ready.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
            return false; // make has gone
        unsigned char token = 0;
        ++reading;
        if (closing) {
            --reading;
            return false;
        }
        const ssize_t n = read(server.read_fd, &token, 1);
        if (n == 1)
            held[slot] = token;
        --reading;
        if (n == 1)
            return true;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            return false;
        // another process took it first
    }
}

void give_token(JOBSERVER& server, int slot) {
    if (slot <= 0 || slot >= MOST_SLOTS)
        return;
    const int token = held[slot].exchange(-1);
    if (token >= 0)
        write_token(server.write_fd, token);
}

void give_all_tokens() {
    const int fd = give_back_fd.load();
    if (fd < 0)
        return;
    closing = true;
    // a read under way ends at once (the descriptor does not block) or, on
    // the blocking fallback, may wait for a token: then not for long
    for (int waited = 0; reading.load() > 0 && waited < 200; ++waited) {
        const timespec pause{0, 1000000};
        nanosleep(&pause, nullptr);
    }
    for (std::atomic<int>& h : held) {
        const int token = h.exchange(-1);
        if (token >= 0)
            write_token(fd, token);
    }
}

void leave_jobserver(JOBSERVER& server) {
    give_back_fd = -1;
    if (server.own_read)
        close(server.read_fd);
    server = JOBSERVER{};
}
