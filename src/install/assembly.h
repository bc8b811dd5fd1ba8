#pragma once
#include <atomic>
#include <condition_variable>
#include <string>
#include <thread>
#include <vector>

#include "core/error_or.h"
#include "core/mutex.h"
#include "install/download_plan.h"

namespace vantle {

// Joins the chunk files into the plan's ".part" file front to back while a
// pass runs: a chunk is appended (and, with `hash`, fed to the SHA-256) as
// soon as it and every chunk before it are complete, so when the last byte
// arrives little is left to join and hash. Without `join` the chunks are only
// hashed, for a caller that reads the archive from them. One thread of its
// own, which watches the plan's chunk map; chunks complete before the pass
// are taken at once.
class ChunkAssembler {
public:
    ChunkAssembler(const ChunkPlan& plan, bool hash, bool join = true);
    ~ChunkAssembler();  // stops and waits for its thread
    ChunkAssembler(const ChunkAssembler&) = delete;
    ChunkAssembler& operator=(const ChunkAssembler&) = delete;

    // The pass ended with every chunk complete: joins and hashes what is
    // left. The hex SHA-256 of the download, or empty when it was not taken
    // (verification then hashes the joined file).
    ErrorOr<std::string> finish();

private:
    void run();

    const ChunkPlan& plan_;
    const bool hash_;
    const bool join_;
    std::string digest_;  // written by the thread, read after it ended
    std::string failure_;
    std::atomic<bool> stop_{false};    // the pass ended without every chunk
    std::atomic<bool> whole_{false};   // every chunk is done: nothing more to wait for
    bool finished_ = false;          // finish() succeeded: the joined file is the caller's
    std::thread thread_;
};

// Checks `path` against an expected SHA-256 (empty: no check), using
// `precomputed` when given. A missing file means something took it away
// after the download: AV_QUARANTINED.
ErrorOr<void> verify_download(const std::string& path, const std::string& expected_sha256,
                              const std::string& precomputed = {});

// The same for a download left in its chunk files, whose SHA-256 `digest`
// was taken as they were read: a chunk file missing or cut short since
// means something took it away: AV_QUARANTINED.
ErrorOr<void> verify_chunks(const DataLayout::Partial& files, const std::vector<ChunkRange>& ranges,
                            const std::string& expected_sha256, const std::string& digest);

// Moves a verified download to its destination: a rename, or a streamed copy
// where a rename cannot (never the whole archive in memory).
ErrorOr<void> place_download(const std::string& part, const std::string& dest);

// Removes everything an unfinished download keeps in downloads/.
void discard_partial(const DataLayout::Partial& files);

}  // namespace vantle
