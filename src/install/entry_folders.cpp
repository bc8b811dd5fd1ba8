/*
 * Makes the folders an archive's entries need, then gives out the open folder each entry belongs
 * in. Both parts save work when neighbouring entries share folders: one keeps the handles down to
 * the last folder made, the other keeps the last folder opened.
 */
#include "install/entry_folders.h"

#include <unordered_set>
#include <vector>

namespace vantle {
namespace {

std::vector<std::string_view> parts_of(std::string_view path) {
    std::vector<std::string_view> parts;
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        // Empty parts are dropped: "a//b/" gives "a" and "b".
        if (const std::string_view part = path.substr(0, slash); !part.empty()) parts.push_back(part);
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    }
    return parts;
}

}  // namespace

ErrorOr<void> make_entry_folders(const ZipDirectory& directory, const Folder& root) {
    // The folders of the last one made stay open, so the next folder beside or
    // below it is one mkdirat and one openat away.
    std::vector<std::string_view> open_parts;
    // open[i] is the handle of open_parts[i], so the two must grow and shrink together.
    std::vector<Folder> open;
    std::unordered_set<std::string_view> made;
    for (const ZipItem& item : directory.items) {
        const std::string_view folder = item.folder();
        if (folder.empty() || !made.insert(folder).second) continue;
        const std::vector<std::string_view> parts = parts_of(folder);
        std::size_t same = 0;
        while (same < parts.size() && same < open_parts.size() && parts[same] == open_parts[same]) ++same;
        // After "a/b/c", the folder "a/d" shares only "a": the handles of b and c are dropped and
        // d is made in a.
        open.resize(same);
        open_parts.resize(same);
        for (std::size_t i = same; i < parts.size(); ++i) {
            ErrorOr<Folder> next = (i == 0 ? root : open.back()).make(parts[i]);
            if (next.is_error()) return next.release_error();
            open.push_back(next.release_value());
            open_parts.push_back(parts[i]);
        }
    }
    return {};
}

ErrorOr<const Folder*> EntryFolders::holding(std::string_view path, std::string_view& name) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string_view::npos) {
        name = path;
        return &root_;
    }
    name = path.substr(slash + 1);
    const std::string_view folder = path.substr(0, slash);
    if (!folder_ || folder != last_) {
        // Cleared first and set last, so a failure in between cannot leave last_ naming a folder
        // that folder_ does not hold.
        last_.clear();
        ErrorOr<Folder> opened = root_.open_beneath(folder);
        if (opened.is_error()) return opened.release_error();
        folder_ = opened.release_value();
        last_.assign(folder);
    }
    // Points at the member, so a later call for another folder changes what the caller holds.
    return &folder_;
}

}  // namespace vantle
