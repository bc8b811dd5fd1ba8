/*
 * Implements descriptor ownership and file input and output on POSIX calls. open_file() returns a
 * UniqueFd that owns the result, and opens that may write to an existing file go through
 * regular_file_only() first. The read and write helpers take the bare number and leave ownership
 * alone. Those that move a fixed amount loop over short counts and retry after a signal, so when
 * they give false, part of the data may already have been moved.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "core/fd.h"
#include "core/fd_posix.h"

namespace vantle {

void UniqueFd::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool UniqueFd::close() {
    if (fd_ < 0) return true;
    // Given up before the close, so the destructor cannot close the same number again, even when
    // close reports an error.
    const int fd = release();
    return ::close(fd) == 0;
}

UniqueFd open_file(const std::string& path, OpenMode mode, unsigned permissions) {
    // Close-on-exec from the moment of opening leaves no gap in which another thread's fork and
    // exec could pass the descriptor on.
    int flags = O_CLOEXEC;
    switch (mode) {
        case OpenMode::Read: flags |= O_RDONLY; break;
        case OpenMode::Write: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
        case OpenMode::Append: flags |= O_WRONLY | O_CREAT | O_APPEND; break;
        case OpenMode::Update: flags |= O_RDWR | O_CREAT; break;
        case OpenMode::CreateNew:
            // Made here and now: no link, device or pipe can be what opens,
            // so it needs none of the checks below.
            return UniqueFd(::open(path.c_str(), O_CLOEXEC | O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW,
                                   static_cast<mode_t>(permissions)));
    }
    // A file opened to be written is never a link followed somewhere else, nor
    // a device or pipe: it is a regular file at this very path.
    if (mode == OpenMode::Read) return UniqueFd(::open(path.c_str(), flags, static_cast<mode_t>(permissions)));
    return regular_file_only(UniqueFd(::open(path.c_str(), flags | kWriteCheckedFlags, static_cast<mode_t>(permissions))));
}

UniqueFd regular_file_only(UniqueFd fd) {
    // A failed open passes straight through with the errno that open() set.
    if (!fd) return fd;
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        // Closed first, since close may change errno, and EINVAL is what the caller is to find.
        fd.reset();
        errno = EINVAL;
        return fd;
    }
    (void)::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool read_at(int fd, std::uint64_t offset, void* out, std::size_t size) {
    auto* p = static_cast<unsigned char*>(out);
    while (size > 0) {
        // pread takes its own offset and leaves the file position alone, so reads through one
        // descriptor do not disturb each other.
        const ssize_t n = ::pread(fd, p, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        // 0 is the end of the file: asking for 100 bytes where 60 remain reads 60, then gets 0 and
        // gives false.
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

bool write_at(int fd, std::uint64_t offset, const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, p, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

std::int64_t fd_size(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
}

std::int64_t read_some(int fd, std::uint64_t offset, void* out, std::size_t size) {
    for (;;) {
        const ssize_t n = ::pread(fd, out, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

bool write_all(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool copy_range(int in, std::uint64_t offset, int out, std::int64_t length) {
    if (length < 0) {
        struct stat st{};
        if (::fstat(in, &st) != 0) return false;
        // A 1000-byte file from offset 300 gives 700; an offset past the end gives 0, and the copy
        // succeeds with nothing written.
        length = std::max<std::int64_t>(0, static_cast<std::int64_t>(st.st_size) - static_cast<std::int64_t>(offset));
    }
    auto left = static_cast<std::uint64_t>(length);
    auto in_off = static_cast<loff_t>(offset);
    while (left > 0) {
        // The kernel advances in_off and the position of `out` by what it copied, so the read and
        // write loop below can carry on from the byte where this one stopped.
        const ssize_t n = ::copy_file_range(in, &in_off, out, nullptr, std::min<std::uint64_t>(left, 1u << 30), 0);
        if (n > 0) {
            left -= static_cast<std::uint64_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) return false;  // `in` ended early
        // These errnos mean that this kind of copy is not to be had here; others, such as ENOSPC,
        // are failures that a slower copy would not cure.
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return false;
        break;  // no in-kernel copy here: read and write
    }
    std::vector<unsigned char> buf(left > 0 ? std::min<std::uint64_t>(left, 1u << 20) : 0);
    while (left > 0) {
        const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), left));
        if (!read_at(in, static_cast<std::uint64_t>(in_off), buf.data(), take) || !write_all(out, buf.data(), take))
            return false;
        in_off += static_cast<loff_t>(take);
        left -= take;
    }
    return true;
}

bool set_permissions(int fd, unsigned mode) { return ::fchmod(fd, static_cast<mode_t>(mode)) == 0; }

bool sync_fd(int fd) { return ::fsync(fd) == 0; }

}  // namespace vantle
