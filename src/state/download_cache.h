#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/error.h"
#include "state/data_layout.h"

namespace vantle {

// What downloads/ holds: verified archives kept for reinstalls, and the
// pieces of unfinished downloads (parts, resume records, chunk files of an earlier layout).
struct CachedDownload {
    std::string name;
    std::string path;
    std::int64_t bytes = 0;
    bool partial = false;  // belongs to a paused or running download
};

struct DownloadCache {
    std::vector<CachedDownload> files;  // by name
    std::int64_t archive_bytes = 0;
    std::int64_t partial_bytes = 0;
};

DownloadCache list_download_cache(const DataLayout& layout);

struct CacheCleaning {
    int removed = 0;
    std::int64_t freed_bytes = 0;
    int busy = 0;  // archives another download or install is using, left alone
    std::int64_t partial_bytes = 0;  // unfinished downloads, never removed here
};

// Removes the kept archives that nothing is using. Unfinished downloads stay:
// they are removed by cancelling them.
[[nodiscard]] bool clean_download_cache(const DataLayout& layout, CacheCleaning& result, ErrorInfo& error);

enum class ArchiveRemoval { Removed, Busy, Failed };
// Removes one kept archive unless a download or install is using it (Busy).
[[nodiscard]] ArchiveRemoval remove_cached_archive(const DataLayout& layout, const std::string& archive,
                                                   ErrorInfo& error);

struct CacheMove {
    int moved = 0;  // archives and unfinished downloads that came across whole
    std::int64_t moved_bytes = 0;
    std::vector<std::string> stayed;  // names left in the old folder, and why
};

// Moves what `from`'s downloads/ keeps (archives, and unfinished downloads
// with their chunks and resume records) into `to`'s, each under its lock: by
// rename on one file system, else copied and then removed. A download in use,
// or one whose name `to` holds already, stays where it is. `keep_going`
// false stops between files.
[[nodiscard]] bool move_download_cache(const DataLayout& from, const DataLayout& to,
                                       const std::function<bool()>& keep_going, CacheMove& result, ErrorInfo& error);

}  // namespace vantle
