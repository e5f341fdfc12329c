// SPDX-License-Identifier: Zlib
// zavhost: loads a filter module into the stand-in host, the way the host
// library would, and either lists what it registers or runs its encoder over
// a raw seven-channel stream.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <shellapi.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mix_block.h"
#include "windows_text.h"
#include "zav32.h"

namespace {

constexpr HOST_PROVIDER PROVIDER_HANDLE = 0x5A415631;
constexpr std::int32_t DEFAULT_BLOCK = 1024;
constexpr std::int32_t MAX_BLOCK = 1 << 20;
constexpr std::int32_t MAX_FAIL_REQUEST = 1000000;
constexpr std::int32_t INPUT_FRAME_BYTES = STREAM_CHANNELS * 4;
constexpr std::int32_t OUTPUT_FRAME_BYTES = 4;
// Exit codes: 1 for a failed run, 2 for a command line that cannot run.
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

const char USAGE[] =
    "usage: zavhost info MODULE\n"
    "       zavhost encode [--block N] [--fail-request N] [--stats] MODULE IN OUT\n"
    "       zavhost --help | --version\n";

const char HELP[] =
    "\n"
    "Loads a filter module (such as zavostrel.flt) with the system loader into the\n"
    "stand-in host library zav32.dll, calls its export \"_VOK_Main@8\", and drives the\n"
    "entries it registers under \"ZAV pipeline filter\".\n"
    "\n"
    "  info MODULE        print the provider's attributes and every registered entry,\n"
    "                     and the count of registration calls, attributes and entries\n"
    "  encode MODULE IN OUT\n"
    "                     open a driver and encode IN to OUT through FLT_postmix_process.\n"
    "                     IN: raw little-endian 32-bit frames of seven channels, front\n"
    "                     left, front right, centre, LFE, back left, back right, back\n"
    "                     centre, 2^26 full scale. OUT: raw little-endian 16-bit stereo.\n"
    "                     '-' reads standard input or writes standard output. A file OUT\n"
    "                     appears only when the whole input has been encoded: until then\n"
    "                     it is OUT.PID-N.zavhost-partial, one per run.\n"
    "  --block N          frames per post-mix call, 1 to 1048576 (default 1024)\n"
    "  --fail-request N   make the stand-in allocator refuse its Nth request, to check\n"
    "                     how the module reports a failed open\n"
    "  --stats            print frames, time and frames per second to standard error\n"
    "\n"
    "Exit status: 0 on success, 1 when the run fails, 2 for a bad command line.\n";

// Names are kept as UTF-8 and given to the system's wide calls (wide, utf8:
// windows_text.h), so that a file or folder named in any script opens whatever
// the system's code page.

// Prints message as zavhost's complaint; returns false for the caller's status.
bool complain(const std::string& message) {
    std::fprintf(stderr, "zavhost: %s\n", message.c_str());
    return false;
}

int fail(const std::string& message) {
    complain(message);
    return EXIT_FAILED;
}

int usage_error(const std::string& message) {
    std::fprintf(stderr, "zavhost: %s\n%s", message.c_str(), USAGE);
    return EXIT_USAGE;
}

std::string system_message(DWORD code) {
    char text[512] = "";
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, 0, text, sizeof text, nullptr);
    std::string message(text, length);
    while (!message.empty() &&
           (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
        message.pop_back();
    if (message.empty())
        message = "system error " + std::to_string(code);
    // Some messages leave a slot for the file's name; the caller names it.
    for (std::size_t at = message.find("%1"); at != std::string::npos; at = message.find("%1"))
        message.replace(at, 2, "the file");
    return message;
}

// A module loaded and registered with the stand-in, and the entries zavhost calls.
struct LOADED_FILTER {
    HMODULE module;
    VOK_MAIN_FUNCTION vok_main;
    QUERY_ATTRIBUTE_FUNCTION query_attribute;
    STATUS_FUNCTION startup;
    STATUS_FUNCTION shutdown;
    ERROR_FUNCTION error;
    OPEN_DRIVER_FUNCTION open_driver;
    CLOSE_DRIVER_FUNCTION close_driver;
    POSTMIX_PROCESS_FUNCTION postmix_process;
};

// Loads path, finds its export and registers it. On failure prints why,
// leaves nothing loaded and returns false.
bool load_filter(const char* path, LOADED_FILTER& filter) {
    filter = {};
    filter.module = LoadLibraryW(wide(path).c_str());
    if (filter.module == nullptr) {
        fail(std::string("cannot load module '") + path + "': " + system_message(GetLastError()));
        return false;
    }
    filter.vok_main = reinterpret_cast<VOK_MAIN_FUNCTION>(
        reinterpret_cast<void*>(GetProcAddress(filter.module, "_VOK_Main@8")));
    if (filter.vok_main == nullptr) {
        fail(std::string("'") + path +
             "' is not a filter module: it has no export \"_VOK_Main@8\"");
        FreeLibrary(filter.module);
        return false;
    }
    zav_host_reset();
    filter.vok_main(PROVIDER_HANDLE, 1);
    return true;
}

// The function registered under name, or null.
void* find_function(const char* name) {
    HOST_ENTRY entry;
    if (!zav_host_find_entry(FILTER_INTERFACE_NAME, name, &entry) || entry.kind != ENTRY_FUNCTION)
        return nullptr;
    return reinterpret_cast<void*>(entry.token);
}

template <typename FUNCTION>
bool require(const char* module_path, const char* name, FUNCTION& function) {
    function = reinterpret_cast<FUNCTION>(find_function(name));
    if (function == nullptr) {
        fail(std::string("'") + module_path + "' registered no entry \"" + name + "\" under \"" +
             FILTER_INTERFACE_NAME + "\"");
        return false;
    }
    return true;
}

void unload_filter(LOADED_FILTER& filter) {
    filter.vok_main(PROVIDER_HANDLE, 0);
    FreeLibrary(filter.module);
    filter.module = nullptr;
}

// ---------------------------------------------------------------------------
// info
// ---------------------------------------------------------------------------

int run_info(const char* module_path) {
    LOADED_FILTER filter;
    if (!load_filter(module_path, filter))
        return EXIT_FAILED;
    const auto base = reinterpret_cast<std::uintptr_t>(filter.module);
    std::printf("module:    %s\n", module_path);
    std::printf("interface: %s\n", FILTER_INTERFACE_NAME);
    filter.query_attribute =
        reinterpret_cast<QUERY_ATTRIBUTE_FUNCTION>(find_function("PROVIDER_query_attribute"));

    const std::int32_t count = zav_host_entry_count();
    std::printf("attributes:\n");
    for (std::int32_t i = 0; i < count; ++i) {
        HOST_ENTRY entry;
        zav_host_entry(i, &entry);
        if (entry.kind != ENTRY_ATTRIBUTE)
            continue;
        std::printf("  %-8s token %5ld  ", entry.name, static_cast<long>(entry.token));
        if (filter.query_attribute == nullptr) {
            std::printf("(no PROVIDER_query_attribute to ask)\n");
            continue;
        }
        const std::intptr_t value = filter.query_attribute(static_cast<std::int32_t>(entry.token));
        if (entry.value_kind == VALUE_TEXT && value != 0)
            std::printf("\"%s\"\n", reinterpret_cast<const char*>(value));
        else
            std::printf("%ld (0x%lx)\n", static_cast<long>(value),
                        static_cast<unsigned long>(value));
    }
    std::printf("entries:\n");
    long attributes = 0, entries = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        HOST_ENTRY entry;
        zav_host_entry(i, &entry);
        if (entry.kind == ENTRY_ATTRIBUTE)
            ++attributes;
        if (entry.kind != ENTRY_FUNCTION)
            continue;
        ++entries;
        std::printf("  %-28s module+0x%lx\n", entry.name,
                    static_cast<unsigned long>(static_cast<std::uintptr_t>(entry.token) - base));
    }
    // the attributes are counted apart: "entries" are the functions listed above
    std::printf("registration calls: %ld, attributes: %ld, entries: %ld\n",
                static_cast<long>(zav_host_call_count()), attributes, entries);
    unload_filter(filter);
    return 0;
}

// ---------------------------------------------------------------------------
// encode
// ---------------------------------------------------------------------------

struct ENCODE_OPTIONS {
    std::int32_t block = DEFAULT_BLOCK;
    std::int32_t fail_request = 0;
    bool stats = false;
    const char* module_path = nullptr;
    const char* input_path = nullptr;
    const char* output_path = nullptr;
};

// Reads up to count bytes; returns how many arrived (short only at the end).
std::size_t read_fully(std::FILE* file, void* data, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        const std::size_t got = std::fread(static_cast<char*>(data) + done, 1, count - done, file);
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

// The input stream: standard input, or a file that holds whole frames.
struct INPUT_STREAM {
    std::FILE* file = nullptr;
    bool is_stdin = false;
    std::string name; // for messages: "standard input" or 'PATH'
};

// The header an audio file starts with ("RIFF", "RF64", "FORM"), or null:
// such a file is no stream of raw frames, and encoding its header as samples
// would give noise wherever its size happens to be whole frames.
const char* audio_file_header(const void* bytes, std::size_t count) {
    static const char* const HEADERS[] = {"RIFF", "RF64", "FORM"};
    for (const char* header : HEADERS)
        if (count >= 4 && std::memcmp(bytes, header, 4) == 0)
            return header;
    return nullptr;
}

bool refuse_audio_file(const std::string& input_name, const char* header) {
    return complain(input_name + " starts with a " + header +
                    " header: it is an audio file, not raw 28-byte frames of the host's mix; "
                    "encode it with zavenc (zavenc IN OUT.wav)");
}

// Opens path ("-" for standard input) and checks what can be known before
// anything runs: a file must hold whole frames, and not start as an audio
// file does (a stream is checked on its first block). On failure prints why and
// returns false, leaving nothing open.
bool open_input(const char* path, INPUT_STREAM& input) {
    input.is_stdin = std::strcmp(path, "-") == 0;
    input.name = input.is_stdin ? "standard input" : std::string("'") + path + "'";
    if (input.is_stdin) {
        _setmode(_fileno(stdin), _O_BINARY);
        input.file = stdin;
        return true;
    }
    input.file = _wfopen(wide(path).c_str(), L"rb");
    if (input.file == nullptr)
        return complain(std::string("cannot read '") + path + "': " + std::strerror(errno));
    struct _stati64 status;
    const bool regular =
        _fstati64(_fileno(input.file), &status) == 0 && (status.st_mode & _S_IFREG) != 0;
    unsigned char head[4];
    const char* header =
        regular ? audio_file_header(head, read_fully(input.file, head, 4)) : nullptr;
    if (header != nullptr || (regular && std::fseek(input.file, 0, SEEK_SET) != 0)) {
        std::fclose(input.file);
        input.file = nullptr;
        return header != nullptr
                   ? refuse_audio_file(input.name, header)
                   : complain("cannot read " + input.name + ": " + std::strerror(errno));
    }
    if (regular && status.st_size % INPUT_FRAME_BYTES != 0) {
        std::fclose(input.file);
        input.file = nullptr;
        return complain(input.name + " holds " + std::to_string(status.st_size) +
                        " bytes, not a whole number of " + std::to_string(INPUT_FRAME_BYTES) +
                        "-byte frames");
    }
    return true;
}

void close_input(INPUT_STREAM& input) {
    if (input.file != nullptr && !input.is_stdin)
        std::fclose(input.file);
    input.file = nullptr;
}

// The output stream: standard output, or a temporary file next to the
// target that replaces it only when the run succeeds.
struct OUTPUT_FILE {
    std::FILE* file = nullptr;
    std::string path;      // the target, as given
    std::string temporary; // empty for standard output
};

// Creates a temporary file beside path that no other run has: its name holds
// this process's id and a counter, and it is created only where no file of
// that name exists, so two runs writing the same target never share one.
std::FILE* create_temporary(const std::string& path, std::string& temporary) {
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = path + "." + std::to_string(GetCurrentProcessId()) + "-" +
                    std::to_string(counter++) + ".zavhost-partial";
        const int fd = _wopen(wide(temporary).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY,
                              _S_IREAD | _S_IWRITE);
        if (fd >= 0) {
            std::FILE* file = _fdopen(fd, "wb");
            if (file == nullptr) {
                _close(fd);
                _wremove(wide(temporary).c_str());
            }
            return file;
        }
        if (errno != EEXIST)
            return nullptr;
    }
    return nullptr;
}

bool open_output(const char* path, OUTPUT_FILE& output) {
    output.path = path;
    if (std::strcmp(path, "-") == 0) {
        _setmode(_fileno(stdout), _O_BINARY);
        output.file = stdout;
        return true;
    }
    output.file = create_temporary(output.path, output.temporary);
    if (output.file == nullptr) {
        output.temporary.clear();
        return complain("cannot write '" + output.path + "': " + std::strerror(errno));
    }
    return true;
}

// Closes the output; keeps it (moved into place) only when keep is true.
bool finish_output(OUTPUT_FILE& output, bool keep) {
    if (output.file == nullptr)
        return keep;
    if (output.temporary.empty()) {
        const bool flushed = std::fflush(output.file) == 0;
        output.file = nullptr;
        if (keep && !flushed)
            return complain("cannot write standard output: " + std::string(std::strerror(errno)));
        return keep;
    }
    const bool closed = std::fclose(output.file) == 0;
    output.file = nullptr;
    if (keep && !closed)
        keep = complain("cannot write '" + output.path + "': " + std::strerror(errno));
    if (keep && !MoveFileExW(wide(output.temporary).c_str(), wide(output.path).c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED))
        keep = complain("cannot write '" + output.path + "': " + system_message(GetLastError()));
    if (!keep)
        _wremove(wide(output.temporary).c_str());
    return keep;
}

// Prints why the module's last call failed.
bool module_failed(const LOADED_FILTER& filter, const char* entry) {
    const char* text = filter.error();
    return complain(std::string("the module's ") + entry +
                    " failed: " + (text != nullptr ? text : "no error text"));
}

// Finds the entries encode calls and starts the filter; on failure prints
// why and returns false (the filter stays loaded, not started).
bool start_filter(const char* module_path, LOADED_FILTER& filter) {
    return require(module_path, "FLT_startup", filter.startup) &&
           require(module_path, "FLT_shutdown", filter.shutdown) &&
           require(module_path, "FLT_error", filter.error) &&
           require(module_path, "FLT_open_driver", filter.open_driver) &&
           require(module_path, "FLT_close_driver", filter.close_driver) &&
           require(module_path, "FLT_postmix_process", filter.postmix_process) &&
           (filter.startup() == 0 || module_failed(filter, "FLT_startup"));
}

// Opens a driver instance on the host's record, with the stand-in allocator
// refusing its fail_request-th request (0: none). Returns null, having
// printed why, when the module refuses.
void* open_instance(const LOADED_FILTER& filter, HOST_DRIVER& driver, std::int32_t fail_request) {
    zav_host_fail_request(fail_request);
    void* instance = filter.open_driver(&driver);
    zav_host_fail_request(0);
    if (instance == nullptr)
        module_failed(filter, "FLT_open_driver");
    return instance;
}

// The host's four mix buffers of one block, which the driver record points at.
struct MIX_BUFFERS_OF_BLOCK {
    std::vector<std::int32_t> front, center_lfe, back, back_center;
};

void attach_buffers(HOST_DRIVER& driver, MIX_BUFFERS_OF_BLOCK& mix, std::size_t block) {
    mix.front.assign(2 * block, 0);
    mix.center_lfe.assign(2 * block, 0);
    mix.back.assign(2 * block, 0);
    mix.back_center.assign(block, 0);
    driver.front_buffer = mix.front.data();
    driver.center_lfe_buffer = mix.center_lfe.data();
    driver.back_buffer = mix.back.data();
    driver.back_center_buffer = mix.back_center.data();
}

// Reads the next block of at most frames.size() / STREAM_CHANNELS frames.
// Returns the frames read (0 at the end), or -1 having printed why.
//   frames_before: in, the frames read so far, for the message
std::int32_t read_block(INPUT_STREAM& input, std::vector<std::int32_t>& frames,
                        std::int64_t frames_before) {
    const std::size_t got =
        read_fully(input.file, frames.data(), frames.size() * sizeof(std::int32_t));
    if (std::ferror(input.file)) {
        complain("cannot read " + input.name + ": " + std::strerror(errno));
        return -1;
    }
    // a stream's first bytes, as a file's were checked when it was opened
    if (const char* header = frames_before == 0 ? audio_file_header(frames.data(), got) : nullptr) {
        refuse_audio_file(input.name, header);
        return -1;
    }
    if (got % INPUT_FRAME_BYTES != 0) {
        complain(
            input.name + " ends inside a frame: " +
            std::to_string(frames_before * INPUT_FRAME_BYTES + static_cast<std::int64_t>(got)) +
            " bytes is not a whole number of " + std::to_string(INPUT_FRAME_BYTES) +
            "-byte frames");
        return -1;
    }
    return static_cast<std::int32_t>(got / INPUT_FRAME_BYTES);
}

struct ENCODE_STATS {
    std::int64_t frames = 0;
    std::int64_t processing_ticks = 0; // in FLT_postmix_process
};

// Encodes the whole input into output, a block of block frames per post-mix
// call. Returns false, having printed why, when reading or writing fails.
bool encode_stream(const LOADED_FILTER& filter, void* instance, HOST_DRIVER& driver,
                   INPUT_STREAM& input, OUTPUT_FILE& output, std::int32_t block,
                   ENCODE_STATS& stats) {
    const auto frames_per_block = static_cast<std::size_t>(block);
    std::vector<std::int32_t> frames(frames_per_block * STREAM_CHANNELS);
    std::vector<std::int16_t> out(2 * frames_per_block);
    MIX_BUFFERS_OF_BLOCK mix;
    attach_buffers(driver, mix, frames_per_block);
    for (;;) {
        const std::int32_t n = read_block(input, frames, stats.frames);
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        split_stream(frames.data(), n, mix.front.data(), mix.center_lfe.data(), mix.back.data(),
                     mix.back_center.data());
        driver.frame_count = n;
        LARGE_INTEGER before, after;
        QueryPerformanceCounter(&before);
        filter.postmix_process(instance, out.data());
        QueryPerformanceCounter(&after);
        stats.processing_ticks += after.QuadPart - before.QuadPart;
        stats.frames += n;
        if (std::fwrite(out.data(), OUTPUT_FRAME_BYTES, static_cast<std::size_t>(n), output.file) !=
            static_cast<std::size_t>(n))
            return complain("cannot write '" + output.path + "': " + std::strerror(errno));
        if (n < block)
            return true;
    }
}

void print_stats(const ENCODE_STATS& stats) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    const double seconds =
        static_cast<double>(stats.processing_ticks) / static_cast<double>(frequency.QuadPart);
    std::fprintf(stderr, "zavhost: %lld frames in %.3f s of FLT_postmix_process: %.0f frames/s\n",
                 static_cast<long long>(stats.frames), seconds,
                 seconds > 0 ? static_cast<double>(stats.frames) / seconds : 0.0);
}

