/*
 * Path helpers for Windows, converting between UTF-8 and wide text.
 */
#include "core/files.h"
#include "core/paths.h"
#include "core/windows_text.h"

namespace vantle {

std::filesystem::path fs_path(const std::string& utf8) { return std::filesystem::path(native_path(utf8)); }

std::string path_text(const std::filesystem::path& path) {
    std::wstring_view wide = path.native();
    // Tested before the shorter prefix, which it also starts with: \\?\UNC\host\share becomes
    // \\host\share, while \\?\C:\a becomes C:\a.
    if (wide.rfind(L"\\\\?\\UNC\\", 0) == 0) return "\\\\" + from_wide(wide.substr(8));
    if (wide.rfind(L"\\\\?\\", 0) == 0) wide.remove_prefix(4);
    return from_wide(wide);
}

std::string join_path(const std::string& base, const std::string& name) {
    if (base.empty()) return name;
    if (base.back() == '/' || base.back() == '\\') return base + name;
    return base + '\\' + name;
}

}  // namespace vantle
