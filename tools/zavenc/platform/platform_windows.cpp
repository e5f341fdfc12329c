// SPDX-License-Identifier: Zlib
// platform.h on Windows: UTF-8 names over the wide calls, descriptors of the
// C runtime over the system's handles (libsndfile takes the handle behind a
// descriptor), the console for the terminal.
//
// The temporary output file is opened without sharing its deletion, and
// marked for deletion while it is written (FILE_DISPOSITION_INFO), so that it
// vanishes with the last handle however the process ends; the mark is cleared
// when the file is finished, to read it back, and it is renamed through its
// own handle. A killed run's temporary file (one finished but not yet renamed
// when the process was killed) is removed by the next run into that folder:
// a file that no living writer holds can be deleted, one that a writer holds
// cannot. Folders have no permission bits or owner check here: the system's
// access rules decide, and a replaced file's permissions are the folder's.
#include "platform.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "command_line.h"
#include "temporary_name.h"
#include "windows_text.h"

const char PATH_SEPARATORS[] = "/\\";

namespace {

// Sets errno from the system's last error, as the POSIX calls would.
void set_errno() {
    switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
        errno = ENOENT;
        break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
        errno = EACCES;
        break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        errno = EEXIST;
        break;
    case ERROR_DIRECTORY:
        errno = ENOTDIR;
        break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        errno = ENOSPC;
        break;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
        errno = EPIPE;
        break;
    case ERROR_FILENAME_EXCED_RANGE:
        errno = ENAMETOOLONG;
        break;
    case ERROR_NOT_SAME_DEVICE:
        errno = EXDEV;
        break;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
        errno = EINVAL;
        break;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        errno = ENOMEM;
        break;
    default:
        errno = EIO;
    }
}

HANDLE handle_of(int fd) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

bool handle_status(HANDLE h, FILE_STATUS& status) {
    status = FILE_STATUS{FILE_DEVICE, 0, 0, 0};
    if (h == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return false;
    }
    switch (GetFileType(h)) {
    case FILE_TYPE_PIPE:
        status.kind = FILE_STREAM;
        return true;
    case FILE_TYPE_DISK:
        break;
    default:
        return true;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) {
        // Wine's standard handles that are Linux files say their size alone;
        // they have no identity to compare (0, 0)
        LARGE_INTEGER size;
        if (!GetFileSizeEx(h, &size)) {
            set_errno();
            return false;
        }
        status.kind = FILE_REGULAR;
        status.size = size.QuadPart;
        return true;
    }
    status.kind =
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FILE_FOLDER : FILE_REGULAR;
    status.size = static_cast<std::int64_t>(static_cast<std::uint64_t>(info.nFileSizeHigh) << 32 |
                                            info.nFileSizeLow);
    status.device = info.dwVolumeSerialNumber;
    status.index = static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    return true;
}

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A descriptor for an open handle; -1 (and the handle closed) when none.
int descriptor_of(HANDLE h, int flags) {
    if (h == INVALID_HANDLE_VALUE) {
        set_errno();
        return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), flags | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        errno = EMFILE;
    }
    return fd;
}

// Sets or clears the mark that deletes the file when its last handle closes.
bool mark_for_deletion(HANDLE h, bool deleted) {
    FILE_DISPOSITION_INFO info{};
    info.DeleteFile = deleted ? TRUE : FALSE;
    if (SetFileInformationByHandle(h, FileDispositionInfo, &info, sizeof info))
        return true;
    set_errno();
    return false;
}

bool virtual_terminal = false; // standard error is a console that takes the bar's sequences

// The console as the process found it, put back when it ends: its output
// code page (0 when there is no console) and standard error's mode.
UINT original_code_page = 0;
DWORD original_mode = 0;
bool mode_changed = false;

void restore_console() {
    if (mode_changed)
        SetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), original_mode);
    if (original_code_page != 0)
        SetConsoleOutputCP(original_code_page);
}

