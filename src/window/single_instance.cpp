#include "window/single_instance.h"

#include "core/files.h"
#include "core/system.h"

namespace vantle {

SingleInstance::Claim SingleInstance::claim(const std::string& data_root) {
    // A root that cannot be made or locked is left to the start-up to report.
    if (!ensure_directory(data_root)) return Claim::First;
    switch (lock_.try_lock(join_path(data_root, ".window.lock"))) {
        case FileLock::Result::Taken: break;
        case FileLock::Result::Failed: return Claim::First;
        case FileLock::Result::Busy: return ask_to_raise(data_root) ? Claim::Raised : Claim::AlreadyRunning;
    }
    open_channel(data_root);
    return Claim::First;
}

}  // namespace vantle
