/*
 * Converts text between UTF-8 and UTF-16 and builds on that for long paths and system error
 * messages. Both converters call the system twice, first for the length and then to fill a string
 * of that size, and give an empty string when the length call fails.
 */
#include <windows.h>

#include "core/windows_text.h"

namespace vantle {

std::wstring to_wide(std::string_view utf8) {
    if (utf8.empty()) return {};
    // The input's length is passed in, so `n` counts no terminating null and the string is exactly
    // the text.
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    if (n <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
    return wide;
}

std::string from_wide(std::wstring_view wide) {
    if (wide.empty()) return {};
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string text(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), n, nullptr, nullptr);
    return text;
}

std::wstring native_path(const std::string& utf8) {
    std::wstring path = to_wide(utf8);
    for (wchar_t& c : path)
        if (c == L'/') c = L'\\';
    if (path.rfind(L"\\\\?\\", 0) == 0) return path;
    // "C:\..." takes the prefix as it is; "\\server\share\..." becomes "\\?\UNC\server\share\...".
    // Relative paths stay relative: the prefix would turn off the rules that resolve them.
    const bool drive = path.size() >= 3 && path[1] == L':' && path[2] == L'\\';
    // MAX_PATH is 260, so the prefix is added from 248 characters on and shorter paths stay as
    // they are. The slashes have been turned by then, which matters because Windows does not
    // convert them behind this prefix.
    if (drive && path.size() >= MAX_PATH - 12) return L"\\\\?\\" + path;
    if (path.rfind(L"\\\\", 0) == 0 && path.size() >= MAX_PATH - 12) return L"\\\\?\\UNC\\" + path.substr(2);
    return path;
}

std::string windows_error_text(unsigned long code, void* module) {
    wchar_t* buffer = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS | (module ? FORMAT_MESSAGE_FROM_HMODULE : 0),
                                   module, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text = n > 0 ? from_wide(std::wstring_view(buffer, n)) : std::string();
    // The system allocated the buffer, so it goes back through LocalFree() once from_wide() has
    // made its own string.
    if (buffer) LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    return text.empty() ? "Windows error " + std::to_string(code) : text;
}

}  // namespace vantle