// A console made for this process alone (a double-click, a file dropped on
// the program) closes when it ends: what was printed is kept in sight until
// a key is pressed.
void wait_for_a_key() {
    static const char message[] = "\nPress a key to close this window.";
    const int ignored = _write(STANDARD_ERROR, message, sizeof message - 1);
    (void)ignored;
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    FlushConsoleInputBuffer(input);
    INPUT_RECORD record;
    DWORD read = 0;
    while (ReadConsoleInputW(input, &record, 1, &read) && read == 1)
        if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown)
            break;
}

void at_exit() {
    restore_console();
}

void at_exit_waiting() {
    restore_console();
    wait_for_a_key();
}

} // namespace

bool path_status(const std::string& path, FILE_STATUS& status) {
    const HANDLE h = CreateFileW(wide(path).c_str(), 0, SHARE_ALL, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        set_errno();
        return false;
    }
    const bool found = handle_status(h, status);
    const int saved = errno;
    CloseHandle(h);
    errno = saved;
    return found;
}

bool fd_status(int fd, FILE_STATUS& status) {
    return handle_status(handle_of(fd), status);
}

bool folder_writable(const std::string& folder) {
    const DWORD attributes = GetFileAttributesW(wide(folder).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        set_errno();
        return false;
    }
    return true; // the access rules answer when the file is created
}

int open_to_read(const std::string& path) {
    // folders open too, so that an input that is one is named as such
    return descriptor_of(CreateFileW(wide(path).c_str(), GENERIC_READ, SHARE_ALL, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr),
                         _O_RDONLY);
}

int open_to_write(const std::string& path) {
    return descriptor_of(CreateFileW(wide(path).c_str(), GENERIC_WRITE, SHARE_ALL, nullptr,
                                     OPEN_EXISTING, 0, nullptr),
                         _O_WRONLY);
}

int duplicate_fd(int fd) {
    return _dup(fd);
}

int close_fd(int fd) {
    return _close(fd);
}

std::int64_t read_fd(int fd, void* to, std::size_t count) {
    return _read(fd, to, static_cast<unsigned>(std::min<std::size_t>(count, INT_MAX)));
}

std::int64_t write_fd(int fd, const void* from, std::size_t count) {
    return _write(fd, from, static_cast<unsigned>(std::min<std::size_t>(count, INT_MAX)));
}

namespace {

// ReadFile or WriteFile at offset, which moves the handle's position: it is
// put back, since libsndfile reads the same handle from its position.
template <typename MOVE>
std::int64_t transfer_at(int fd, std::size_t count, std::int64_t offset, MOVE move) {
    const HANDLE h = handle_of(fd);
    LARGE_INTEGER zero{}, position{};
    if (!SetFilePointerEx(h, zero, &position, FILE_CURRENT)) {
        set_errno();
        return -1;
    }
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset));
    at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    DWORD moved = 0;
    const DWORD n = static_cast<DWORD>(std::min<std::size_t>(count, 1u << 30));
    const bool done = move(h, n, &moved, &at);
    const DWORD failure = GetLastError();
    SetFilePointerEx(h, position, nullptr, FILE_BEGIN);
    if (!done && failure == ERROR_HANDLE_EOF)
        return 0;
    if (!done) {
        SetLastError(failure);
        set_errno();
        return -1;
    }
    return moved;
}

} // namespace

std::int64_t read_at(int fd, void* to, std::size_t count, std::int64_t offset) {
    return transfer_at(fd, count, offset, [to](HANDLE h, DWORD n, DWORD* moved, OVERLAPPED* at) {
        return ReadFile(h, to, n, moved, at) != 0;
    });
}

std::int64_t write_at(int fd, const void* from, std::size_t count, std::int64_t offset) {
    return transfer_at(fd, count, offset, [from](HANDLE h, DWORD n, DWORD* moved, OVERLAPPED* at) {
        return WriteFile(h, from, n, moved, at) != 0;
    });
}

void start_trial_maker() {}

