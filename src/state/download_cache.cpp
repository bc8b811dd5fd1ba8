#include "state/download_cache.h"

#include <algorithm>
#include <filesystem>

#include "core/paths.h"
#include "core/file_lock.h"
#include "core/files.h"
#include "core/system.h"

namespace vantle {
namespace {

bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

DownloadCache list_download_cache(const DataLayout& layout) {
    DownloadCache cache;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(fs_path(layout.downloads()), ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        if (!it->is_regular_file(type_ec)) continue;
        CachedDownload file;
        file.name = path_text(it->path().filename());
        if (ends_with(file.name, ".lock")) continue;  // the locks themselves stay, always
        file.path = path_text(it->path());
        file.bytes = std::max<std::int64_t>(0, file_size(file.path));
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
            case ArchiveRemoval::Busy: ++result.busy; break;
            case ArchiveRemoval::Failed:
                if (failure.empty()) failure = remove_error.message;
                break;
        }
    }
    if (!failure.empty()) return fail(error, ErrorCode::UNKNOWN, failure);
    return true;
}

}  // namespace vantle
