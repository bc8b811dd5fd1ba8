#include "window/console.h"

#include <windows.h>

#include <cstdio>

namespace vantle {

void attach_parent_console() {
    // Streams already redirected (to a file or a pipe) stay where they point.
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    const bool out_free = out == nullptr || out == INVALID_HANDLE_VALUE;
    const bool err_free = err == nullptr || err == INVALID_HANDLE_VALUE;
    if (!out_free && !err_free) return;
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
    SetConsoleOutputCP(CP_UTF8);
    if (out_free) (void)!std::freopen("CONOUT$", "w", stdout);
    if (err_free) (void)!std::freopen("CONOUT$", "w", stderr);
}

}  // namespace vantle
