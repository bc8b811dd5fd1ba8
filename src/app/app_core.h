#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/jobs.h"
#include "app/session_store.h"
#include "backend/backend_client.h"
#include "backend/http_client.h"
#include "backend/rate_limiter.h"
#include "core/mutex.h"
#include "install/download_state.h"
#include "state/config.h"
#include "state/data_layout.h"
#include "state/manifest.h"
#include "state/registry.h"

namespace vantle {

class Downloader;

// A move of the installed engines to another data root, as far as it got.
struct EngineMoveStatus {
    std::string from_root;
    std::string to_root;
    std::vector<InstalledEngine> waiting;  // still in from_root, the one moving now first
    std::int64_t copied_bytes = 0;         // of the engine moving now (across file systems)
    std::int64_t engine_bytes = 0;
};

// How this device is named in the account's list of devices, so that people
// recognise it: "Vantle Launcher on studio-pc-14 (Linux)".
std::string device_name();

// The launcher's state without any user interface: configuration, backend
// client, installed engines, manifest, the download list and the one worker
// thread. The window and the command line both drive it.
//
// Its state is private and guarded by one mutex that is only held to copy a
// value in or out: never across file-system work, a process start, the network
// or an extraction, so a caller on the UI thread never waits for the worker.
class AppCore {
public:
    struct Options {
        std::string data_root;    // command-line override
        std::string backend_url;  // command-line override
        std::string files_mirror;  // command-line override
        SessionStore session_store = SessionStore::Keyring;
        // The Downloads list starts with the engine downloads an earlier run left paused.
        bool list_interrupted = false;
        // An engine move an earlier run left unfinished is found (its engines
        // listed where they are) for the front end to carry on.
        bool find_unfinished_move = false;
        // Told of every HTTP exchange (method, address without its query,
        // outcome, time), never of tokens or bodies.
        std::function<void(const std::string&)> http_log;
        // The worker (and the downloads and unpacking it starts) runs a little
        // below the front end's thread: a window stays quick to answer.
        bool background_worker = false;
    };

    AppCore() = default;
    ~AppCore();
    AppCore(const AppCore&) = delete;
    AppCore& operator=(const AppCore&) = delete;

    // Configuration, folders, crash recovery, installed engines, consent,
    // backend client and stored session. Never fails: problems end up in
    // startup_warning(). Called once, before the worker starts.
    void initialise(const Options& options);

    void start_worker();
    // Runs every queued job, then stops the worker. Idempotent.
    void shutdown();
    // Stops soon, for a window that closes: jobs not started are dropped, a
    // running download pauses (its chunks and resume record stay, and it is
    // listed as paused at the next start), an install already unpacking
    // finishes or rolls back; then the worker stops.
    void stop_now();
    void post_job(WorkerJob job);
    std::vector<JobResult> take_results();
    // The results stored so far, waiting up to `at_most` for the first one:
    // empty only when none came in that time.
    std::vector<JobResult> wait_for_results(std::chrono::milliseconds at_most);
    // Waits up to `at_most` until no job is queued or running; true when none is.
    bool wait_until_idle(std::chrono::milliseconds at_most);

    // Called on the worker thread after each result is stored, so a waiting
    // frame loop can wake up. Set before the worker starts.
    std::function<void()> on_result;

    // Set by initialise, read-only afterwards.
    const std::string& startup_warning() const { return startup_warning_; }
    const std::vector<std::string>& recovery_notes() const { return recovery_notes_; }
    // Set when the backend is reached over plain http on another machine:
    // sign-in codes and tokens would cross the network unencrypted.
    const std::string& connection_warning() const { return connection_warning_; }
    // Set when config.json exists but cannot be read (the defaults then apply).
    const std::string& config_warning() const { return config_warning_; }
    SessionOrigin session_origin() const { return session_origin_; }
    // The transport every flow shares, and the receive budget every download
    // draws from (the bandwidth setting; backend calls are never paced).
    HttpClient& http() { return http_; }
    RateLimiter& download_limiter() { return limiter_; }

    // The session, read consistently from any thread.
    std::shared_ptr<BackendClient> backend_client() const;
    bool signed_in() const;
    std::string account_email() const;

    LauncherConfig config_snapshot() const;
    DataLayout layout() const;

    // Shares the manifest rather than copying it: one may list hundreds of
    // thousands of builds, and the pages read it on every render.
    struct ManifestSnapshot {
        std::shared_ptr<const Manifest> shared;  // never null
        bool loaded = false;
        const Manifest& manifest() const { return *shared; }
    };
    ManifestSnapshot manifest_snapshot() const;
    void set_manifest(Manifest manifest);

