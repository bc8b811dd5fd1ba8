#include "core/folder.h"

namespace vantle {

ErrorOr<Folder> Folder::make(std::string_view relative) const { return walk(relative, true); }

ErrorOr<Folder> Folder::walk(std::string_view relative, bool make) const {
    ErrorOr<Folder> at = child({}, false);
    while (!relative.empty() && !at.is_error()) {
        const std::size_t slash = relative.find('/');
        const std::string_view part = relative.substr(0, slash);
        relative = slash == std::string_view::npos ? std::string_view() : relative.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        at = at->child(part, make);
    }
    return at;
}

}  // namespace vantle
