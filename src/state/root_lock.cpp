/*
 * Takes the file locks that keep processes apart, one for the data root and one for each archive
 * in downloads/. Both go through one routine that tries the lock without blocking first, then
 * fails or waits as the process-wide policy says.
 */
#include "state/root_lock.h"

#include "core/system.h"

namespace vantle {
namespace {

LockPolicy& policy() {
    // One instance shared by the whole process and read without synchronisation, hence set before
    // threads start.
    static LockPolicy value;
    return value;
}

std::optional<FileLock> take(const std::string& folder, const std::string& path, bool& waited, ErrorInfo& error) {
    waited = false;
    if (!ensure_directory(folder)) {
        error.set(ErrorCode::UNKNOWN, "cannot create " + folder);
        return std::nullopt;
    }
    FileLock lock;
    // Trying first is what tells a free lock from a held one, so `waited` becomes true only on the
    // Busy path.
    switch (lock.try_lock(path)) {
        case FileLock::Result::Taken: return lock;
        case FileLock::Result::Failed:
            error.set(ErrorCode::UNKNOWN, "cannot lock " + path);
            return std::nullopt;
        case FileLock::Result::Busy: break;
    }
    if (!policy().wait) {
        error.set(ErrorCode::DATA_ROOT_BUSY,
                  "Another Vantle process is changing this data root; try again when it has finished.");
        return std::nullopt;
    }
    waited = true;
    // Called before the blocking lock, or the message would come only once the wait was over.
    if (policy().on_wait) policy().on_wait();
    if (!lock.lock(path)) {
        error.set(ErrorCode::UNKNOWN, "cannot lock " + path);
        return std::nullopt;
    }
    return lock;
}

}  // namespace

void set_lock_policy(LockPolicy value) { policy() = std::move(value); }

std::optional<FileLock> lock_data_root(const DataLayout& layout, ErrorInfo& error) {
    bool waited = false;
    return take(layout.root(), layout.writer_lock(), waited, error);
}

std::optional<FileLock> lock_download(const DataLayout& layout, const std::string& archive, bool& waited,
                                      ErrorInfo& error) {
    return take(layout.downloads(), layout.partial(archive).lock, waited, error);
}

}  // namespace vantle
