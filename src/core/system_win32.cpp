#include <windows.h>
#include <shellapi.h>

#include <cctype>
#include <chrono>
#include <ctime>
#include <thread>
#include <vector>

#include "core/files.h"
#include "core/system.h"
#include "core/windows_text.h"

namespace vantle {

bool create_symlink(const std::string& target, const std::string& link) {
    // Links inside an engine are relative; Windows wants backslashes in them.
    std::wstring wide_target = to_wide(target);
    for (wchar_t& c : wide_target)
        if (c == L'/') c = L'\\';
    // Without Developer Mode or the privilege, this fails and the install says so.
    DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    if (is_directory(join_path(parent_folder(link), target))) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
    return CreateSymbolicLinkW(native_path(link).c_str(), wide_target.c_str(), flags) != 0;
}

namespace {

// Deletes `path` and, for a real folder, everything in it. A link (to a file
// or a folder) is removed itself, never followed; read-only files go too.
bool remove_native(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = GetLastError();
        return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
    }
    if (attributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return DeleteFileW(path.c_str()) != 0;
    bool ok = true;
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        WIN32_FIND_DATAW found{};
        const HANDLE search = FindFirstFileExW((path + L"\\*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                               nullptr, FIND_FIRST_EX_LARGE_FETCH);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = found.cFileName;
                if (name != L"." && name != L"..") ok = remove_native(path + L"\\" + name) && ok;
            } while (FindNextFileW(search, &found));
            FindClose(search);
        }
    }
    // A file deleted while another process (a scanner, an indexer) has it open
    // goes only when that process lets go; its folder waits a moment for it.
    for (int attempt = 0;; ++attempt) {
        if (RemoveDirectoryW(path.c_str())) return ok;
        if (GetLastError() != ERROR_DIR_NOT_EMPTY || attempt == 20) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace

bool remove_tree(const std::string& path) {
    // Absolute and with the \\?\ prefix, so the deepest entry may pass MAX_PATH.
    const std::wstring given = native_path(path);
    std::wstring full = given;
    if (given.rfind(L"\\\\?\\", 0) != 0) {
        const DWORD n = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
        if (n == 0) return false;
        std::wstring absolute(n, L'\0');
        const DWORD written = GetFullPathNameW(given.c_str(), n, absolute.data(), nullptr);
        absolute.resize(written);
        full = absolute.rfind(L"\\\\", 0) == 0 ? L"\\\\?\\UNC\\" + absolute.substr(2) : L"\\\\?\\" + absolute;
    }
    while (full.size() > 7 && full.back() == L'\\') full.pop_back();
    return remove_native(full);
}

bool is_storable_name(std::string_view component) {
    if (component.empty()) return true;
    if (component.back() == '.' || component.back() == ' ') return component == "." || component == "..";
    for (const char c : component) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || std::string_view(":*?\"<>|").find(c) != std::string_view::npos) return false;
    }
    // Devices answer to their name with any extension, in any case.
    std::string stem(component.substr(0, component.find('.')));
    for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
        if (stem == device) return false;
    if (stem.size() == 4 && (stem.rfind("COM", 0) == 0 || stem.rfind("LPT", 0) == 0) && stem[3] >= '0' && stem[3] <= '9')
        return false;
    return true;
}

std::int64_t free_disk_space(const std::string& folder) {
    ULARGE_INTEGER available{};
    if (!GetDiskFreeSpaceExW(native_path(folder.empty() ? "." : folder).c_str(), &available, nullptr, nullptr)) return -1;
    return static_cast<std::int64_t>(available.QuadPart);
}

std::string utc_timestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_s(&tm, &now);
    char buf[32];
    const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return std::string(buf, n);
}

// Large pages on Windows need a privilege users do not have: nothing to ask.
void advise_huge_pages(void*, std::size_t) {}

void return_free_memory() { (void)HeapCompact(GetProcessHeap(), 0); }

void run_below_interactive_priority() { (void)SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL); }

std::string host_name() {
    wchar_t name[256] = {};
    DWORD size = 255;
    if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, name, &size)) return {};
    return from_wide(std::wstring_view(name, size));
}

std::vector<std::string> program_arguments(int, char**) {
    std::vector<std::string> args;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide) return args;
    for (int i = 1; i < count; ++i) args.push_back(from_wide(wide[i]));
    LocalFree(wide);
    return args;
}

std::string executable_path() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        if (n < buffer.size()) return from_wide(std::wstring_view(buffer.data(), n));
        buffer.resize(buffer.size() * 2);
    }
}

std::string folder_of(const std::string& path) {
    const auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string environment_variable(const char* name) {
    const std::wstring wide_name = to_wide(name);
    std::vector<wchar_t> value(256);
    for (;;) {
        const DWORD n = GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (n == 0) return {};
        if (n < value.size()) return from_wide(std::wstring_view(value.data(), n));
        value.resize(n);
    }
}

}  // namespace vantle