int run_encode(const ENCODE_OPTIONS& options) {
    // The input first: a file must hold whole frames before anything runs.
    INPUT_STREAM input;
    if (!open_input(options.input_path, input))
        return EXIT_FAILED;
    LOADED_FILTER filter;
    if (!load_filter(options.module_path, filter)) {
        close_input(input);
        return EXIT_FAILED;
    }
    // The host's record: the five fields the module reads, every other byte
    // a non-zero pattern.
    static HOST_DRIVER driver;
    fill_host_driver(driver);
    int status = EXIT_FAILED;
    const bool started = start_filter(options.module_path, filter);
    void* instance = started ? open_instance(filter, driver, options.fail_request) : nullptr;
    OUTPUT_FILE output;
    if (instance != nullptr && open_output(options.output_path, output)) {
        ENCODE_STATS stats;
        const bool encoded =
            encode_stream(filter, instance, driver, input, output, options.block, stats);
        if (finish_output(output, encoded)) {
            status = 0;
            if (options.stats)
                print_stats(stats);
        }
    }
    if (instance != nullptr)
        filter.close_driver(instance);
    if (started)
        filter.shutdown();
    unload_filter(filter);
    close_input(input);
    return status;
}

// A whole decimal number within [low, high], or false.
bool parse_count(const char* text, std::int32_t low, std::int32_t high, std::int32_t& value) {
    char* end = nullptr;
    errno = 0;
    const long parsed = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || parsed < low || parsed > high)
        return false;
    value = static_cast<std::int32_t>(parsed);
    return true;
}

