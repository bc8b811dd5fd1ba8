#include <windows.h>

#include "core/windows_text.h"
#include "install/process_start.h"
#include "install/windows_command_line.h"

namespace vantle {
namespace {

struct Started {
    PROCESS_INFORMATION info{};
    DWORD failure = 0;
};

Started create(const std::string& binary, const std::vector<std::string>& args, DWORD flags, bool attached) {
    Started started;
    std::wstring line = to_wide(windows_command_line(binary, args));
    const std::wstring program = native_path(binary);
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
                        flags | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &startup, &started.info))
        started.failure = GetLastError();
    return started;
}

}  // namespace

// A process of its own: no console of ours, its own process group (Ctrl+C in
// our console does not reach it), no handles of ours.
bool start_detached(const std::string& binary, const std::vector<std::string>& args, ErrorInfo& error) {
    const Started started = create(binary, args, DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, false);
    if (started.failure != 0) {
        error.set(ErrorCode::UNKNOWN, "Could not start a process to launch the engine: " +
                                          windows_error_text(started.failure) + ".");
        return false;
    }
    CloseHandle(started.info.hThread);
    CloseHandle(started.info.hProcess);
    return true;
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
