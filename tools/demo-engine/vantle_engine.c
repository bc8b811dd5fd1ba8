/* The development backend's demo engine for Windows: what the shell script of
 * the Linux demo builds does. It prints its version and arguments; with
 * VANTLE_ENGINE_MARKER set it writes them, with its working folder, to that
 * file (through a temporary, so a reader never sees half); --exit-code=N ends
 * the run with N. Arguments are taken in UTF-16 and written as UTF-8. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>
#include <shellapi.h>

#ifndef VANTLE_ENGINE_VERSION
#define VANTLE_ENGINE_VERSION "demo"
#endif

static char* utf8(const wchar_t* text) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, NULL, 0, NULL, NULL);
    char* out = malloc(n > 0 ? (size_t)n : 1);
    if (!out) exit(70);
    if (n <= 0) out[0] = 0;
    else WideCharToMultiByte(CP_UTF8, 0, text, -1, out, n, NULL, NULL);
    return out;
}

int main(void) {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv) return 70;
    SetConsoleOutputCP(CP_UTF8);
    int code = 0;
    printf("Vantle Engine %s", VANTLE_ENGINE_VERSION);
    for (int i = 1; i < argc; ++i) {
        char* arg = utf8(argv[i]);
        printf(" %s", arg);
        if (strncmp(arg, "--exit-code=", 12) == 0) code = atoi(arg + 12);
        free(arg);
    }
    printf("\n");
    fflush(stdout);

    wchar_t marker[32768];
    DWORD length = GetEnvironmentVariableW(L"VANTLE_ENGINE_MARKER", marker, 32768 - 8);
    if (length > 0 && length < 32768 - 8) {
        wchar_t temporary[32768];
        swprintf(temporary, 32768, L"%ls.tmp", marker);
        FILE* out = _wfopen(temporary, L"wb");
        if (!out) return 71;
        wchar_t cwd[32768];
        GetCurrentDirectoryW(32768, cwd);
        char* cwd8 = utf8(cwd);
        fprintf(out, "version %s\ncwd %s\n", VANTLE_ENGINE_VERSION, cwd8);
        free(cwd8);
        for (int i = 1; i < argc; ++i) {
            char* arg = utf8(argv[i]);
            fprintf(out, "arg %s\n", arg);
            free(arg);
        }
        if (GetEnvironmentVariableW(L"VANTLE_REFRESH_TOKEN", NULL, 0) > 0) fprintf(out, "saw the launcher's session\n");
        if (fclose(out) != 0) return 71;
        if (!MoveFileExW(temporary, marker, MOVEFILE_REPLACE_EXISTING)) return 71;
    }
    LocalFree(argv);
    return code;
}
