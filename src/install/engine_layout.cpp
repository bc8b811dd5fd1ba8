/*
 * Decides from an archive's directory alone whether files sit at its top level, and words the
 * refusal when none do. A single top-level entry that is not a folder accepts the archive at once;
 * otherwise the folder names gathered on the way go into the message.
 */
#include "install/engine_layout.h"

#include <algorithm>
#include <set>

namespace vantle {

ErrorOr<void> check_engine_layout(const ZipDirectory& directory) {
    std::set<std::string> folders;
    for (const ZipItem& item : directory.items) {
        const std::string_view path = item.path();
        const std::size_t slash = path.find('/');
        if (slash == std::string::npos && item.kind != ZipItemKind::Folder) return {};
        // Without a slash, npos makes substr take the whole path, so a folder "bin" and a file
        // "bin/a" both give "bin/", kept once.
        folders.insert(std::string(path.substr(0, slash)) + "/");
    }
    return engine_layout_refusal({folders.begin(), folders.end()});
}

bool holds_engine_layout(const ZipDirectory& directory, ErrorInfo& error) {
    ErrorOr<void> checked = check_engine_layout(directory);
    if (checked.is_error()) error = checked.release_error();
    return !checked.is_error();
}

ErrorInfo engine_layout_refusal(std::vector<std::string> folders) {
    std::sort(folders.begin(), folders.end());
    const std::string rule = "; an engine archive must have the engine's files at its top level.";
    const auto refusal = [](std::string text) { return make_error(ErrorCode::ARCHIVE_LAYOUT, std::move(text)); };
    if (folders.empty()) return refusal("The archive holds no files" + rule);
    if (folders.size() == 1) return refusal("The archive holds everything inside one folder, " + folders.front() + rule);
    std::string list;
    // Names at most five folders: with seven, the list ends in " and 2 more".
    for (std::size_t i = 0; i < folders.size() && i < 5; ++i) list += (i ? ", " : "") + folders[i];
    if (folders.size() > 5) list += " and " + std::to_string(folders.size() - 5) + " more";
    return refusal("The archive holds only folders at its top level (" + list + ")" + rule);
}

}  // namespace vantle
