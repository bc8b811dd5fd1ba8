/*
 * Lists, removes, moves and cleans the files in a data root's downloads folder. Moving and
 * cleaning both start from list_download_cache(), which tells finished archives from pieces by
 * name alone. Before an archive is removed or moved, its lock from DataLayout::partial() is taken
 * without waiting, so one in use is reported and left where it is. Trouble with one archive does
 * not stop the work on the others.
 */
#include "state/download_cache.h"

#include <algorithm>
#include <filesystem>
#include <map>

#include "core/paths.h"
#include "core/file_lock.h"
#include "core/files.h"
#include "core/system.h"

namespace vantle {
namespace {

bool ends_with(const std::string& text, const std::string& tail) {
    // The length is compared first, since the subtraction would wrap around for a text shorter
    // than its tail.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

DownloadCache list_download_cache(const DataLayout& layout) {
    DownloadCache cache;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(fs_path(layout.downloads()), ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        // Uses its own error code, so an entry whose type cannot be read is skipped without ending
        // the loop over `ec`.
        if (!it->is_regular_file(type_ec)) continue;
        CachedDownload file;
        file.name = path_text(it->path().filename());
        if (ends_with(file.name, ".lock")) continue;  // the locks themselves stay, always
        file.path = path_text(it->path());
        // A negative size means the file could not be measured; counted as it is, it would lower
        // the totals.
        file.bytes = std::max<std::int64_t>(0, file_size(file.path));
        // Whatever does not end in ".zip" counts as partial, so vantle-1.4.0.zip.part.2 and a
        // resume record both do.
        file.partial = !ends_with(file.name, ".zip");
        (file.partial ? cache.partial_bytes : cache.archive_bytes) += file.bytes;
        cache.files.push_back(std::move(file));
    }
    std::sort(cache.files.begin(), cache.files.end(),
              [](const CachedDownload& a, const CachedDownload& b) { return a.name < b.name; });
    return cache;
}

ArchiveRemoval remove_cached_archive(const DataLayout& layout, const std::string& archive, ErrorInfo& error) {
    // The archive's own lock is held while it downloads and while it unpacks.
    FileLock lock;
    // The lock is held until this function returns, which covers the removal below. Busy and
    // Failed stay apart because clean_download_cache() counts the first and reports the second as
    // an error.
    switch (lock.try_lock(layout.partial(archive).lock)) {
        case FileLock::Result::Taken: break;
        case FileLock::Result::Busy:
            error = make_error(ErrorCode::UNKNOWN, "Another download or install is using " + archive + ".");
            return ArchiveRemoval::Busy;
        case FileLock::Result::Failed:
            error = make_error(ErrorCode::UNKNOWN, "Cannot lock " + archive + ".");
            return ArchiveRemoval::Failed;
    }
    if (!remove_tree(archive)) {
        error = make_error(ErrorCode::UNKNOWN, "Cannot remove " + archive + ".");
        return ArchiveRemoval::Failed;
    }
    return ArchiveRemoval::Removed;
}

// Returns false only when the new downloads folder cannot be created. An archive that could not be
// moved is named in result.stayed, and a stop by `keep_going` also returns true, with the counts
// reached so far.
bool move_download_cache(const DataLayout& from, const DataLayout& to, const std::function<bool()>& keep_going,
                         CacheMove& result, ErrorInfo& error) {
    result = CacheMove{};
    // One group per archive: the archive, or the pieces of its unfinished download.
    std::map<std::string, std::vector<CachedDownload>> groups;
    for (CachedDownload& file : list_download_cache(from).files) {
        // "vantle-1.4.0.zip.part.2" has ".zip" at position 12, so its group is the first 16
        // characters, "vantle-1.4.0.zip". Files without ".zip" in their name belong to no archive
        // and stay.
        const std::size_t zip = file.name.find(".zip");
        if (zip == std::string::npos) continue;
        groups[file.name.substr(0, zip + 4)].push_back(std::move(file));
    }
    if (groups.empty()) return true;
    if (std::error_code e; !ensure_directory(to.downloads(), e))
        return fail(error, write_failure_code(e), "cannot create " + to.downloads(), e);
    for (const auto& [archive, files] : groups) {
        // Asked between archives and not between files, so a stop does not split the pieces of one
        // download over two roots.
        if (!keep_going()) break;
        // Under the archive's lock in both roots: nothing downloads or unpacks it meanwhile.
        FileLock here, there;
        if (here.try_lock(from.partial(join_path(from.downloads(), archive)).lock) != FileLock::Result::Taken ||
            there.try_lock(to.partial(join_path(to.downloads(), archive)).lock) != FileLock::Result::Taken) {
            result.stayed.push_back(archive + " (in use now)");
            continue;
        }
        // Every piece is checked before the first one moves, because a rename can replace an
        // existing file and pieces of two downloads must not mix. A size of 0 or more means the
        // name is taken.
        const bool taken = std::any_of(files.begin(), files.end(), [&](const CachedDownload& f) {
            return file_size(join_path(to.downloads(), f.name)) >= 0;
        });
        if (taken) {
            result.stayed.push_back(archive + " (the new location has one of that name)");
            continue;
        }
        bool whole = true;
        for (const CachedDownload& file : files) {
            const std::string target = join_path(to.downloads(), file.name);
            std::error_code e;
            // Fails when the two roots are on different file systems, among other reasons; then
            // the file is copied instead. The source is removed only after the copy succeeded.
            std::filesystem::rename(fs_path(file.path), fs_path(target), e);
            if (e) {
                ErrorInfo copy_error;
                if (!copy_file_atomic(file.path, target, copy_error) || !remove_tree(file.path)) {
                    result.stayed.push_back(file.name + " (" +
                                            (copy_error.message.empty() ? "cannot be removed" : copy_error.message) +
                                            ")");
                    whole = false;
                    continue;
                }
            }
            // Bytes count per file, `moved` per archive: if two of three 10 MB pieces get across,
            // this adds 20 MB and `moved` stays the same.
            result.moved_bytes += file.bytes;
        }
        if (whole) ++result.moved;
    }
    return true;
}

// Removes finished archives only. The size of the unfinished downloads is passed on in the result,
// so the caller can tell what remains.
bool clean_download_cache(const DataLayout& layout, CacheCleaning& result, ErrorInfo& error) {
    result = CacheCleaning{};
    const DownloadCache cache = list_download_cache(layout);
    result.partial_bytes = cache.partial_bytes;
    std::string failure;
    for (const CachedDownload& file : cache.files) {
        if (file.partial) continue;
        ErrorInfo remove_error;
        switch (remove_cached_archive(layout, file.path, remove_error)) {
            case ArchiveRemoval::Removed:
                ++result.removed;
                result.freed_bytes += file.bytes;
                break;
            // An archive in use is counted but is no failure, so the call can still return true.
            case ArchiveRemoval::Busy: ++result.busy; break;
            case ArchiveRemoval::Failed:
                // The first failure is kept for the message while the loop goes on. With one
                // archive removed, one busy and one failed, `result` holds removed 1 and busy 1
                // and the call returns false.
                if (failure.empty()) failure = remove_error.message;
                break;
        }
    }
    if (!failure.empty()) return fail(error, ErrorCode::UNKNOWN, failure);
    return true;
}

}  // namespace vantle
