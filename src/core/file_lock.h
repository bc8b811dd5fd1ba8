#pragma once
#include <string>

namespace vantle {

// An advisory, exclusive lock on a file, shared by every process that asks
// for the same path; released when this object goes (or the process dies, so
// a crash never leaves it held).
class FileLock {
public:
    FileLock() = default;
    ~FileLock() { release(); }
    FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    FileLock& operator=(FileLock&& other) noexcept {
        if (this != &other) {
            release();
            fd_ = other.fd_;
            other.fd_ = -1;
        }
        return *this;
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    enum class Result { Taken, Busy, Failed };
    // Creates `path` when needed and takes the lock without waiting.
    [[nodiscard]] Result try_lock(const std::string& path);
    // Takes the lock, waiting as long as another holder keeps it.
    [[nodiscard]] bool lock(const std::string& path);
    bool held() const { return fd_ >= 0; }
    void release();

private:
    int fd_ = -1;
};

}  // namespace vantle
