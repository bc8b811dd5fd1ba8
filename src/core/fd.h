#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace vantle {

// An open file descriptor, closed when it goes out of scope.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = other.release();
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset();
    // Closes now; false when the close reported a write error.
    [[nodiscard]] bool close();

private:
    int fd_ = -1;
};

enum class OpenMode { Read, Write, Append, CreateNew, Update };

// Opens `path` (Write creates or truncates, Append creates or appends,
// Update reads and writes anywhere in it, created when missing and kept otherwise,
// CreateNew only creates, for reading and writing (so it can be mapped): it
// fails, errno EEXIST, where anything is at the path, a link included), never inherited by child processes. Not open on
// failure.
UniqueFd open_file(const std::string& path, OpenMode mode, unsigned permissions = 0644);

// Reads exactly `size` bytes at `offset`; false on an error or an early end.
[[nodiscard]] bool read_at(int fd, std::uint64_t offset, void* out, std::size_t size);
// The size of the open file, or -1.
std::int64_t fd_size(int fd);
// Reads up to `size` bytes at `offset`: the count, 0 at the end, -1 on an error.
std::int64_t read_some(int fd, std::uint64_t offset, void* out, std::size_t size);
// Writes all of `data` at `offset` (where the file position is then, no one may rely on).
[[nodiscard]] bool write_at(int fd, std::uint64_t offset, const void* data, std::size_t size);
// Writes all of `data` at the file position.
[[nodiscard]] bool write_all(int fd, const void* data, std::size_t size);
// Appends `length` bytes of `in`, read from `offset`, to `out` at its position;
// a negative length copies to the end of `in`. In the kernel where it can.
[[nodiscard]] bool copy_range(int in, std::uint64_t offset, int out, std::int64_t length);
// Sets the permission bits of an open file (where the platform has them).
[[nodiscard]] bool set_permissions(int fd, unsigned mode);
// Makes what was written to `fd` durable.
[[nodiscard]] bool sync_fd(int fd);

}  // namespace vantle