TRIAL_RESULT run_trial(TRIAL_WORK, int, const void*, std::size_t, int, void (*forked)(void*),
                       void* held) {
    forked(held);
    return TRIAL_UNAVAILABLE;
}

std::int64_t fd_offset(int fd) {
    return _lseeki64(fd, 0, SEEK_CUR);
}

bool seek_to(int fd, std::int64_t offset) {
    return _lseeki64(fd, offset, SEEK_SET) == offset;
}

bool flush_to_disk(int fd) {
    if (FlushFileBuffers(handle_of(fd)))
        return true;
    set_errno();
    return false;
}

void start_write_out(int) {}

std::string open_file_name(int, const std::string& path) {
    return path;
}

int reopen_to_read_and_write(int fd) {
    return _dup(fd); // the temporary file is open to read and write already
}

namespace {

// The files in the folder of pattern (an argument with wildcards in its last
// part) whose names match it, each as the folder as written and the name, in
// the order of their names; none when nothing matches or the folder cannot be
// read. Names that start with a '.' match only a pattern that does too: such
// files are the tools' own unfinished outputs or hidden by their programs.
std::vector<std::string> matching_files(const std::string& pattern) {
    const std::size_t folder_end = pattern.find_last_of("/\\");
    const bool drive = folder_end == std::string::npos && pattern.size() >= 2 && pattern[1] == ':';
    const std::size_t name_start = folder_end != std::string::npos ? folder_end + 1 : drive ? 2 : 0;
    const std::string folder = pattern.substr(0, name_start);
    const std::string name_pattern = pattern.substr(name_start);
    std::vector<std::string> found;
    WIN32_FIND_DATAW entry;
    const HANDLE search = FindFirstFileExW(wide(folder + "*").c_str(), FindExInfoBasic, &entry,
                                           FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE)
        return found;
    do {
        const std::string name = utf8(entry.cFileName);
        if (name == "." || name == ".." || (name[0] == '.' && name_pattern[0] != '.'))
            continue;
        if (wildcard_match(name_pattern, name))
            found.push_back(name);
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    std::sort(found.begin(), found.end(), [](const std::string& a, const std::string& b) {
        return CompareStringOrdinal(wide(a).c_str(), -1, wide(b).c_str(), -1, TRUE) ==
               CSTR_LESS_THAN;
    });
    for (std::string& name : found)
        name = folder + name;
    return found;
}

} // namespace

// cmd.exe and PowerShell give a program its wildcards as typed; as programs
// built with the MinGW runtime's globbing do, an argument not quoted whose
// last part holds '*' or '?' becomes the files it matches (kept as typed when
// it matches none). The command line is split here, not by
// CommandLineToArgvW, which loses what was quoted.
std::vector<char*> program_arguments(int& argc, char**) {
    static std::vector<std::string> texts;
    const std::vector<COMMAND_WORD> words = split_command_line(utf8(GetCommandLineW()));
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0 && !words[i].quoted && has_wildcards(words[i].text)) {
            std::vector<std::string> files = matching_files(words[i].text);
            if (!files.empty()) {
                texts.insert(texts.end(), files.begin(), files.end());
                continue;
            }
        }
        texts.push_back(words[i].text);
    }
    argc = static_cast<int>(texts.size());
    std::vector<char*> arguments;
    for (std::string& text : texts)
        arguments.push_back(text.data());
    arguments.push_back(nullptr);
    _setmode(STANDARD_INPUT, _O_BINARY);
    _setmode(STANDARD_OUTPUT, _O_BINARY);
    original_code_page = GetConsoleOutputCP();
    SetConsoleOutputCP(CP_UTF8);
    const HANDLE console = GetStdHandle(STD_ERROR_HANDLE);
    mode_changed = GetConsoleMode(console, &original_mode) != 0;
    virtual_terminal =
        mode_changed && SetConsoleMode(console, original_mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING |
                                                    ENABLE_PROCESSED_OUTPUT);
    DWORD processes[2];
    DWORD input_mode = 0;
    const bool own_console = GetConsoleProcessList(processes, 2) == 1 &&
                             GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &input_mode) &&
                             is_terminal(STANDARD_ERROR);
    std::atexit(own_console ? at_exit_waiting : at_exit);
    return arguments;
}

