/*
 * Opens, creates and lists what lies in a folder on Windows, with the folder held as path text.
 * Paths given to open, and non-empty names given to child, yield a Folder only once real_folder
 * accepts the result. The remaining methods join a name to the stored path and act on that, so the
 * path is resolved anew at each call.
 */
#include <windows.h>

#include <cerrno>

#include "core/files.h"
#include "core/folder.h"
#include "core/system.h"
#include "core/windows_text.h"

// Windows' C runtime makes nothing relative to a folder's handle, so a Folder
// here is its path, and each part on the way is checked for a link (a reparse
// point) as it is made or opened.

namespace vantle {
namespace {

// GetFileAttributesW describes a link itself, not its target, so a junction to a folder shows the
// reparse bit and is turned down. A missing path is turned down too.
bool real_folder(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(native_path(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

}  // namespace

ErrorOr<Folder> Folder::open(const std::string& path) {
    if (!real_folder(path)) return failure(ErrorCode::INSTALL_FAILED, "cannot open the folder " + path);
    Folder folder;
    folder.path_ = path;
    return folder;
}

ErrorOr<Folder> Folder::child(std::string_view name, bool make) const {
    Folder at;
    at.path_ = path_;
    // An empty name means this folder itself, returned without a new check.
    if (name.empty()) return at;
    at.path_ += '/';
    at.path_ += name;
    // The result goes unread because the folder may already exist; real_folder below decides, also
    // when a file or link holds the name.
    if (make) CreateDirectoryW(native_path(at.path_).c_str(), nullptr);
    if (!real_folder(at.path_))
        return failure(ErrorCode::INSTALL_FAILED, (make ? "cannot create dir " : "cannot open the folder ") + at.path_);
    return at;
}

ErrorOr<Folder> Folder::open_beneath(std::string_view relative) const { return walk(relative, false); }

UniqueFd Folder::create_file(std::string_view name, unsigned permissions) const {
    const std::string path = join_path(path_, std::string(name));
    UniqueFd fd = open_file(path, OpenMode::CreateNew, permissions);
    // Only a name already taken leads to the second open; other errors leave fd empty.
    if (!fd && errno == EEXIST) fd = open_file(path, OpenMode::Write, permissions);
    return fd;
}

bool Folder::make_link(std::string_view name, const std::string& target) const {
    return create_symlink(target, join_path(path_, std::string(name)));
}

bool Folder::list(const std::function<void(std::string_view name, Kind kind)>& each) const {
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(native_path(path_ + "/*").c_str(), &found);
    // No match at all counts as an empty listing, not as a failure.
    if (search == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
    do {
        const std::string name = from_wide(found.cFileName);
        if (name == "." || name == "..") continue;
        const DWORD a = found.dwFileAttributes;
        // The link bit is tested first, since a link to a folder carries both bits.
        each(name, (a & FILE_ATTRIBUTE_REPARSE_POINT) ? Kind::Link
                   : (a & FILE_ATTRIBUTE_DIRECTORY)   ? Kind::Folder
                                                      : Kind::File);
    } while (FindNextFileW(search, &found));
    // FindNextFileW returns zero at the end and on failure alike. The code is read before
    // FindClose can change it.
    const bool read_all = GetLastError() == ERROR_NO_MORE_FILES;
    FindClose(search);
    return read_all;
}

bool Folder::remove_file(std::string_view name) const {
    vantle::remove_file(join_path(path_, std::string(name)));
    return true;
}

}  // namespace vantle
