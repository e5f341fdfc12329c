// SPDX-License-Identifier: Zlib
// What zavenc asks of the system it runs on: files by descriptor and by name,
// their kind and identity, the terminal, and the temporary file that becomes
// an output (safe_output.h). One implementation per system: platform_posix.cpp
// (Linux) and platform_windows.cpp (64-bit Windows), chosen in CMake.
//
// Names are UTF-8 on every system (on Windows converted to the wide calls
// underneath); every descriptor is opened in binary mode and is not inherited
// by programs the process starts. Calls that fail return false or -1 with
// errno set, as the POSIX calls they stand for do, so that messages read the
// same everywhere.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

// What a name or descriptor refers to.
enum FILE_KIND {
    FILE_REGULAR, // a file on a disk
    FILE_FOLDER,
    FILE_STREAM, // a pipe or socket: read and written in order, no seeking
    FILE_DEVICE  // anything else (/dev/null, a terminal, a console)
};

// A file's kind, size and identity. Two names refer to the same file when
// device and index agree (on Linux device and inode; on Windows the volume's
// serial number and the file index).
struct FILE_STATUS {
    FILE_KIND kind;
    std::int64_t size;
    std::uint64_t device;
    std::uint64_t index;
};

// The status of the file that path names (following symbolic links).
bool path_status(const std::string& path, FILE_STATUS& status);
// The status of the file open at fd.
bool fd_status(int fd, FILE_STATUS& status);
// Whether a file may be created in the existing folder (write and search
// permission).
bool folder_writable(const std::string& folder);