bool written_in_order(int fd) {
    const DWORD type = GetFileType(handle_of(fd));
    return type != FILE_TYPE_DISK && type != FILE_TYPE_UNKNOWN;
}

bool is_terminal(int fd) {
    DWORD mode = 0;
    return GetConsoleMode(handle_of(fd), &mode) != 0;
}

bool terminal_draws(int fd) {
    return fd == STANDARD_ERROR && virtual_terminal && is_terminal(fd);
}

bool redirect_standard_error(int&, int&) {
    return false;
}

void restore_standard_error(int) {}

int console_error() {
    return STANDARD_ERROR;
}

int terminal_columns() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info))
        return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
}

std::uint64_t process_id() {
    return GetCurrentProcessId();
}

int available_cores() {
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0)
        return __builtin_popcountll(process);
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

std::string temporary_folder() {
    wchar_t folder[MAX_PATH + 2];
    const DWORD n = GetTempPathW(MAX_PATH + 2, folder);
    if (n == 0 || n > MAX_PATH + 1)
        return ".";
    std::string text = utf8(folder);
    if (text.size() > 1 && (text.back() == '\\' || text.back() == '/'))
        text.pop_back();
    return text;
}

int unnamed_file(const std::string& folder) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = folder + "\\zavenc-input-" + std::to_string(process_id()) + "-" +
                                 std::to_string(counter.fetch_add(1)) + ".tmp";
        const HANDLE h =
            CreateFileW(wide(name).c_str(), GENERIC_READ | GENERIC_WRITE, SHARE_ALL, nullptr,
                        CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (h != INVALID_HANDLE_VALUE)
            return descriptor_of(h, _O_RDWR);
        if (GetLastError() != ERROR_FILE_EXISTS) {
            set_errno();
            return -1;
        }
    }
    errno = EEXIST;
    return -1;
}

// The system has no way to look into an anonymous pipe without taking from
// it everywhere (Wine's pipes from outside Windows do not take a peek): where
// the look fails, the whole stream is copied (PEEK_UNSUPPORTED).
std::int64_t peek_pipe(int fd, unsigned char* bytes, std::size_t size) {
    const HANDLE h = handle_of(fd);
    DWORD last = 0;
    int still = 0;
    for (;;) {
        DWORD queued = 0;
        if (!PeekNamedPipe(h, nullptr, 0, nullptr, &queued, nullptr))
            return GetLastError() == ERROR_BROKEN_PIPE ? 0 : PEEK_UNSUPPORTED;
        // the writer has sent part of the header so far, or all it has
        if (queued < size && (queued == 0 || queued != last || ++still < 200)) {
            still = queued == last ? still : 0;
            last = queued;
            Sleep(1);
            continue;
        }
        DWORD seen = 0;
        if (!PeekNamedPipe(h, bytes, static_cast<DWORD>(std::min<std::size_t>(size, queued)), &seen,
                           nullptr, nullptr))
            return PEEK_UNSUPPORTED;
        return seen;
    }
}

bool copy_all(int fd, int to) {
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const int n = _read(fd, buffer.data(), static_cast<unsigned>(buffer.size()));
        if (n == 0 || (n < 0 && errno == EPIPE))
            return true; // the writer has gone
        if (n < 0)
            return false;
        for (int done = 0; done < n;) {
            const int w = _write(to, buffer.data() + done, static_cast<unsigned>(n - done));
            if (w <= 0)
                return false;
            done += w;
        }
    }
}

std::FILE* open_stdio_file(const std::string& path, const char* mode) {
    return _wfopen(wide(path).c_str(), wide(mode).c_str());
}

