/*
 * Gives the same descriptor interface on Windows: open_file() opens a native handle, wraps it in a
 * C runtime descriptor and returns it as a UniqueFd. The read and write helpers go back from the
 * descriptor to the handle with handle_of() and call Win32 directly, so no text translation comes
 * between. Failed opens and writes leave an errno chosen by set_errno_from(), and the loops go on
 * until all bytes are moved or a call fails.
 */
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "core/fd.h"
#include "core/windows_text.h"

namespace vantle {
namespace {

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// Keeps errno meaningful for last_system_error(), as on POSIX.
void set_errno_from(DWORD code) {
    // Codes outside these two groups, access denied among them, become EIO.
    errno = code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL     ? ENOSPC
            : code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS ? EEXIST
                                                                        : EIO;
}

}  // namespace

void UniqueFd::reset() {
    if (fd_ >= 0) _close(fd_);
    fd_ = -1;
}

bool UniqueFd::close() {
    if (fd_ < 0) return true;
    const int fd = release();
    return _close(fd) == 0;
}

UniqueFd open_file(const std::string& path, OpenMode mode, unsigned) {
    DWORD access = GENERIC_READ;
    DWORD disposition = OPEN_EXISTING;
    int flags = _O_RDONLY;
    switch (mode) {
        case OpenMode::Read: break;
        case OpenMode::Write:
            access = GENERIC_WRITE;
            disposition = CREATE_ALWAYS;
            flags = _O_WRONLY;
            break;
        case OpenMode::Append:
            // Append access without general write access makes the system put each write at the
            // end of the file, whatever the position.
            access = FILE_APPEND_DATA;
            disposition = OPEN_ALWAYS;
            flags = _O_WRONLY | _O_APPEND;
            break;
        case OpenMode::Update:
            access = GENERIC_READ | GENERIC_WRITE;
            disposition = OPEN_ALWAYS;
            flags = _O_RDWR;
            break;
        case OpenMode::CreateNew:
            access = GENERIC_READ | GENERIC_WRITE;
            disposition = CREATE_NEW;
            flags = _O_RDWR;
            break;
    }
    // A file opened to be written is never a link (a reparse point) followed
    // somewhere else, nor a device: a regular file at this very path.
    const std::wstring native = native_path(path);
    if (mode != OpenMode::Read) {
        // Looked up before opening, because CREATE_ALWAYS would already have emptied a link's
        // target. A path with nothing there gives INVALID_FILE_ATTRIBUTES and goes on to be
        // created.
        const DWORD attributes = GetFileAttributesW(native.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
            errno = EINVAL;
            return UniqueFd();
        }
    }
    // Shared for reading, writing and deleting, as a POSIX descriptor is: the
    // unpacker reads a download the transfers still write to, and a folder
    // may be removed while a reader has a file in it open. Not inherited.
    const HANDLE h = CreateFileW(native.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        set_errno_from(GetLastError());
        return UniqueFd();
    }
    // Asked of the open handle itself: a pipe or character device is not FILE_TYPE_DISK and is
    // turned away.
    if (mode != OpenMode::Read && GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        errno = EINVAL;
        return UniqueFd();
    }
    // Once this succeeds the descriptor owns the handle, and closing it closes both; only when no
    // descriptor was made is the handle still ours to close.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), flags | _O_BINARY);
    if (fd < 0) CloseHandle(h);
    return UniqueFd(fd);
}

std::int64_t fd_size(int fd) {
    LARGE_INTEGER size{};
    return GetFileSizeEx(handle_of(fd), &size) ? static_cast<std::int64_t>(size.QuadPart) : -1;
}

std::int64_t read_some(int fd, std::uint64_t offset, void* out, std::size_t size) {
    OVERLAPPED at{};
    // The 64-bit offset is split in two halves: 6 GiB is 0x180000000, so Offset gets 0x80000000
    // and OffsetHigh gets 1.
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    // The count is a 32-bit DWORD, and a plain cast of exactly 4 GiB would ask for 0 bytes. Capped
    // at 1 GiB, a larger request comes back as a short read instead.
    const auto take = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    // Reading past the end with an OVERLAPPED fails with ERROR_HANDLE_EOF; that is an ordinary
    // end, so it gives 0.
    if (!ReadFile(handle_of(fd), out, take, &got, &at)) return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    return got;
}

bool read_at(int fd, std::uint64_t offset, void* out, std::size_t size) {
    auto* p = static_cast<unsigned char*>(out);
    while (size > 0) {
        const std::int64_t n = read_some(fd, offset, p, size);
        // The end of the file counts as failure here, as exactly `size` bytes were asked for.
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
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD put = 0;
        const auto take = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        if (!WriteFile(handle_of(fd), p, take, &put, &at) || put == 0) {
            set_errno_from(GetLastError());
            return false;
        }
        p += put;
        size -= put;
        offset += put;
    }
    return true;
}

bool write_all(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        DWORD put = 0;
        const auto take = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        if (!WriteFile(handle_of(fd), p, take, &put, nullptr) || put == 0) {
            set_errno_from(GetLastError());
            return false;
        }
        p += put;
        size -= put;
    }
    return true;
}

bool copy_range(int in, std::uint64_t offset, int out, std::int64_t length) {
    if (length < 0) {
        LARGE_INTEGER size{};
        if (!GetFileSizeEx(handle_of(in), &size)) return false;
        // Clamped so that an offset beyond the end copies nothing, instead of going negative and
        // then becoming a huge unsigned count.
        length = std::max<std::int64_t>(0, size.QuadPart - static_cast<std::int64_t>(offset));
    }
    auto left = static_cast<std::uint64_t>(length);
    std::vector<unsigned char> buf(left > 0 ? std::min<std::uint64_t>(left, 1u << 20) : 0);
    while (left > 0) {
        const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), left));
        // `in` is read by offset, which has to be moved on by hand, while write_all() moves the
        // position of `out`. With 2.5 MiB left, the passes take 1, 1 and 0.5 MiB.
        if (!read_at(in, offset, buf.data(), take) || !write_all(out, buf.data(), take)) return false;
        offset += take;
        left -= take;
    }
    return true;
}

// Windows files have no permission bits; who may read them is the folder's
// access list (the user's profile for everything the launcher keeps).
bool set_permissions(int, unsigned) { return true; }

// FlushFileBuffers needs a handle with write access, so a descriptor opened with OpenMode::Read
// gives false.
bool sync_fd(int fd) { return FlushFileBuffers(handle_of(fd)) != 0; }

}  // namespace vantle
