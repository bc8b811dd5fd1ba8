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

// Hashes a chunked download front to back while a pass runs: a chunk is read
// from the plan's file and fed to the SHA-256 as soon as it and every chunk
// before it are complete, so when the last byte arrives little is left to
// hash. One thread of its own, which watches the plan's chunk map; chunks
// complete before the pass are taken at once.
class ChunkHasher {
public:
    explicit ChunkHasher(const ChunkPlan& plan);
    ~ChunkHasher();  // stops and waits for its thread
    ChunkHasher(const ChunkHasher&) = delete;
    ChunkHasher& operator=(const ChunkHasher&) = delete;

    // The pass ended with every chunk complete: hashes what is left. The hex
    // SHA-256 of the download.
    ErrorOr<std::string> finish();

private:
    void run();

    const ChunkPlan& plan_;
    std::string digest_;  // written by the thread, read after it ended
    std::string failure_;
    std::atomic<bool> stop_{false};   // the pass ended without every chunk
    std::atomic<bool> whole_{false};  // every chunk is done: nothing more to wait for
    std::thread thread_;
};

// Checks `path` against an expected SHA-256 (empty: no check), using
// `precomputed` when given. A missing file means something took it away
// after the download: AV_QUARANTINED.
ErrorOr<void> verify_download(const std::string& path, const std::string& expected_sha256,
                              const std::string& precomputed = {});

// Moves a verified download to its destination: a rename, or a streamed copy
// where a rename cannot (never the whole archive in memory).
ErrorOr<void> place_download(const std::string& part, const std::string& dest);

// Removes everything an unfinished download keeps in downloads/.
void discard_partial(const DataLayout::Partial& files);

}  // namespace vantle
