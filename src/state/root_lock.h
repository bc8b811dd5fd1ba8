#pragma once
#include <functional>
#include <optional>

#include "core/error.h"
#include "core/file_lock.h"
#include "state/data_layout.h"

namespace vantle {

// How a writer behaves when another process holds a lock it needs: wait
// (saying so once through `on_wait`), or fail at once. Set by the front end
// at start, before any thread runs.
struct LockPolicy {
    bool wait = true;
    std::function<void()> on_wait;
};
void set_lock_policy(LockPolicy policy);

inline constexpr const char* kWaitingForLock = "Waiting for another Vantle process to finish\xE2\x80\xA6";

// The data root's writer lock. Everything that changes what is installed
// takes it for the change itself: installs (the swap and the registry),
// uninstalls, plugin changes and crash recovery; readers never do. Held for
// short steps only, never through a download.
[[nodiscard]] std::optional<FileLock> lock_data_root(const DataLayout& layout, ErrorInfo& error);

// The lock on one archive in downloads/, held while it downloads, so two
// downloads of the same file never share a part file. `waited` says whether
// another process had it first.
[[nodiscard]] std::optional<FileLock> lock_download(const DataLayout& layout, const std::string& archive,
                                                    bool& waited, ErrorInfo& error);

}  // namespace vantle
