/*
 * Decides whether a folder may become a data root, returning an empty string when it may and a
 * sentence for the user when not. It first walks up from the candidate, looking for an engine or a
 * data root's engines folder around it, then checks the reverse: that no root in use would end up
 * inside the candidate's own engines folder. Paths are resolved before they are compared, so a
 * link cannot hide that two names mean one folder.
 */
#include "state/root_rules.h"

#include <filesystem>
#include <system_error>

#include "core/paths.h"
#include "core/system.h"
#include "state/data_layout.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;

// The folder as the file system names it: absolute, links resolved as far as it exists.
fs::path resolved(const std::string& folder) {
    std::error_code ec;
    fs::path path = fs::weakly_canonical(fs::absolute(fs_path(folder), ec), ec);
    // If resolving fails, the path is only tidied as text and its links stay as written.
    if (ec) path = fs::absolute(fs_path(folder), ec).lexically_normal();
    // A trailing separator leaves an empty last name: "/data/vantle/" becomes "/data/vantle", so
    // equal folders compare equal.
    if (!path.has_filename() && path.has_parent_path() && path != path.root_path()) path = path.parent_path();
    return path;
}

// Whether `inner` is `outer` or lies inside it.
bool within(const fs::path& inner, const fs::path& outer) {
    // Compared name by name, not as text: "/data/vantle2" is not inside "/data/vantle".
    auto o = outer.begin();
    auto i = inner.begin();
    for (; o != outer.end(); ++o, ++i) {
        if (o->empty()) continue;  // a trailing separator
        if (i == inner.end() || *i != *o) return false;
    }
    return true;
}

// A data root's mark: its engines/ holds engines, or beside it lie its downloads/ or registry.
bool looks_like_data_root(const fs::path& folder) {
    const DataLayout layout(path_text(folder));
    return is_regular_file(layout.registry_file()) || is_directory(layout.downloads());
}

}  // namespace

std::string data_root_conflict(const std::string& candidate, const std::vector<std::string>& in_use) {
    const fs::path path = resolved(candidate);
    for (fs::path folder = path; !folder.empty(); folder = folder.parent_path()) {
        // The walk starts at the candidate itself, so an engine's own folder is refused too.
        if (is_regular_file(DataLayout::completion_marker(path_text(folder))))
            return path_text(path) + " lies inside the installed engine " + path_text(folder) +
                   "; choose a folder outside every engine.";
        if (folder.filename() == "engines") {
            const fs::path root = folder.parent_path();
            bool known = looks_like_data_root(root);
            // A folder merely called "engines" is no obstacle; its parent must look like a data
            // root or be one in use.
            for (const std::string& other : in_use) known = known || resolved(other) == root;
            if (known)
                return path_text(path) + " lies inside the engines folder of the data root " + path_text(root) +
                       "; choose a folder outside it.";
        }
        // The top folder is its own parent, so without this the walk would never end.
        if (folder == folder.parent_path()) break;
    }
    // With candidate "/data" and a root in use at "/data/engines/x", this is "/data/engines" and
    // the candidate is refused.
    const fs::path engines = resolved(DataLayout(path_text(path)).engines());
    for (const std::string& other : in_use) {
        const fs::path root = resolved(other);
        if (root != path && within(root, engines))
            return path_text(path) + " would hold the data root in use, " + path_text(root) +
                   ", inside its engines folder; choose another folder.";
    }
    return {};
}

}  // namespace vantle
