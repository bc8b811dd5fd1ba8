/*
 * Gives tests a private folder, plain file reading and writing, and environment variables that are
 * put back afterwards. TempDir and ScopedEnv do their cleanup in the destructor, so a test that
 * returns early from a failed ASSERT still leaves the folder removed and the environment restored.
 * Neither can be copied, since two owners would clean up twice.
 */
#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace vantle::test {

// A fresh folder under the system temporary folder (or `base`), removed with
// everything in it.
class TempDir {
public:
    TempDir() : TempDir(std::filesystem::temp_directory_path()) {}
    explicit TempDir(const std::filesystem::path& base) {
        // A name nobody else has: create_directory says false when it exists.
        std::random_device seed;
        std::mt19937_64 random(seed());
        // Stops at the first name that create_directory really made. An existing folder or an
        // error gives false and a new number is tried, up to 100 times.
        for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
            const std::filesystem::path candidate = base / ("vantle-test-" + std::to_string(random() % 1000000000));
            std::error_code ec;
            if (std::filesystem::create_directory(candidate, ec)) path_ = candidate.string();
        }
    }
    ~TempDir() {
        if (path_.empty()) return;
        std::error_code ec;
        // A test may have taken away its own rights on the folder, and remove_all could not list
        // or empty it then. The error_code forms keep the destructor from throwing.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Binary mode keeps line endings as given on Windows. Parent folders are not created.
inline void write_file(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// A file that cannot be opened reads as an empty string.
inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Sets an environment variable for the life of the object, then restores it.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // Copies the old value before set runs, because the pointer from getenv may not survive a
        // change. had_ tells a variable that was unset from one that was set to nothing.
        if (const char* old = std::getenv(name)) {
            had_ = true;
            old_ = old;
        }
        set(name, value);
    }
    ~ScopedEnv() { set(name_.c_str(), had_ ? old_.c_str() : nullptr); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    static void set(const char* name, const char* value) {
#ifdef _WIN32
        // The Windows call has no separate way to unset: an empty value removes the variable.
        _putenv_s(name, value ? value : "");
#else
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
#endif
    }

    std::string name_;
    bool had_ = false;
    std::string old_;
};

}  // namespace vantle::test
