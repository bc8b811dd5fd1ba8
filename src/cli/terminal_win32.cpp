/*
 * Does the terminal work through the Windows console API: tests for a console, window widths,
 * hidden input and Ctrl-C. The system calls on_control on a thread of its own, so presses are
 * counted in an atomic that interrupted() reads from the program's threads. watch_interrupts()
 * starts a new count, which stays readable after unwatch_interrupts().
 */
#include <windows.h>
#include <shellapi.h>
#include <io.h>

#include <atomic>
#include <cstdio>
#include <iostream>

#include "cli/terminal.h"
#include "core/windows_text.h"

namespace vantle::cli {
namespace {

std::atomic<int> g_interrupts{0};  // Ctrl-C presses while an install runs

BOOL WINAPI on_control(DWORD kind) {
    // Closing the window, logoff and shutdown are left to the next handler.
    if (kind != CTRL_C_EVENT && kind != CTRL_BREAK_EVENT) return FALSE;
    // The first one asks for a pause; the second falls through to the default: the process ends.
    return g_interrupts.fetch_add(1) == 0 ? TRUE : FALSE;
}

bool is_console(DWORD which) {
    DWORD mode = 0;
    // GetConsoleMode fails for a file or pipe, which is what tells them from a console.
    return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

}  // namespace

bool stderr_is_terminal() { return is_console(STD_ERROR_HANDLE); }
bool stdout_is_terminal() { return is_console(STD_OUTPUT_HANDLE); }
bool stdin_is_terminal() { return is_console(STD_INPUT_HANDLE); }

std::size_t stderr_columns() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
    // Both edges lie inside the window: Left 0 and Right 119 give 120 columns.
    return static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
}

std::size_t stdout_columns() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return 0;
    return static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
}

std::string read_line_without_echo(const char* prompt) {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD saved = 0;
    // No console mode means redirected input: no prompt, plain bytes up to the newline, and the
    // carriage return of a CRLF ending dropped.
    if (!GetConsoleMode(input, &saved)) {
        std::string line;
        if (!std::getline(std::cin, line)) line.clear();
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
    }
    std::fprintf(stderr, "%s", prompt);
    std::fflush(stderr);
    SetConsoleMode(input, saved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
    // Read as UTF-16 from the console itself, so any character typed or pasted arrives whole.
    std::wstring typed;
    wchar_t buffer[256];
    DWORD got = 0;
    // A line longer than 256 units comes in several reads; the newline marks its end.
    while (ReadConsoleW(input, buffer, 256, &got, nullptr) && got > 0) {
        typed.append(buffer, got);
        if (typed.find(L'\n') != std::wstring::npos) break;
    }
    SetConsoleMode(input, saved);
    std::fprintf(stderr, "\n");
    while (!typed.empty() && (typed.back() == L'\n' || typed.back() == L'\r')) typed.pop_back();
    return from_wide(typed);
}

void watch_interrupts() {
    g_interrupts = 0;
    SetConsoleCtrlHandler(on_control, TRUE);
}

void unwatch_interrupts() { SetConsoleCtrlHandler(on_control, FALSE); }

bool interrupted() { return g_interrupts.load() > 0; }

void prepare_console() { SetConsoleOutputCP(CP_UTF8); }

}  // namespace vantle::cli
