#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "backend/http_client.h"
#include "backend/rate_limiter.h"
#include "core/error.h"
#include "core/mutex.h"
#include "install/delta_plan.h"
#include "install/download_plan.h"
#include "install/download_state.h"
#include "install/speed_meter.h"
#include "install/transfers.h"
#include "state/data_layout.h"

namespace vantle {

struct DownloadRequest {
    std::string url;
    std::string dest_path;
    std::string sha256;  // empty: not verified
    std::int64_t expected_size = -1;
    std::int32_t chunk_count = 6;
    std::int32_t max_retries = 3;
    // Unpaced, a connection slower than this fails (see TransferContext); 0: none.
    std::int64_t min_bytes_per_second = 0;
    // An earlier version on this machine whose bytes may make up much of this
    // archive; used when the host serves ranges and the hash is known.
    std::optional<DeltaSource> reuse;
    // False: a download in ranged chunks is verified where it was written and
    // left there with its resume record, not moved to `dest_path` (see
    // Downloader::left_in_part), for a caller that reads the archive once and
    // keeps no copy of it. One that came as one stream, or was made from an
    // earlier version's bytes, is placed at `dest_path` all the same. Only
    // with a `sha256`.
    bool place = true;
};

using DownloadProgressCallback = std::function<void(const DownloadProgress&)>;

// Told how a chunked download goes, to work on its bytes while they arrive.
// Called on the downloader's thread.
class ChunkWatcher {
public:
    virtual ~ChunkWatcher() = default;
    // A pass over the chunks begins: `plan` says where each chunk's bytes go;
    // its chunks only grow while the pass runs.
    virtual void pass_started(const ChunkPlan& plan) = 0;
    // The pass ended: with every chunk whole (`whole`; the file may still be
    // read until `release`), or stopped or failed.
    virtual void pass_ended(bool whole) = 0;
    // The download's file is about to be removed or replaced: not read once
    // this returns (after a whole pass, work on it may be finished first).
    virtual void release() = 0;
    // The bytes seen so far no longer count: they were thrown away, or they
    // came from another server in an earlier run.
    virtual void discarded() = 0;
};

// The free space a download of `size` bytes takes while it runs, with
// room_for's margin: every chunk is written at its place in the one file.
std::int64_t download_space_needed(std::int64_t size);

// Downloads one archive into the data root's downloads folder and keeps the
// books: the state machine, retries, progress and speed. The work itself is
// the plan (download_plan.h), the transfers (transfers.h) and the assembly
// (assembly.h): parallel ranged chunks with a resume record when the server
// allows, one stream otherwise; then the archive is verified and moved to the
// request's destination.
class Downloader {
public:
    // `limiter`, when given, is the receive budget shared with every other
    // transfer that draws from it.
    Downloader(DataLayout layout, const HttpClient& client, RateLimiter* limiter = nullptr);
    Downloader(const Downloader&) = delete;
    Downloader& operator=(const Downloader&) = delete;

    // Verifying when the file was downloaded, verified and placed; paused or
    // cancelled when asked to stop; failed otherwise (`error` says why).
    DownloadState run(const DownloadRequest& request, const DownloadProgressCallback& on_progress, ErrorInfo& error);

    void request_pause() { pause_requested_ = true; }
    void request_cancel() { cancel_requested_ = true; }
    void clear_pause() { pause_requested_ = false; }
    // Ends the download for good with `why` (an archive the install would
    // refuse anyway): what was fetched of it goes. From any thread.
    void refuse(ErrorInfo why);
    DownloadState state() const { return state_.load(); }
    // After a run that ended verified and was not placed: its files, the
    // verified archive in `part`. Its reader removes them (discard_partial)
    // when done; until then they are an unfinished download whose every chunk
    // is whole, which a later run verifies again without fetching anything.
    const std::optional<DataLayout::Partial>& left_in_part() const { return left_in_part_; }
    // Moves to `to` when the state table allows it from the current state.
    bool transition(DownloadState to);
    DownloadProgress progress() const;

    // Removes what an unfinished download of `archive` left in downloads/
    // (discard_partial in assembly.h), under the archive's download lock, for
    // a download that is not running here: false (`error` says why) when
    // another process holds it.
    [[nodiscard]] static bool discard_unfinished(const DataLayout& layout, const std::string& archive, ErrorInfo& error);

    // Set before run; the watcher outlives it.
    void set_chunk_watcher(ChunkWatcher* watcher) { watcher_ = watcher; }

    // Test seams: the free-space figure, and a call made just before verification.
    std::function<std::int64_t(const std::string&)> free_space_probe;
    std::function<void()> before_verify;

private:
    enum class Outcome { Success, Failure, Paused, Cancelled, Refused, RangesIgnored, WholeInstead };
    struct Run;

    DownloadState fail_run(ErrorInfo& error, ErrorCode code, std::string message);
    Outcome stop_outcome(ErrorInfo& error);
    bool keep_going() const { return !pause_requested_ && !cancel_requested_ && !refused_; }
    // A refused download's end: nothing of it stays in downloads/.
    DownloadState end_refused(Run& run, ErrorInfo& error);
    void report(std::int64_t downloaded, std::int64_t total, const DownloadProgressCallback& on_progress);

    TransferContext transfer_context(Run& run);
    // The size and whether ranges are served, from HEAD and a one-byte probe.
    void probe(Run& run);
    // False (`error` says why) for an impossible size or one the disk cannot take.
    bool fits(const Run& run, ErrorInfo& error);
    // The attempts, with a wait before each retry; how the run ended.
    DownloadState attempts(Run& run, ErrorInfo& error);
    // The backoff before retry `attempt`; a state when a pause or cancel came meanwhile.
    std::optional<DownloadState> wait_before_retry(Run& run, int attempt, ErrorInfo& error);
    Outcome chunked_attempt(Run& run, ErrorInfo& error);
    Outcome single_attempt(Run& run, ErrorInfo& error);
    // The archive made from the bytes of an earlier version here and the
    // parts that differ; WholeInstead when that cannot or need not be done.
    Outcome reuse_attempt(Run& run, ErrorInfo& error);
    DownloadState complete(Run& run, ErrorInfo& error);

    DataLayout layout_;
    const HttpClient& client_;
    RateLimiter* limiter_;
    ChunkWatcher* watcher_ = nullptr;
    std::optional<DataLayout::Partial> left_in_part_;  // the downloader's thread only
    std::atomic<DownloadState> state_{DownloadState::Queued};
    std::atomic<bool> pause_requested_{false};
    std::atomic<bool> cancel_requested_{false};
    std::atomic<bool> refused_{false};
    std::atomic<std::int64_t> last_report_ms_{-1000};
    mutable Mutex progress_mutex_;
    DownloadProgress progress_ GUARDED_BY(progress_mutex_);
    ErrorInfo refusal_ GUARDED_BY(progress_mutex_);
    SpeedMeter speed_ GUARDED_BY(progress_mutex_);
    std::chrono::steady_clock::time_point started_at_;
};

}  // namespace vantle
