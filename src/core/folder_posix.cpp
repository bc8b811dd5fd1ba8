#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "core/fd_posix.h"
#include "core/folder.h"

namespace vantle {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

ErrorOr<Folder> Folder::open(const std::string& path) {
    Folder folder;
    folder.handle_ = UniqueFd(::open(path.c_str(), kFolderFlags));
    if (!folder.handle_) return failure(ErrorCode::INSTALL_FAILED, "cannot open the folder " + path);
    folder.path_ = path;
    return folder;
}

ErrorOr<Folder> Folder::child(std::string_view name, bool make) const {
    Folder at;
    at.path_ = path_;
    if (name.empty()) {
        at.handle_ = UniqueFd(::fcntl(handle_.get(), F_DUPFD_CLOEXEC, 0));
        if (!at.handle_) return failure(ErrorCode::INSTALL_FAILED, "cannot open the folder " + path_);
        return at;
    }
    const std::string part(name);
    at.path_ += '/';
    at.path_ += part;
    // Made through the umask, as any folder the user makes.
    const bool made = !make || ::mkdirat(handle_.get(), part.c_str(), 0777) == 0 || errno == EEXIST;
    // Opened without following: a link in its place is refused.
    if (made) at.handle_ = UniqueFd(::openat(handle_.get(), part.c_str(), kFolderFlags));
    if (!at.handle_)
        return failure(ErrorCode::INSTALL_FAILED, (make ? "cannot create dir " : "cannot open the folder ") + at.path_);
    return at;
}

ErrorOr<Folder> Folder::open_beneath(std::string_view relative) const {
    if (relative.empty()) return walk(relative, false);
    // One call where the kernel has it: no part of the way may be a link or
    // lead out of this folder. Part by part where it has not.
    const std::string path(relative);
    open_how how{};
    how.flags = kFolderFlags;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH;
    const long fd = ::syscall(SYS_openat2, handle_.get(), path.c_str(), &how, sizeof how);
    if (fd < 0 && (errno == ENOSYS || errno == EPERM)) return walk(relative, false);
    if (fd < 0) return failure(ErrorCode::INSTALL_FAILED, "cannot open the folder " + path_ + "/" + path);
    Folder at;
    at.handle_ = UniqueFd(static_cast<int>(fd));
    at.path_ = path_ + "/" + path;
    return at;
}

UniqueFd Folder::create_file(std::string_view name, unsigned permissions) const {
    const std::string file(name);
    // Made here and now: no link, device or pipe can be what opens.
    UniqueFd fd(::openat(handle_.get(), file.c_str(), O_CLOEXEC | O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW,
                         static_cast<mode_t>(permissions)));
    if (fd || errno != EEXIST) return fd;
    fd = regular_file_only(UniqueFd(::openat(handle_.get(), file.c_str(), O_CLOEXEC | O_RDWR | kWriteCheckedFlags)));
    if (fd && ::ftruncate(fd.get(), 0) != 0) fd.reset();
    return fd;
}

bool Folder::make_link(std::string_view name, const std::string& target) const {
    return ::symlinkat(target.c_str(), handle_.get(), std::string(name).c_str()) == 0;
}

bool Folder::list(const std::function<void(std::string_view name, Kind kind)>& each) const {
    // The listing reads through a handle of its own (closedir closes it).
    const int fd = ::fcntl(handle_.get(), F_DUPFD_CLOEXEC, 0);
    DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
    if (!dir) {
        if (fd >= 0) ::close(fd);
        return false;
    }
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {  // file systems that do not say: ask, without following
            struct stat st {};
            if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
                type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_UNKNOWN;
        }
        each(name, type == DT_REG ? Kind::File : type == DT_DIR ? Kind::Folder : type == DT_LNK ? Kind::Link : Kind::Other);
        errno = 0;
    }
    const bool read_all = errno == 0;
    ::closedir(dir);
    return read_all;
}

bool Folder::remove_file(std::string_view name) const {
    return ::unlinkat(handle_.get(), std::string(name).c_str(), 0) == 0 || errno == ENOENT;
}

}  // namespace vantle
