#include <windows.h>

#include <string_view>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "core/fd.h"
#include "core/files.h"
#include "core/system.h"
#include "core/windows_text.h"

namespace vantle {

int process_id() { return static_cast<int>(GetCurrentProcessId()); }
long thread_id() { return static_cast<long>(GetCurrentThreadId()); }

void remove_file(const std::string& path) { DeleteFileW(native_path(path).c_str()); }

// The descriptor calls keep errno meaningful (fd_win32.cpp), as on POSIX.
std::error_code last_system_error() { return {errno, std::generic_category()}; }

ErrorCode write_failure_code(std::error_code system) {
    // std::filesystem reports Windows' own codes.
    const bool full = system == std::errc::no_space_on_device ||
                      (system.category() == std::system_category() &&
                       (system.value() == ERROR_DISK_FULL || system.value() == ERROR_HANDLE_DISK_FULL));
    return full ? ErrorCode::DISK_FULL : ErrorCode::UNKNOWN;
}

FilePtr open_stream(const std::string& path, const char* mode) {
    const std::string_view m(mode);
    if (m.find_first_of("wa+") == std::string_view::npos)
        return FilePtr(_wfopen(native_path(path).c_str(), to_wide(mode).c_str()));
    // Written streams follow open_file's rule: a regular file, never through a link.
    const OpenMode how = m.find('a') != std::string_view::npos   ? OpenMode::Append
                         : m.find('w') != std::string_view::npos ? OpenMode::Write
                                                                 : OpenMode::Update;
    UniqueFd fd = open_file(path, how);
    if (!fd) return nullptr;
    std::FILE* file = _fdopen(fd.get(), mode);
    if (file) (void)fd.release();
    return FilePtr(file);
}

bool seek_stream(std::FILE* file, std::int64_t offset) { return offset >= 0 && _fseeki64(file, offset, SEEK_SET) == 0; }

std::int64_t stream_position(std::FILE* file) { return _ftelli64(file); }

void FileBufferRelease::operator()(char* data) const { delete[] data; }

bool read_file_bytes(const std::string& path, FileBytes& bytes) {
    if (is_directory(path)) return false;
    UniqueFd fd = open_file(path, OpenMode::Read);
    if (!fd) return false;
    std::int64_t size = file_size(path);
    std::size_t capacity = size > 0 ? static_cast<std::size_t>(size) + 1 : 1;
    std::unique_ptr<char[], FileBufferRelease> data(new char[capacity]);
    std::size_t used = 0;
    for (;;) {
        if (used == capacity) {
            const std::size_t larger = capacity * 2;
            std::unique_ptr<char[], FileBufferRelease> grown(new char[larger]);
            std::memcpy(grown.get(), data.get(), used);
            data = std::move(grown);
            capacity = larger;
        }
        const std::int64_t n = read_some(fd.get(), used, data.get() + used, capacity - used);
        if (n <= 0) break;
        used += static_cast<std::size_t>(n);
    }
    bytes.data = std::move(data);
    bytes.size = used;
    return true;
}

namespace {

// A virus scanner or an indexer opens new files for a moment, which makes a
// rename fail with "access denied" or a sharing violation: asked again for a
// few seconds before giving up.
bool move_with_retry(const std::wstring& from, const std::wstring& to, DWORD flags, DWORD& code) {
    using namespace std::chrono;
    const auto give_up = steady_clock::now() + seconds(5);
    for (auto pause = milliseconds(10);; pause = std::min(pause * 2, milliseconds(500))) {
        if (MoveFileExW(from.c_str(), to.c_str(), flags)) return true;
        code = GetLastError();
        const bool transient = code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION;
        if (!transient || steady_clock::now() >= give_up) return false;
        std::this_thread::sleep_for(pause);
    }
}

}  // namespace

bool replace_file(const std::string& tmp, const std::string& path, ErrorInfo& error) {
    // The data was flushed by the writer; write-through makes the rename itself durable.
    DWORD code = 0;
    if (!move_with_retry(native_path(tmp), native_path(path), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH, code)) {
        remove_file(tmp);
        return fail(error, ErrorCode::UNKNOWN, "cannot rename " + tmp + " to " + path + ": " + windows_error_text(code));
    }
    return true;
}

bool rename_path(const std::string& from, const std::string& to) {
    DWORD code = 0;
    const DWORD flags = is_directory(from) ? MOVEFILE_WRITE_THROUGH
                                           : MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH;
    if (move_with_retry(native_path(from), native_path(to), flags, code)) return true;
    if (code != ERROR_NOT_SAME_DEVICE) return false;
    return copy_tree_and_remove(from, to);
}

RenameResult rename_only(const std::string& from, const std::string& to) {
    DWORD code = 0;
    if (move_with_retry(native_path(from), native_path(to), MOVEFILE_WRITE_THROUGH, code)) return RenameResult::Done;
    return code == ERROR_NOT_SAME_DEVICE ? RenameResult::OtherFileSystem : RenameResult::Failed;
}

// Flushing a whole volume needs an administrator's handle to it: writers
// flush each file instead.
bool flush_file_system(const std::string&) { return true; }
bool can_flush_file_system() { return false; }

// Files under the user's profile are private by the profile's access list;
// there are no mode bits to check.
bool is_private_file(const std::string& path) { return is_regular_file(path); }

bool ensure_private_directory(const std::string& path) { return ensure_directory(path); }

}  // namespace vantle
