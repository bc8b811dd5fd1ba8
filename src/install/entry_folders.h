#pragma once
#include <string>
#include <string_view>

#include "core/error_or.h"
#include "core/folder.h"
#include "install/zip_directory.h"

namespace vantle {

// Makes every folder the entries need beneath `root`, each once and relative
// to its parent's handle; a part that is a link (or not a folder) is refused.
[[nodiscard]] ErrorOr<void> make_entry_folders(const ZipDirectory& directory, const Folder& root);

// The folder each entry of one writer goes into, opened beneath the root's
// handle without following links, and opened again only when an entry's
// folder is not the one before's (entries come folder by folder as a rule).
class EntryFolders {
public:
    explicit EntryFolders(const Folder& root) : root_(root) {}

    // The folder holding the archive name `path`, with the file's own name in
    // `name`; the failure when it cannot be opened.
    [[nodiscard]] ErrorOr<const Folder*> holding(std::string_view path, std::string_view& name);

private:
    const Folder& root_;
    std::string last_;  // the folder open in `folder_`, relative to the root
    Folder folder_;
};

}  // namespace vantle