// Opens path to read: -1 when it cannot.
int open_to_read(const std::string& path);
// Opens an existing path (a device or pipe) to write into: -1 when it cannot.
int open_to_write(const std::string& path);
// A second descriptor for the open file fd, at the same position.
int duplicate_fd(int fd);
// Closes fd: 0, or -1 when the close reported an error.
int close_fd(int fd);
// read and write on fd at its position; the bytes moved, or -1.
std::int64_t read_fd(int fd, void* to, std::size_t count);
std::int64_t write_fd(int fd, const void* from, std::size_t count);
// read and write at an offset, leaving fd's position where it was.
std::int64_t read_at(int fd, void* to, std::size_t count, std::int64_t offset);
std::int64_t write_at(int fd, const void* from, std::size_t count, std::int64_t offset);
// read_at, or write_at, again until count bytes have moved: fewer only at the
// file's end or on an error (with errno set). Returns the bytes moved.
template <typename MOVE, typename BYTES>
std::size_t move_fully_at(MOVE move, int fd, BYTES* bytes, std::size_t count, std::int64_t offset) {
    std::size_t done = 0;
    while (done < count) {
        const std::int64_t n =
            move(fd, bytes + done, count - done, offset + static_cast<std::int64_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}
inline std::size_t read_fully_at(int fd, void* to, std::size_t count, std::int64_t offset) {
    return move_fully_at(read_at, fd, static_cast<unsigned char*>(to), count, offset);
}
inline std::size_t write_fully_at(int fd, const void* from, std::size_t count,
                                  std::int64_t offset) {
    return move_fully_at(write_at, fd, static_cast<const unsigned char*>(from), count, offset);
}
// Moves fd's position to offset from the start; false when it cannot.
bool seek_to(int fd, std::int64_t offset);
// Flushes what has been written to fd to the disk (fsync).
bool flush_to_disk(int fd);
// Starts writing out what has been written to fd, without waiting for it;
// the flush before the rename then finds little left. Only a hint.
void start_write_out(int fd);
// A name that opens the file open at fd, wherever its name has gone
// (/proc/self/fd/N on Linux; on Windows path, its name, which the writer
// keeps until it is renamed).
std::string open_file_name(int fd, const std::string& path);
// A descriptor of the temporary output file open at fd (which is open to
// read and write), sharing its offset; -1 on an error.
int reopen_to_read_and_write(int fd);

// The standard streams as descriptors.
constexpr int STANDARD_INPUT = 0;
constexpr int STANDARD_OUTPUT = 1;
constexpr int STANDARD_ERROR = 2;

// Standard error made the write end of a new pipe, for the libraries that
// print on it themselves (library_messages.h): saved gets a descriptor of the
// standard error the process had, read_end the pipe's other end. False, with
// nothing changed, where the system cannot take a library's writing this way
// (Windows: a library's own C runtime writes to the console's handle, which
// the descriptors do not reach).
bool redirect_standard_error(int& saved, int& read_end);
// Standard error back to saved (which is closed), which ends the pipe.
void restore_standard_error(int saved);
// The descriptor of the standard error the process started with: the saved
// one while standard error is redirected, else STANDARD_ERROR. Zavenc's own
// messages, the progress bar and the terminal's width go there; safe in a
// signal handler.
int console_error();

// The process's arguments as UTF-8, whatever the system's own encoding of
// them, ending in a null pointer as argv does; call first in main, which then
// reads argc and argv from them.
// Standard input and output are switched to binary, and a console is made
// to show the progress bar's control sequences where it can.
std::vector<char*> program_arguments(int& argc, char** argv);
// Whether what is written to fd goes out in order, with no seeking back: a
// pipe or socket, and on Windows a device too (NUL, a console), which
// libsndfile writes as it writes a pipe.
bool written_in_order(int fd);
// Whether fd is a terminal (a console on Windows).
bool is_terminal(int fd);
// Whether a terminal at fd takes the progress bar's control sequences
// ("\r\033[K"): every terminal on Linux; on Windows a console that takes
// virtual-terminal sequences.
bool terminal_draws(int fd);
// The width of the terminal at standard error in columns, 0 when unknown.
int terminal_columns();
// The process's id, for names no other process picks.
std::uint64_t process_id();
// The cores this process may run on.
int available_cores();
// The folder for a copy of standard input: TMPDIR on Linux (else /tmp), the
// user's temporary folder on Windows.
std::string temporary_folder();
// A file in folder that no other name refers to, open to read and write, that
// vanishes when it is closed or the process ends; -1 when none can be made.
int unnamed_file(const std::string& folder);

// The first bytes of the pipe fd, without taking them from it. Waits until
// the pipe holds size bytes (or as many as it can hold) or its writer has
// gone.
// Returns the bytes seen (0 for an empty pipe whose writer has gone), -1
// when fd is no pipe (a terminal, a socket), or PEEK_UNSUPPORTED where the
// system cannot look into this pipe (the stream is then copied whole).
inline constexpr std::int64_t PEEK_UNSUPPORTED = -2;
std::int64_t peek_pipe(int fd, unsigned char* bytes, std::size_t size);
// Copies the rest of fd (a pipe) into to, at its position; false with errno
// set when a read or write fails.
bool copy_all(int fd, int to);

// std::fopen with a UTF-8 name.
std::FILE* open_stdio_file(const std::string& path, const char* mode);

// A UTF-8 name as a std::filesystem path, and back.
inline std::filesystem::path file_path(const std::string& name) {
    return std::filesystem::path(std::u8string(name.begin(), name.end()));
}
inline std::string path_name(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// An output's temporary file: the open descriptor written into, a second
// descriptor (hold_fd) that marks it as being written until the file has its
// final name, and its name.
struct TEMPORARY_FILE {
    int fd;
    int hold_fd;
    std::string path;
};

// Sets up the cleanup list for writers' slots 0 .. slots - 1 and the
// handlers that remove every unfinished temporary file when the process is
// interrupted (Linux: SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ,
// SIGXCPU, SIGALRM, SIGUSR1, SIGUSR2; Windows: Ctrl-C, Ctrl-Break, the
// console's closing, log-off and shut-down), say so on standard error and
// call report (but for SIGPIPE, whose reader has gone), and end the process
// as interrupted (Linux: by the same signal).
void install_interruption_cleanup(int slots, void (*report)());
// Ends the process as interrupted from outside (SIGTERM on Linux), with the
// same cleanup; for a library call that does not return.
[[noreturn]] void end_as_terminated();
// Stops the process as a test asks: SIGSTOP on Linux, a 10 s pause on
// Windows.
void stop_for_test();

// A trial of work that may never return (a library's open of a damaged file)
// in a child process, which is ended when it overruns its time, so that the
// run goes on. The child is the calling thread alone, with the default
// actions of the terminating signals; it shares the descriptors, and their
// offsets, with the process.
enum TRIAL_RESULT : int {
    TRIAL_ENDED,       // work returned in time
    TRIAL_FAILED,      // the child ended without returning from work (a crash)
    TRIAL_TIMED_OUT,   // ended after seconds
    TRIAL_UNAVAILABLE, // no child processes here (Windows) or none could be made
};
// A trial's work, on a descriptor and up to MAX_TRIAL_BYTES bytes that
// describe it.
using TRIAL_WORK = void (*)(int fd, const void* bytes, std::size_t length);
inline constexpr std::size_t MAX_TRIAL_BYTES = 256;
// Starts the process that makes the trials' child processes, to be called
// while the process is still one thread: a child made from a process of many
// threads may find a lock that another thread held at the fork (the
// allocator's of a sanitizer, say) held forever. Without it a trial forks the
// calling process, which is safe only while it has one thread. Nothing on
// Windows.
void start_trial_maker();
// Runs work(fd, bytes, length) in a child process for at most seconds;
// forked(held) runs once the caller's part in making the child is done (to
// give up a lock taken for it, in both processes where the child is a fork of
// the caller).
TRIAL_RESULT run_trial(TRIAL_WORK work, int fd, const void* bytes, std::size_t length, int seconds,
                       void (*forked)(void*), void* held);
// The offset of fd (-1 on an error), for restoring it after a trial.
std::int64_t fd_offset(int fd);

// The temporary name in folder for output base is one of these:
// ".BASE.HEX.zavenc-part", or ".HEX.zavenc-part" when the longer name would
// not fit.
// Creates the temporary file for the output named base in folder, marked as
// being written, its name armed in slot for the interruption cleanup. Stale
// temporary files of base, which killed runs left, are removed first.
//   named: the test hook's "a file system without unnamed files"
bool create_temporary(const std::string& folder, const std::string& base, int slot, bool named,
                      TEMPORARY_FILE& temp);
// Keeps a finished temporary file (closed at fd) past the writer's end, so
// that it can be read back and renamed.
bool keep_temporary(TEMPORARY_FILE& temp);
// Puts the finished temporary file at path, atomically: a reader sees the old
// file or the whole new one. Without replace, a file that appeared at path
// fails it with EEXIST. False with errno set.
bool put_in_place(const TEMPORARY_FILE& temp, const std::string& path, bool replace);
// Flushes a folder's entries to the disk, so that a rename survives a crash.
bool sync_folder(const std::string& folder);
// Removes the temporary file and disarms its slot.
void remove_temporary(TEMPORARY_FILE& temp, int slot);
// Disarms a slot whose file has been put in place.
void disarm_slot(int slot);
// Releases the mark on a placed or removed temporary file.
void release_temporary(TEMPORARY_FILE& temp);

// The permissions a new output gets: those of the file it replaces, else
// those the process's umask allows. Nothing on Windows.
void set_output_permissions(int fd, const std::string& replaced);
// The file that writing to path writes: see output_target in safe_output.h.
std::string link_target(const std::string& path);
// Whether this process may put a new file in place of the file at path by a
// rename: see may_replace in safe_output.h.
bool may_replace_file(const std::string& path, std::string& error);

// The characters that end a folder's name in a path: '/', and on Windows '\\'
// too.
extern const char PATH_SEPARATORS[];
// The folder part of path ("." when it has none).
std::string folder_of(const std::string& path);
// name in folder, joined as the system writes paths: with '/' on Linux, with
// '\\' on Windows unless folder ends in a separator or a drive's colon.
std::string path_in_folder(const std::string& folder, const std::string& name);
