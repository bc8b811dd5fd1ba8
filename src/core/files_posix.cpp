#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "core/fd.h"
#include "core/files.h"
#include "core/system.h"

namespace vantle {

int process_id() { return static_cast<int>(::getpid()); }
long thread_id() { return static_cast<long>(::gettid()); }

FilePtr open_stream(const std::string& path, const char* mode) {
    const std::string_view m(mode);
    if (m.find_first_of("wa+") == std::string_view::npos) return FilePtr(std::fopen(path.c_str(), mode));
    // Written streams follow open_file's rule: a regular file, never through a link.
    const OpenMode how = m.find('a') != std::string_view::npos   ? OpenMode::Append
                         : m.find('w') != std::string_view::npos ? OpenMode::Write
                                                                 : OpenMode::Update;
    UniqueFd fd = open_file(path, how);
    if (!fd) return nullptr;
    std::FILE* file = ::fdopen(fd.get(), mode);
    if (file) fd.release();
    return FilePtr(file);
}

bool seek_stream(std::FILE* file, std::int64_t offset) {
    return offset >= 0 && ::fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

std::int64_t stream_position(std::FILE* file) { return static_cast<std::int64_t>(::ftello(file)); }

void remove_file(const std::string& path) { ::unlink(path.c_str()); }

std::error_code last_system_error() { return {errno, std::generic_category()}; }

ErrorCode write_failure_code(std::error_code system) {
    return system == std::errc::no_space_on_device || system == std::error_code(EDQUOT, std::generic_category())
               ? ErrorCode::DISK_FULL
               : ErrorCode::UNKNOWN;
}

void FileBufferRelease::operator()(char* data) const {
    if (mapped) ::munmap(data, mapped);
    else delete[] data;
}

namespace {

// Room for `capacity` bytes. A large buffer is mapped and asked for huge
// pages: a 100 MB manifest otherwise costs some 25,000 page faults, more than
// the read itself takes.
std::unique_ptr<char[], FileBufferRelease> file_buffer(std::size_t capacity) {
    if (capacity >= (std::size_t{8} << 20)) {
        void* mapped = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped != MAP_FAILED) {
            advise_huge_pages(mapped, capacity);
            return std::unique_ptr<char[], FileBufferRelease>(static_cast<char*>(mapped), FileBufferRelease{capacity});
        }
    }
    return std::unique_ptr<char[], FileBufferRelease>(new char[capacity]);
}

}  // namespace

bool read_file_bytes(const std::string& path, FileBytes& bytes) {
    UniqueFd fd = open_file(path, OpenMode::Read);
    if (!fd) return false;
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
    std::size_t capacity = S_ISREG(st.st_mode) && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
    // One byte more than fstat said, so a file that grew is noticed without a second buffer.
    capacity += 1;
    auto data = file_buffer(capacity);
    std::size_t used = 0;
    for (;;) {
        if (used == capacity) {
            const std::size_t larger = capacity * 2;
            auto grown = file_buffer(larger);
            std::memcpy(grown.get(), data.get(), used);
            data = std::move(grown);
            capacity = larger;
        }
        const ssize_t n = ::read(fd.get(), data.get() + used, capacity - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;  // content is not checked: what was read is the text
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    bytes.data = std::move(data);
    bytes.size = used;
    return true;
}

bool replace_file(const std::string& tmp, const std::string& path, ErrorInfo& error) {
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        const std::string reason = std::strerror(errno);
        ::unlink(tmp.c_str());
        return fail(error, ErrorCode::UNKNOWN, "cannot rename " + tmp + " to " + path + ": " + reason);
    }
    // Make the rename itself durable. A folder that cannot be opened for this
    // (no read permission) still holds the new file; nothing more can be done.
    UniqueFd dir(::open(parent_folder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) (void)sync_fd(dir.get());
    return true;
}

bool is_private_file(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) == 0 && st.st_uid == ::getuid();
}

bool ensure_private_directory(const std::string& path) {
    if (!ensure_directory(parent_folder(path))) return false;
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    // An existing folder is this user's own, never a link; one that others
    // may enter or change is made private again.
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
    return (st.st_mode & 077) == 0 || ::chmod(path.c_str(), 0700) == 0;
}

}  // namespace vantle
