/*
 * Implements the lock with flock on a descriptor that goes into fd_ only once the lock is granted,
 * so held() is true just while it is owned.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "core/file_lock.h"

namespace vantle {
namespace {

// O_CLOEXEC keeps the descriptor out of programs started with exec, where a copy would hold the
// lock after this one closes.
int open_lock_file(const std::string& path) { return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644); }

}  // namespace

FileLock::Result FileLock::try_lock(const std::string& path) {
    release();
    const int fd = open_lock_file(path);
    if (fd < 0) return Result::Failed;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        // Read before close, which may overwrite errno.
        const bool busy = errno == EWOULDBLOCK;
        ::close(fd);
        return busy ? Result::Busy : Result::Failed;
    }
    fd_ = fd;
    return Result::Taken;
}

bool FileLock::lock(const std::string& path) {
    release();
    const int fd = open_lock_file(path);
    if (fd < 0) return false;
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        ::close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

void FileLock::release() {
    if (fd_ < 0) return;
    ::close(fd_);  // closing the descriptor drops the lock
    fd_ = -1;
}

}  // namespace vantle
