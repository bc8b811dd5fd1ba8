/*
 * Path helpers for POSIX, where UTF-8 text passes to and from std::filesystem unconverted and
 * parts join with a single '/'.
 */
#include "core/files.h"
#include "core/paths.h"

namespace vantle {

std::filesystem::path fs_path(const std::string& utf8) { return std::filesystem::path(utf8); }
std::string path_text(const std::filesystem::path& path) { return path.string(); }

std::string join_path(const std::string& base, const std::string& name) {
    if (base.empty()) return name;
    if (base.back() == '/') return base + name;
    return base + '/' + name;
}

}  // namespace vantle
