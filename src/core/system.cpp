/*
 * Answers questions about paths and does the folder and copy work that std::filesystem covers.
 * Errors come back through error codes, which the functions turn into false or -1.
 */
#include "core/system.h"

#include <filesystem>
#include <system_error>

#include "core/paths.h"

namespace fs = std::filesystem;

namespace vantle {

const char* platform_id() {
#if defined(_WIN64)
    return "windows-x64";
#elif defined(__linux__) && defined(__x86_64__)
    return "linux-x64";
#elif defined(__linux__) && defined(__aarch64__)
    return "linux-arm64";
#else
#error "unsupported platform"
#endif
}

// fs::status follows symbolic links, so a link to a folder counts; a missing path gives false.
bool is_directory(const std::string& path) {
    std::error_code ec;
    const auto st = fs::status(fs_path(path), ec);
    return !ec && st.type() == fs::file_type::directory;
}

bool is_regular_file(const std::string& path) {
    std::error_code ec;
    const auto st = fs::status(fs_path(path), ec);
    return !ec && st.type() == fs::file_type::regular;
}

bool ensure_directory(const std::string& path) {
    std::error_code ignored;
    return ensure_directory(path, ignored);
}

bool ensure_directory(const std::string& path, std::error_code& failure) {
    fs::create_directories(fs_path(path), failure);
    if (failure) return false;
    // Checks the outcome itself, so success means a directory is there; when something else holds
    // the path, the caller gets not_a_directory.
    if (is_directory(path)) return true;
    failure = std::make_error_code(std::errc::not_a_directory);
    return false;
}

bool copy_tree_and_remove(const std::string& from, const std::string& to) {
    std::error_code copy_ec;
    fs::copy(fs_path(from), fs_path(to),
             fs::copy_options::overwrite_existing | fs::copy_options::recursive | fs::copy_options::copy_symlinks, copy_ec);
    // The source is removed only after a complete copy. A failed copy can leave part of the tree
    // at `to`.
    if (copy_ec) return false;
    std::error_code rm_ec;
    fs::remove_all(fs_path(from), rm_ec);
    return !rm_ec;
}

std::int64_t file_size(const std::string& path) {
    std::error_code ec;
    const auto size = fs::file_size(fs_path(path), ec);
    if (ec) return -1;
    return static_cast<std::int64_t>(size);
}

bool is_safe_path_component(const std::string& name) {
    // A leading dot is kept for the launcher's own folders (staging, set-aside).
    if (name.empty() || name.front() == '.') return false;
    for (const char ch : name) {
        // Through unsigned char, so UTF-8 bytes from 0x80 up pass; as negative chars they would
        // fall below 0x20 and be refused.
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x20 || b == 0x7F || ch == '/' || ch == '\\' || ch == ':') return false;
    }
    return is_storable_name(name);
}

}  // namespace vantle
