#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "backend/http_client.h"
#include "core/error.h"
#include "install/download_state.h"
#include "state/data_layout.h"

namespace vantle {

struct ResumeRecord;

struct DownloadRequest {
    std::string url;
    std::string dest_path;
    std::string sha256;  // empty: not verified
    std::int64_t expected_size = -1;
    std::int32_t chunk_count = 6;
    std::int32_t max_retries = 3;
};

using DownloadProgressCallback = std::function<void(const DownloadProgress&)>;

// Checks `path` against an expected SHA-256 (empty: no check). A missing file
// means something took it away after the download: AV_QUARANTINED.
bool verify_download(const std::string& path, const std::string& expected_sha256, ErrorInfo& error);

// Downloads one archive into the downloads folder: parallel ranged chunks with
// a resume record when the server allows, one stream otherwise; then verifies
// it and moves it to the request's destination.
class Downloader {
public:
    Downloader(DataLayout layout, const HttpClient& client);
    Downloader(const Downloader&) = delete;
    Downloader& operator=(const Downloader&) = delete;

    // Verifying when the file was downloaded, verified and placed; paused or
    // cancelled when asked to stop; failed otherwise (`error` says why).
    DownloadState run(const DownloadRequest& request, const DownloadProgressCallback& on_progress, ErrorInfo& error);

    void request_pause() { pause_requested_ = true; }
    void request_cancel() { cancel_requested_ = true; }
    void clear_pause() { pause_requested_ = false; }
    DownloadState state() const { return state_.load(); }
    bool transition(DownloadState to);
    DownloadProgress progress() const;

    // Removes what an interrupted download of `dest_path` left in the
    // downloads folder: the chunk files, the resume record and the ".part".
    static void discard_partial(const DataLayout& layout, const std::string& dest_path);

    // Test seams: the free-space figure, and a call made just before verification.
    std::function<std::int64_t(const std::string&)> free_space_probe;
    std::function<void()> before_verify;

private:
    enum class Outcome { Success, Failure, Fatal, Paused, Cancelled };
    struct Job;

    bool swap(DownloadState from, DownloadState to);
    bool swap_any(std::initializer_list<DownloadState> from, DownloadState to);
    DownloadState fail_run(ErrorInfo& error, ErrorCode code, std::string message);
    DownloadState end_cancelled();
    Outcome stop_outcome();
    void report(std::int64_t downloaded, std::int64_t total, const DownloadProgressCallback& on_progress);
    std::int64_t per_transfer_cap(int transfers) const;

    Outcome chunked_attempt(Job& job, ErrorInfo& error);
    bool chunk_pass(Job& job, ResumeRecord& record, ErrorInfo& error);
    bool assemble(Job& job, int chunks, ErrorInfo& error);
    Outcome single_attempt(Job& job, ErrorInfo& error);
    DownloadState complete(Job& job, ErrorInfo& error);

    DataLayout layout_;
    std::string downloads_dir_;
    const HttpClient& client_;
    std::atomic<DownloadState> state_{DownloadState::Queued};
    std::atomic<bool> pause_requested_{false};
    std::atomic<bool> cancel_requested_{false};
    mutable std::mutex progress_lock_;
    DownloadProgress progress_;
    std::chrono::steady_clock::time_point started_at_;
};

}  // namespace vantle
