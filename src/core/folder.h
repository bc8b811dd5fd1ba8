#pragma once
#include <functional>
#include <string>
#include <string_view>

#include "core/error_or.h"
#include "core/fd.h"

namespace vantle {

// A folder held open, so that what is made through it lands in it: folders
// and files beneath it are made relative to its handle, one name at a time,
// and no link is followed on the way. A folder swapped for a link after it
// was made cannot redirect a write elsewhere (where the platform allows; on
// Windows the handle is its path).
class Folder {
public:
    Folder() = default;

    // The folder at `path`, which must be a real folder, not a link to one.
    [[nodiscard]] static ErrorOr<Folder> open(const std::string& path);

    // The folder at `relative` ('/'-separated) beneath this one, each missing
    // part made; a part that is a link or not a folder is refused.
    [[nodiscard]] ErrorOr<Folder> make(std::string_view relative) const;
    // The folder at `relative` beneath this one, which must be there.
    [[nodiscard]] ErrorOr<Folder> open_beneath(std::string_view relative) const;

    // A file `name` in this folder, made new with `permissions` and open for
    // reading and writing; a regular file already there is emptied instead.
    // Not open on failure (a link at the name is one).
    UniqueFd create_file(std::string_view name, unsigned permissions) const;
    // A symbolic link `name` in this folder pointing at `target`.
    [[nodiscard]] bool make_link(std::string_view name, const std::string& target) const;
    // Removes the file `name` in this folder; true when it is gone.
    bool remove_file(std::string_view name) const;

    // What a name in a folder is, as the folder's listing says; a link is a
    // link, never what it points at.
    enum class Kind { File, Folder, Link, Other };
    // Calls `each` with every name in this folder but "." and "..", and its
    // kind; false when the folder cannot be read.
    [[nodiscard]] bool list(const std::function<void(std::string_view name, Kind kind)>& each) const;

    // Where the folder was when it was opened (for messages).
    const std::string& path() const { return path_; }
    explicit operator bool() const { return !path_.empty(); }

private:
    // The folder `name` in this one (made first when `make`), or this one
    // again for an empty name.
    ErrorOr<Folder> child(std::string_view name, bool make) const;
    ErrorOr<Folder> walk(std::string_view relative, bool make) const;

    UniqueFd handle_;   // not open on Windows, where paths are used
    std::string path_;
};

}  // namespace vantle