// The arguments as UTF-8, from the wide command line: argv holds them in
// the system's code page, which cannot spell every name.
std::vector<char*> program_arguments(int& argc) {
    static std::vector<std::string> texts;
    int count = 0;
    wchar_t** wide_arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 0; i < count; ++i)
        texts.push_back(utf8(wide_arguments[i]));
    LocalFree(wide_arguments);
    argc = count;
    std::vector<char*> arguments;
    for (std::string& text : texts)
        arguments.push_back(text.data());
    arguments.push_back(nullptr);
    return arguments;
}

// The console's output code page, put back at exit: zavhost prints names in
// UTF-8.
UINT original_code_page = 0;

void restore_code_page() {
    if (original_code_page != 0)
        SetConsoleOutputCP(original_code_page);
}

} // namespace

int main(int, char**) {
    int argc = 0;
    std::vector<char*> arguments = program_arguments(argc);
    char** argv = arguments.data();
    original_code_page = GetConsoleOutputCP();
    if (original_code_page != 0 && SetConsoleOutputCP(CP_UTF8))
        std::atexit(restore_code_page);
    if (argc < 2)
        return usage_error("no command given");
    const std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        std::printf("%s%s", USAGE, HELP);
        return 0;
    }
    if (command == "--version" || command == "-V") {
        std::printf("zavhost %s\n", ZAV_VERSION);
        return 0;
    }
    if (command == "info") {
        if (argc != 3)
            return usage_error("info takes exactly one MODULE");
        return run_info(argv[2]);
    }
    if (command != "encode")
        return usage_error("unknown command '" + command + "'");

    ENCODE_OPTIONS options;
    std::vector<const char*> positional;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::printf("%s%s", USAGE, HELP);
            return 0;
        }
        if (arg == "--block" || arg == "--fail-request") {
            if (i + 1 >= argc)
                return usage_error(arg + " needs a number");
            const bool is_block = arg == "--block";
            std::int32_t& target = is_block ? options.block : options.fail_request;
            if (!parse_count(argv[++i], 1, is_block ? MAX_BLOCK : MAX_FAIL_REQUEST, target))
                return usage_error(
                    std::string("bad ") + arg + " '" + argv[i] + "'" +
                    (is_block ? ": give 1 to 1048576 frames" : ": give a request number from 1"));
        } else if (arg == "--stats") {
            options.stats = true;
        } else if (arg.size() > 1 && arg[0] == '-' && arg != "-") {
            return usage_error("unknown option '" + arg + "'");
        } else {
            positional.push_back(argv[i]);
        }
    }
    if (positional.size() != 3)
        return usage_error("encode takes MODULE IN OUT");
    options.module_path = positional[0];
    options.input_path = positional[1];
    options.output_path = positional[2];
    return run_encode(options);
}
