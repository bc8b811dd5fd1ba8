#pragma once
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "core/error.h"
#include "install/delta_plan.h"
#include "install/transfers.h"
#include "state/data_layout.h"

namespace vantle {

// One archive made from a plan (delta_plan.h): into `files.part`, with what
// is done kept in `files.rebuild()` so a pause or a restart goes on
// from there.
struct RebuildJob {
    std::string url;
    std::string validator;  // If-Range for every request, as for chunks
    std::string sha256;     // what the finished file must hash to
    std::uint64_t size = 0;
    DataLayout::Partial files;
    DeltaSource source;
    const ZipDirectory* target = nullptr;  // the new archive's directory the plan was made from
    std::string tail_path;  // the new archive's last bytes, from tail_from on, fetched with its directory; may be empty
    std::uint64_t tail_from = 0;
    DeltaPlan plan;
    int connections = 6;
};

// What a rebuild did, counted while it runs (read from any thread).
struct RebuildCounts {
    std::atomic<std::uint64_t> reused{0};     // bytes copied from this machine
    std::atomic<std::uint64_t> fetched{0};    // bytes fetched from the file host
    std::atomic<std::uint64_t> refetched{0};  // of those, bytes fetched again after a wrong guess
    std::atomic<std::uint32_t> requests{0};
};

enum class RebuildEnd {
    Done,      // the file hashes to job.sha256 (`digest`)
    Stopped,   // paused or cancelled: what is done is kept
    Failed,    // a transfer failed (`error`): trying again may help; what is done is kept
    Unusable,  // this way cannot make the archive (`error` says why): download it whole
};

struct RebuildResult {
    RebuildEnd end = RebuildEnd::Failed;
    std::string digest;
    ErrorInfo error;
};

// Makes the archive: the local pieces copied (stored entries from installed
// files only where their CRC-32 agrees), the rest fetched over
// `job.connections` connections, neighbouring small pieces asked for in one
// request; entries whose local header shows their data elsewhere than
// planned are fetched; the whole file is hashed, and when it does not match,
// every copied piece is fetched and it is hashed again.
RebuildResult rebuild_archive(const TransferContext& ctx, const RebuildJob& job, RebuildCounts& counts);

// The size of the archive an unfinished rebuild is making, and how much of
// it was fetched when it stopped; none without a readable record.
struct UnfinishedRebuild {
    std::int64_t size = 0;
    std::int64_t fetched = 0;
};
std::optional<UnfinishedRebuild> unfinished_rebuild(const DataLayout::Partial& files);

// Removes what a rebuild keeps in downloads/ (the file and its record).
void discard_rebuild(const DataLayout::Partial& files);

}  // namespace vantle
