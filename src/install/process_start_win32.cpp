#include <windows.h>

#include <cwchar>

#include "core/windows_text.h"
#include "install/process_start.h"
#include "install/windows_command_line.h"

namespace vantle {
namespace {

// This process's environment block without the launcher's secrets (names
// compare without case, as Windows does).
std::wstring child_environment() {
    std::wstring block;
    wchar_t* strings = GetEnvironmentStringsW();
    if (!strings) return block;
    for (const wchar_t* entry = strings; *entry; entry += wcslen(entry) + 1) {
        const std::wstring text(entry);
        bool secret = false;
        for (const char* name : kPrivateVariables) {
            const std::wstring wide = to_wide(name) + L"=";
            secret = secret || (text.size() >= wide.size() &&
                                CompareStringOrdinal(text.c_str(), static_cast<int>(wide.size()), wide.c_str(),
                                                     static_cast<int>(wide.size()), TRUE) == CSTR_EQUAL);
        }
        if (!secret) block += text + L'\0';
    }
    FreeEnvironmentStringsW(strings);
    if (block.empty()) block += L'\0';  // an empty block still ends in two
    block += L'\0';
    return block;
}

struct Started {
    PROCESS_INFORMATION info{};
    DWORD failure = 0;
};

Started create(const std::string& binary, const std::vector<std::string>& args, DWORD flags, bool attached) {
    Started started;
    std::wstring line = to_wide(windows_command_line(binary, args));
    const std::wstring program = native_path(binary);
    std::wstring environment = child_environment();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (attached) {
        // Our standard streams, and nothing else of ours: every other handle the
        // launcher opens is not inheritable.
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    }
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, attached ? TRUE : FALSE,
                        flags | CREATE_UNICODE_ENVIRONMENT, environment.data(), nullptr, &startup, &started.info))
        started.failure = GetLastError();
    return started;
}

}  // namespace

// A process of its own: no console of ours, its own process group (Ctrl+C in
// our console does not reach it), no handles of ours.
ErrorOr<void> start_detached(const std::string& binary, const std::vector<std::string>& args) {
    const Started started = create(binary, args, DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, false);
    if (started.failure != 0)
        return failure(ErrorCode::UNKNOWN,
                       "Could not start a process to launch the engine: " + windows_error_text(started.failure) + ".");
    CloseHandle(started.info.hThread);
    CloseHandle(started.info.hProcess);
    return {};
}

bool run_attached(const std::string& binary, const std::vector<std::string>& args, int& exit_code,
                  ErrorInfo& error) {
    const Started started = create(binary, args, 0, true);
    if (started.failure != 0) {
        error.set(ErrorCode::UNKNOWN, "Could not start the engine: " + windows_error_text(started.failure) + ".");
        return false;
    }
    CloseHandle(started.info.hThread);
    // Ctrl+C goes to the engine, which decides; we only wait for it.
    SetConsoleCtrlHandler(nullptr, TRUE);
    WaitForSingleObject(started.info.hProcess, INFINITE);
    SetConsoleCtrlHandler(nullptr, FALSE);
    DWORD code = 1;
    GetExitCodeProcess(started.info.hProcess, &code);
    CloseHandle(started.info.hProcess);
    exit_code = static_cast<int>(code);
    return true;
}

}  // namespace vantle
