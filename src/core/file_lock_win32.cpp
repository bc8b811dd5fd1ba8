/*
 * Takes the lock with LockFileEx on a Windows handle, then wraps that handle in a C runtime
 * descriptor so fd_ can hold it. Until adopt() succeeds the handle must be closed by CloseHandle
 * on each failure path. Afterwards the descriptor owns it, and _close in release() ends both
 * handle and lock.
 */
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include "core/file_lock.h"
#include "core/windows_text.h"

namespace vantle {
namespace {

HANDLE open_lock_file(const std::string& path) {
    // The share modes let other holders open the file too, so contention shows up at the lock, as
    // Busy, rather than as a failed open.
    return CreateFileW(native_path(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The whole range of the file, whatever it holds; the lock goes with the
// handle, so closing it (or the process ending) releases it.
bool lock_all(HANDLE h, bool wait) {
    OVERLAPPED at{};
    const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
    return LockFileEx(h, flags, 0, MAXDWORD, MAXDWORD, &at) != 0;
}

// On failure the handle is closed here, which also drops the lock, so callers need only test the
// descriptor.
int adopt(HANDLE h) {
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
    if (fd < 0) CloseHandle(h);
    return fd;
}

}  // namespace

FileLock::Result FileLock::try_lock(const std::string& path) {
    release();
    const HANDLE h = open_lock_file(path);
    if (h == INVALID_HANDLE_VALUE) return Result::Failed;
    if (!lock_all(h, false)) {
        // Read before CloseHandle, which may change the last error.
        const DWORD code = GetLastError();
        CloseHandle(h);
        return code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING ? Result::Busy : Result::Failed;
    }
    fd_ = adopt(h);
    return fd_ >= 0 ? Result::Taken : Result::Failed;
}

bool FileLock::lock(const std::string& path) {
    release();
    const HANDLE h = open_lock_file(path);
    if (h == INVALID_HANDLE_VALUE) return false;
    if (!lock_all(h, true)) {
        CloseHandle(h);
        return false;
    }
    fd_ = adopt(h);
    return fd_ >= 0;
}

void FileLock::release() {
    if (fd_ < 0) return;
    _close(fd_);
    fd_ = -1;
}

}  // namespace vantle
