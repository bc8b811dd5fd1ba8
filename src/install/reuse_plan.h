#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "core/file_lock.h"
#include "install/delta_plan.h"
#include "install/remote_directory.h"
#include "state/data_layout.h"

namespace vantle {

// An archive on a file host planned from an earlier version's bytes here.
// While it lives, the kept archive's lock is held (nothing removes or moves
// it) and the new archive's last bytes, fetched with its directory, are kept
// in a scratch file (removed with it).
struct ReusePlan {
    ReusePlan() = default;
    ReusePlan(const ReusePlan&) = delete;
    ReusePlan& operator=(const ReusePlan&) = delete;
    ~ReusePlan();

    DeltaSource source;  // its archive left out when it was busy, missing or damaged
    ZipDirectory target;  // the new archive's directory
    DeltaPlan plan;
    std::string tail_path;
    std::uint64_t tail_from = 0;
    // What is downloaded in all: the pieces fetched, less what came with the directory, and the directory's fetch.
    std::uint64_t download_bytes = 0;
    FileLock kept_lock;
};

// The plan for the archive of `size` bytes at `url` from `source`; none when
// its directory cannot be fetched or too little is in common to be worth the
// requests. `scratch` names the tail's scratch file.
std::unique_ptr<ReusePlan> plan_reuse(const DataLayout& layout, const RemoteFetch& fetch, const std::string& url,
                                      const std::string& validator, std::int64_t size, DeltaSource source,
                                      const std::string& scratch);

}  // namespace vantle
