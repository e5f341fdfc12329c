// SPDX-License-Identifier: Zlib
#include "program_run.h"

#include <windows.h>

#include <cerrno>
#include <cstring>

#include "windows_text.h"

// Runs a child program to completion through CreateProcessW. The argument list is flattened into
// one quoted command line, the three files are opened as inheritable handles for the child's
// standard streams, and the parent waits on the process handle before reading the exit code. A
// failed start is turned into UTF-8 system text for the caller.
const char DEFAULT_WINDOWS_RUNNER[] = "";

namespace {

// One argument as CommandLineToArgvW reads it back: quoted, with the
// backslashes before a quote doubled.
std::wstring quoted(const std::wstring& argument) {
    std::wstring out = L"\"";
    // Length of the current run of backslashes, held back because the character after it decides
    // how many are written.
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Before a quote the run is doubled and one more backslash escapes the quote, so one
        // backslash and a quote become three backslashes and a quote. Before other characters the
        // run is written as it was.
        out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(2 * backslashes, L'\\');
    return out + L"\"";
}

// The TRUE in the security attributes lets the child inherit the handle; the caller must close it.
HANDLE inheritable(const std::string& path, DWORD access, DWORD creation) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileW(wide(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       creation, FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::string system_message(DWORD code) {
    wchar_t* text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                       FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // Stays as the result when the system has no text for the code.
    std::string out = "error " + std::to_string(code);
    if (text != nullptr) {
        // With length -1 the count includes the terminating null, hence n - 1 characters are kept.
        const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
        out.assign(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
        WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
        LocalFree(text);
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == '.'))
            out.pop_back();
    }
    return out;
}

} // namespace

bool run_program(const std::vector<std::string>& args, const std::string& in_path,
                 const std::string& out_path, const std::string& err_path, int& status,
                 std::string& error) {
    std::wstring command;
    for (const std::string& a : args)
        command += (command.empty() ? L"" : L" ") + quoted(wide(a));
    const HANDLE in = inheritable(in_path, GENERIC_READ, OPEN_EXISTING);
    const HANDLE out = inheritable(out_path, GENERIC_WRITE, CREATE_ALWAYS);
    const HANDLE err = inheritable(err_path, GENERIC_WRITE, CREATE_ALWAYS);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    // The && chain skips CreateProcessW unless all three files opened. The command line is passed
    // through data() because the call may modify that buffer.
    const bool started =
        in != INVALID_HANDLE_VALUE && out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE &&
        CreateProcessW(wide(args[0]).c_str(), command.data(), nullptr, nullptr, TRUE,
                       CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process);
    const DWORD failure = GetLastError();
    // The child holds its own inherited copies, so the parent's handles can be closed before the
    // wait.
    for (HANDLE h : {in, out, err})
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    if (!started) {
        error = args[0] + ": cannot run: " + system_message(failure);
        return false;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    status = static_cast<int>(code);
    return true;
}
