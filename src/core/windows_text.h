#pragma once
#include <string>
#include <string_view>

// For the Windows files only: text is UTF-8 everywhere inside the program
// and UTF-16 at every Windows call.
namespace vantle {

std::wstring to_wide(std::string_view utf8);
std::string from_wide(std::wstring_view wide);

// `utf8` as a path for a *W call: forward slashes turned into backslashes,
// and an absolute path given the \\?\ prefix so it may pass MAX_PATH.
std::wstring native_path(const std::string& utf8);

// The system's own words for a Windows error code (GetLastError()), looked
// up in `module`'s messages first when given (WinHTTP keeps its own).
std::string windows_error_text(unsigned long code, void* module = nullptr);

}  // namespace vantle