    // The account's devices; none until they were loaded.
    std::optional<std::vector<DeviceInfo>> devices_snapshot() const;
    void set_devices(std::vector<DeviceInfo> devices);
    void forget_devices();

    bool telemetry_opt_in() const;
    // Keeps the answer in memory and writes it down; false when the write failed.
    [[nodiscard]] bool set_telemetry(bool opted_in);

    // The installed engines as last read; reload_installed reads registry.json
    // again (outside the lock) and keeps what it found.
    EngineRegistry installed() const;
    EngineRegistry reload_installed();

    // Settings changes that reach the worker whole.
    [[nodiscard]] bool save_download_settings(std::int64_t bandwidth_kbps, const std::string& data_root,
                                              ErrorInfo& error);
    [[nodiscard]] bool save_backend_url(const std::string& url, ErrorInfo& error);

    // The engine move running or waiting; none when there is none.
    std::optional<EngineMoveStatus> move_status() const;
    bool moving() const;  // without copying the status (asked every frame)
    void set_move_status(std::optional<EngineMoveStatus> status);
    void set_move_progress(std::int64_t copied_bytes, std::int64_t engine_bytes);
    // Where an earlier run's move was cut short: its old root (set by initialise).
    const std::string& unfinished_move_from() const { return unfinished_move_from_; }
    // A stop was asked (the window closes): long work ends at its next step.
    bool stopping() const;

    // The Downloads list: jobs are appended and never removed, so an index stays valid.
    std::vector<DownloadJob> jobs_snapshot() const;
    std::size_t add_download(DownloadJob job);
    // Runs `change` on one entry under the lock; it must not block.
    void update_download(std::size_t index, const std::function<void(DownloadJob&)>& change);

    // The transfer the worker is running, so the UI can pause or cancel it.
    // The flow clears it before the downloader goes away.
    void set_active_transfer(Downloader* downloader);
    bool pause_active();
    bool cancel_active();
    // Lets a paused transfer run again when its job is posted anew.
    void clear_pause();
    // Marks a paused job cancelled and removes its partial download. False
    // when the index is out of range or the job is not paused.
    bool cancel_paused_job(std::size_t index);

private:
    void run_worker();
    // The next queued job; none once a stop was asked and the queue is empty.
    std::optional<WorkerJob> next_job();

    HttpClient http_;
    RateLimiter limiter_;
    // Written by initialise only.
    std::string startup_warning_;
    std::vector<std::string> recovery_notes_;
    std::string connection_warning_;
    std::string config_warning_;
    SessionStore session_store_ = SessionStore::Keyring;
    SessionOrigin session_origin_ = SessionOrigin::Keyring;
    std::string unfinished_move_from_;

    mutable Mutex mutex_;
    LauncherConfig config_ GUARDED_BY(mutex_);
    DataLayout layout_ GUARDED_BY(mutex_);
    std::shared_ptr<BackendClient> backend_ GUARDED_BY(mutex_);
    EngineRegistry installed_ GUARDED_BY(mutex_);
    std::shared_ptr<const Manifest> manifest_ GUARDED_BY(mutex_) = std::make_shared<const Manifest>();
    bool manifest_loaded_ GUARDED_BY(mutex_) = false;
    std::optional<std::vector<DeviceInfo>> devices_ GUARDED_BY(mutex_);
    bool telemetry_opt_in_ GUARDED_BY(mutex_) = false;
    std::deque<DownloadJob> download_jobs_ GUARDED_BY(mutex_);
    Downloader* active_transfer_ GUARDED_BY(mutex_) = nullptr;
    std::optional<EngineMoveStatus> move_status_ GUARDED_BY(mutex_);
    bool stopping_ GUARDED_BY(mutex_) = false;  // every transfer that starts from now on pauses at once

    // The queue has its own lock; the two are never held together.
    std::thread worker_thread_;
    bool background_worker_ = false;  // set before the worker starts
    Mutex queue_mutex_;
    std::condition_variable_any queue_cv_;
    std::condition_variable_any results_cv_;
    std::deque<WorkerJob> job_queue_ GUARDED_BY(queue_mutex_);
    std::vector<JobResult> results_ GUARDED_BY(queue_mutex_);
    bool stop_requested_ GUARDED_BY(queue_mutex_) = false;
    bool worker_running_ GUARDED_BY(queue_mutex_) = false;
    bool job_running_ GUARDED_BY(queue_mutex_) = false;
};

// The body of one worker job; no lock held on entry.
JobResult run_job(AppCore& app, WorkerJob job);

}  // namespace vantle
