#include "app/app_core.h"

#include "core/files.h"
#include "core/system.h"
#include "install/downloader.h"
#include "state/manifest.h"
#include "install/engine_installer.h"
#include "state/consent.h"
#include "app/install_flows.h"

namespace vantle {

AppCore::~AppCore() { shutdown(); }

void AppCore::initialise(const Options& options) {
    std::lock_guard lock(state_mutex);
    std::string ignored;
    config = load_config(default_data_root(), ignored);
    if (!options.data_root.empty()) config.data_root = options.data_root;
    if (!options.backend_url.empty()) config.backend_url = options.backend_url;
    http.max_recv_kbps = config.max_bandwidth_kbps;

    data_root = effective_data_root(config);
    registry = EngineRegistry{};
    registry.root = data_root;
    ensure_directory(data_root);
    ensure_directory(join_path(data_root, "downloads"));
    ensure_directory(join_path(data_root, "cache"));

    // A launcher killed during an install leaves staging or set-aside folders.
    recovery_notes = EngineInstaller::recover(data_root);

    ErrorInfo registry_error;
    registry.load(registry_error);
    load_telemetry_consent(data_root, telemetry_opt_in);

    std::string reason;
    backend = create_backend_client(config, http, reason);
    if (!backend) {
        startup_warning = reason.empty() ? kSecureStorageUnavailable
                                         : std::string(kSecureStorageUnavailable) + " (" + reason + ")";
    } else {
        ErrorInfo session_error;
        if (!backend->load_session(session_error) && startup_warning.empty()) startup_warning = session_error.message;
    }
}

void AppCore::start_worker() {
    std::lock_guard lock(queue_mutex_);
    if (worker_running_) return;
    stop_requested_ = false;
    worker_running_ = true;
    worker_thread_ = std::thread([this] { run_worker(); });
}

void AppCore::shutdown() {
    {
        std::lock_guard lock(queue_mutex_);
        if (!worker_running_) return;
        stop_requested_ = true;
    }
    queue_cv_.notify_all();
    if (worker_thread_.joinable()) worker_thread_.join();
    std::lock_guard lock(queue_mutex_);
    worker_running_ = false;
}

void AppCore::post_job(WorkerJob job) {
    {
        std::lock_guard lock(queue_mutex_);
        job_queue_.push_back(std::move(job));
    }
    queue_cv_.notify_one();
}

std::vector<JobResult> AppCore::take_results() {
    std::lock_guard lock(queue_mutex_);
    std::vector<JobResult> out;
    out.swap(results_);
    return out;
}

void AppCore::run_worker() {
    std::unique_lock lock(queue_mutex_);
    for (;;) {
        queue_cv_.wait(lock, [this] { return stop_requested_ || !job_queue_.empty(); });
        if (job_queue_.empty()) return;  // stop requested, nothing left to run
        WorkerJob job = std::move(job_queue_.front());
        job_queue_.pop_front();
        lock.unlock();
        JobResult result = run_job(*this, job);
        lock.lock();
        results_.push_back(std::move(result));
        if (on_result) {
            lock.unlock();
            on_result();
            lock.lock();
        }
    }
}

std::shared_ptr<BackendClient> AppCore::backend_client() const {
    std::lock_guard lock(state_mutex);
    return backend;
}

bool AppCore::signed_in() const {
    const auto client = backend_client();
    return client && client->signed_in();
}

std::string AppCore::account_email() const {
    const auto client = backend_client();
    return client ? client->email() : std::string();
}

LauncherConfig AppCore::config_snapshot() const {
    std::lock_guard lock(state_mutex);
    return config;
}

std::string AppCore::current_data_root() const {
    std::lock_guard lock(state_mutex);
    return data_root;
}

std::vector<DownloadJob> AppCore::jobs_snapshot() const {
    std::lock_guard lock(state_mutex);
    return {download_jobs.begin(), download_jobs.end()};
}

bool AppCore::save_download_settings(std::int64_t bandwidth_kbps, const std::string& new_root, std::string& error) {
    std::lock_guard lock(state_mutex);
    config.max_bandwidth_kbps = bandwidth_kbps;
    http.max_recv_kbps = bandwidth_kbps;
    if (!new_root.empty() && new_root != effective_data_root(config)) {
        config.data_root = new_root;
        data_root = effective_data_root(config);
        registry.root = data_root;
    }
    return save_config(config, default_data_root(), error);
}

bool AppCore::save_backend_url(const std::string& url, std::string& error) {
    std::lock_guard lock(state_mutex);
    if (!url.empty()) config.backend_url = url;
    if (!save_config(config, default_data_root(), error)) return false;
    // The new client starts signed out; a job still holding the old one keeps it alive.
    std::string reason;
    backend = create_backend_client(config, http, reason);
    return true;
}

void AppCore::set_telemetry(bool opted_in) {
    std::lock_guard lock(state_mutex);
    telemetry_opt_in = opted_in;
    save_telemetry_consent(data_root, opted_in);
}

bool AppCore::pause_active() {
    std::lock_guard lock(state_mutex);
    if (!active_transfer) return false;
    active_transfer->request_pause();
    return true;
}

bool AppCore::cancel_paused_job(std::size_t index) {
    std::lock_guard lock(state_mutex);
    if (index >= download_jobs.size()) return false;
    DownloadJob& job = download_jobs[index];
    if (job.state != DownloadState::Paused) return false;
    std::string archive;
    if (job.kind == "engine") {
        archive = engine_archive_path(data_root, job.engine_version);
    } else if (const auto entry = find_version(manifest, job.engine_version, platform_id())) {
        for (const ManifestPlugin& plugin : entry->plugins)
            if (plugin.id == job.plugin_id) archive = plugin_archive_path(data_root, plugin.id, plugin.version);
    }
    if (!archive.empty()) Downloader::discard_partial(join_path(data_root, "downloads"), archive);
    job.state = DownloadState::Cancelled;
    job.error = ErrorInfo{};
    job.progress.bytes_per_second = 0;
    job.progress.eta_seconds = -1;
    return true;
}

bool AppCore::cancel_active() {
    std::lock_guard lock(state_mutex);
    if (!active_transfer) return false;
    active_transfer->request_cancel();
    return true;
}

}  // namespace vantle