std::string path_in_folder(const std::string& folder, const std::string& name) {
    const char last = folder.empty() ? '\\' : folder.back();
    return last == '/' || last == '\\' || last == ':' ? folder + name : folder + "\\" + name;
}

std::string folder_of(const std::string& path) {
    const std::size_t slash = path.find_last_of(PATH_SEPARATORS);
    const bool drive = path.size() >= 2 && path[1] == ':' && std::isalpha(path[0]);
    if (slash == std::string::npos)
        return drive ? path.substr(0, 2) : ".";
    if (slash == 0 || (drive && slash == 2))
        return path.substr(0, slash + 1); // a drive's or the current drive's root
    return path.substr(0, slash);
}

namespace {

// One writer's temporary file as the console handler sees it: the handle that
// holds it (hold_fd's), set before armed and cleared only after the file is
// gone or renamed.
struct CLEANUP_SLOT {
    std::atomic<int> armed;
    std::atomic<HANDLE> handle;
};

CLEANUP_SLOT* cleanup_slots = nullptr;
int cleanup_slot_count = 0;
void (*interruption_report)() = nullptr;
bool stderr_is_terminal = false;

// How an interrupted process ends: as one that Ctrl-C ended.
constexpr UINT INTERRUPTED_STATUS = 0xC000013A; // STATUS_CONTROL_C_EXIT

[[noreturn]] void remove_unfinished_outputs_and_end() {
    for (int i = 0; i < cleanup_slot_count; ++i)
        if (cleanup_slots[i].armed.load() != 0)
            mark_for_deletion(cleanup_slots[i].handle.load(), true);
    // the empty line ends a progress bar's line, which only a console has
    const char* message = interruption_message();
    const int skip = stderr_is_terminal ? 0 : 1;
    const int ignored =
        _write(STANDARD_ERROR, message + skip, static_cast<unsigned>(std::strlen(message) - skip));
    (void)ignored;
    if (interruption_report != nullptr)
        interruption_report();
    restore_console();
    // the handles close with the process, and the marked files go with them
    TerminateProcess(GetCurrentProcess(), INTERRUPTED_STATUS);
    for (;;)
        Sleep(INFINITE);
}

BOOL WINAPI console_event(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        remove_unfinished_outputs_and_end();
    default:
        return FALSE;
    }
}

// The full name where its length as the file system counts it (UTF-16
// units) is at most 255, else the brief one.
std::string temporary_name(const std::string& base) {
    const TEMPORARY_NAMES names = new_temporary_names(base);
    return wide(names.full).size() <= 255 ? names.full : names.brief;
}

std::string in_folder(const std::string& folder, const std::string& name) {
    const char last = folder.empty() ? '/' : folder.back();
    return last == '/' || last == '\\' || last == ':' ? folder + name : folder + "\\" + name;
}

