#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "backend/backend_client.h"
#include "backend/http_client.h"
#include "install/download_state.h"
#include "state/config.h"
#include "state/manifest.h"
#include "state/registry.h"

namespace vantle {

class Downloader;

enum class JobKind : std::int32_t {
    RequestCode = 0,
    VerifyCode = 1,
    Logout = 2,
    LogoutAll = 3,
    RefreshManifest = 4,
    LoadDevices = 5,
    RevokeDevice = 6,
    InstallEngine = 7,
    InstallPlugin = 8,
    SendReport = 9,
};

struct WorkerJob {
    JobKind kind = JobKind::RefreshManifest;
    std::string email;
    std::string code;
    std::string engine_version;
    std::string plugin_id;
    std::string device_id;
    std::string report_message;
    std::string report_engine;
    ManifestVersion version;
    ManifestPlugin plugin;
    bool telemetry = false;
};

struct JobResult {
    WorkerJob job;
    bool ok = false;
    ErrorInfo error;
    std::string detail;
    std::int32_t count = 0;
};

inline constexpr const char* kDeviceName = "Vantle Launcher";

// The launcher's state without any user interface: configuration, backend
// client, registry, manifest, the download job list and the one worker
// thread. The window and the command line both drive it.
//
// Locks: `state_mutex` (recursive) guards everything below it in the class;
// `queue_mutex_` guards the job queue and results. The two are never held together.
class AppCore {
public:
    struct Options {
        std::string data_root;    // command-line override
        std::string backend_url;  // command-line override
    };

    AppCore() = default;
    ~AppCore();
    AppCore(const AppCore&) = delete;
    AppCore& operator=(const AppCore&) = delete;

    // Configuration, folders, crash recovery, registry, consent, backend client
    // and stored session. Never fails: problems end up in `startup_warning`.
    void initialise(const Options& options);

    void start_worker();
    // Runs every queued job, then stops the worker. Idempotent.
    void shutdown();
    void post_job(WorkerJob job);
    std::vector<JobResult> take_results();

    // Session, read consistently from any thread.
    std::shared_ptr<BackendClient> backend_client() const;
    bool signed_in() const;
    std::string account_email() const;

    // Snapshots for display, taken under the lock.
    LauncherConfig config_snapshot() const;
    std::string current_data_root() const;
    std::vector<DownloadJob> jobs_snapshot() const;

    // Settings changes that reach the worker whole.
    bool save_download_settings(std::int64_t bandwidth_kbps, const std::string& data_root, std::string& error);
    bool save_backend_url(const std::string& url, std::string& error);
    void set_telemetry(bool opted_in);

    // Pause or cancel the running download, when there is one.
    bool pause_active();
    bool cancel_active();
    // Marks a paused job cancelled and removes its partial download. False
    // when the index is out of range or the job is not paused.
    bool cancel_paused_job(std::size_t index);

    // Called on the worker thread after each result is stored, so a waiting
    // frame loop can wake up. Set before the worker starts.
    std::function<void()> on_result;

    HttpClient http;
    std::string startup_warning;
    std::vector<std::string> recovery_notes;

    mutable std::recursive_mutex state_mutex;
    LauncherConfig config;
    std::shared_ptr<BackendClient> backend;
    EngineRegistry registry;
    std::string data_root;
    Manifest manifest;
    bool manifest_loaded = false;
    std::vector<DeviceInfo> devices;
    bool devices_loaded = false;
    bool telemetry_opt_in = false;
    std::deque<DownloadJob> download_jobs;
    Downloader* active_transfer = nullptr;

private:
    void run_worker();

    std::thread worker_thread_;
    std::mutex queue_mutex_;
    std::condition_variable queue_cv_;
    std::deque<WorkerJob> job_queue_;
    std::vector<JobResult> results_;
    bool stop_requested_ = false;
    bool worker_running_ = false;
};

// The body of one worker job; no lock held on entry.
JobResult run_job(AppCore& app, const WorkerJob& job);

}  // namespace vantle
