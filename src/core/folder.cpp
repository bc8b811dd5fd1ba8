/*
 * Walks a '/'-separated path one name at a time, opening or making each part through the folder
 * before it and stopping at the first error.
 */
#include "core/folder.h"

namespace vantle {

ErrorOr<Folder> Folder::make(std::string_view relative) const { return walk(relative, true); }

ErrorOr<Folder> Folder::walk(std::string_view relative, bool make) const {
    const Folder* from = this;
    Folder at;
    while (!relative.empty()) {
        const std::size_t slash = relative.find('/');
        const std::string_view part = relative.substr(0, slash);
        relative = slash == std::string_view::npos ? std::string_view() : relative.substr(slash + 1);
        // Empty and "." parts are skipped, so "a//./b" visits a and then b.
        if (part.empty() || part == ".") continue;
        ErrorOr<Folder> next = from->child(part, make);
        if (next.is_error()) return next.release_error();
        // child() has finished with the previous folder by now, so at can be replaced even when
        // from points to it.
        at = next.release_value();
        from = &at;
    }
    if (from == this) return child({}, false);  // nothing to walk: this folder again
    return at;
}

}  // namespace vantle