// Deletes the temporary files of base in folder that no writer holds: a
// writer's handle does not share deletion, so the delete fails for those.
void remove_stale_temporaries(const std::string& folder, const std::string& base) {
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(wide(in_folder(folder, ".*")).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        const std::string name = utf8(found.cFileName);
        if (temporary_of(name, base) &&
            (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ==
                0)
            DeleteFileW(wide(in_folder(folder, name)).c_str());
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

} // namespace

void install_interruption_cleanup(int slots, void (*report)()) {
    interruption_report = report;
    cleanup_slots = new CLEANUP_SLOT[static_cast<std::size_t>(slots)];
    for (int i = 0; i < slots; ++i)
        cleanup_slots[i].armed.store(0);
    cleanup_slot_count = slots;
    stderr_is_terminal = is_terminal(STANDARD_ERROR);
    SetConsoleCtrlHandler(console_event, TRUE);
}

void end_as_terminated() {
    remove_unfinished_outputs_and_end();
}

// Windows has no stop signal: a pause long enough for the test's other run.
void stop_for_test() {
    Sleep(10000);
}

void disarm_slot(int slot) {
    if (slot >= 0 && slot < cleanup_slot_count)
        cleanup_slots[slot].armed.store(0);
}

bool create_temporary(const std::string& folder, const std::string& base, int slot, bool,
                      TEMPORARY_FILE& temp) {
    temp = TEMPORARY_FILE{-1, -1, {}};
    remove_stale_temporaries(folder, base);
    HANDLE h = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100 && h == INVALID_HANDLE_VALUE; ++attempt) {
        temp.path = in_folder(folder, temporary_name(base));
        h = CreateFileW(wide(temp.path).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
            break;
    }
    if (h == INVALID_HANDLE_VALUE) {
        set_errno();
        temp.path.clear();
        return false;
    }
    // Should the mark fail, the file is named until the rename or the next
    // run's cleanup.
    (void)mark_for_deletion(h, true);
    temp.fd = descriptor_of(h, _O_RDWR);
    if (temp.fd >= 0)
        temp.hold_fd = _dup(temp.fd);
    if (temp.hold_fd < 0) {
        const int saved = errno;
        if (temp.fd >= 0)
            _close(temp.fd);
        temp = TEMPORARY_FILE{-1, -1, {}};
        errno = saved;
        return false;
    }
    if (slot >= 0 && slot < cleanup_slot_count) {
        cleanup_slots[slot].handle.store(handle_of(temp.hold_fd));
        cleanup_slots[slot].armed.store(1);
    }
    return true;
}

bool keep_temporary(TEMPORARY_FILE& temp) {
    return mark_for_deletion(handle_of(temp.hold_fd), false);
}

bool put_in_place(const TEMPORARY_FILE& temp, const std::string& path, bool replace) {
    // The new name as the system's own path: Windows would take a bare name
    // within the file's folder, Wine from the current folder.
    const std::wstring given = wide(path);
    const DWORD length = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
    std::wstring full(length, L'\0');
    if (length == 0 ||
        GetFullPathNameW(given.c_str(), length, full.data(), nullptr) != length - 1) {
        set_errno();
        return false;
    }
    full.pop_back();
    const std::wstring name = full.compare(0, 4, L"\\\\?\\") == 0 ? L"\\??\\" + full.substr(4)
                              : full.compare(0, 2, L"\\\\") == 0  ? L"\\??\\UNC\\" + full.substr(2)
                                                                  : L"\\??\\" + full;
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = replace ? TRUE : FALSE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
    std::memcpy(info->FileName, name.data(), name.size() * sizeof(wchar_t));
    if (SetFileInformationByHandle(handle_of(temp.hold_fd), FileRenameInfo, info,
                                   static_cast<DWORD>(buffer.size())))
        return true;
    set_errno();
    return false;
}

bool sync_folder(const std::string&) {
    return true; // the file system journals its folders' entries itself
}

void remove_temporary(TEMPORARY_FILE& temp, int slot) {
    if (temp.hold_fd >= 0)
        (void)mark_for_deletion(handle_of(temp.hold_fd), true); // goes with the handle
    else if (!temp.path.empty())
        DeleteFileW(wide(temp.path).c_str());
    disarm_slot(slot);
    temp.path.clear();
}

void release_temporary(TEMPORARY_FILE& temp) {
    if (temp.hold_fd >= 0)
        _close(temp.hold_fd);
    temp.hold_fd = -1;
}

void set_output_permissions(int, const std::string&) {}

std::string link_target(const std::string& path) {
    return path;
}

// A file that another program holds open without sharing its deletion (as
// players and editors open what they show) cannot be replaced: the rename
// at the end would fail, after the whole encode. The open that a rename
// needs, tried now, finds it.
bool may_replace_file(const std::string& path, std::string& error) {
    const HANDLE h = CreateFileW(wide(path).c_str(), DELETE, SHARE_ALL, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return true;
    }
    if (GetLastError() != ERROR_SHARING_VIOLATION)
        return true; // the write or the rename says what else is wrong
    error = "is open in another program, which keeps it from being replaced; close it there "
            "and run again";
    return false;
}
