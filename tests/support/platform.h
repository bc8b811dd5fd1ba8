#pragma once
#include <filesystem>
#include <string>

// What the tests expect of the platform they were built for.
namespace vantle::test {

#ifdef _WIN32
inline constexpr const char* kPlatform = "windows-x64";
inline constexpr char kSeparator = '\\';
// Windows files carry no permission bits to check.
inline constexpr bool kPermissionBits = false;
// Symbolic links need Developer Mode or a privilege on Windows (and Wine makes none).
inline constexpr bool kSymlinks = false;
#else
inline constexpr const char* kPlatform = "linux-x64";
inline constexpr char kSeparator = '/';
inline constexpr bool kPermissionBits = true;
inline constexpr bool kSymlinks = true;
#endif

// The permission bits of a file, as chmod would set them.
inline unsigned mode_of(const std::string& path) {
    return static_cast<unsigned>(std::filesystem::status(path).permissions() & std::filesystem::perms::mask);
}

}  // namespace vantle::test
