/*
 * Keeps the launcher's shared state and passes work to one worker thread. A job goes from post_job
 * through job_queue_ to run_worker, which runs it with run_job and stores the result for
 * take_results or wait_for_results to collect. Methods that also touch the disk copy what they
 * need under mutex_, work unlocked, then lock again to store; reload_installed and
 * cancel_paused_job check there that the state still fits. Call initialise first, then
 * start_worker; shutdown, stop_now or the destructor joins the thread. Settings are saved over a
 * fresh read of config.json, so the file and the running config_ may differ.
 */
#include "app/app_core.h"

#include <optional>

#include "app/engine_moves.h"
#include "app/install_flows.h"
#include "install/engine_mover.h"
#include "core/paths.h"
#include "core/system.h"
#include "core/web_address.h"
#include "install/downloader.h"
#include "install/engine_installer.h"
#include "state/consent.h"
#include "state/root_rules.h"

namespace vantle {

namespace {

// A warning for an http:// backend that is not this machine, else empty.
std::string plain_http_warning(const std::string& url) {
    if (url.rfind("http://", 0) != 0) return {};
    std::string host = url.substr(7, url.find_first_of("/?#", 7) - 7);
    // The last '@' counts, so the whole user part goes, and a user name that looks like a local
    // host cannot suppress the warning.
    if (const auto at = host.rfind('@'); at != std::string::npos) host = host.substr(at + 1);
    // An IPv6 host has colons of its own, so it is cut at its bracket and not at a colon:
    // "[::1]:9000" becomes "::1".
    if (host.rfind('[', 0) == 0) host = host.substr(1, host.find(']') - 1);
    else if (const auto colon = host.find(':'); colon != std::string::npos) host.resize(colon);
    if (host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0) return {};
    return "The backend " + without_credentials(url) + " is reached without encryption (http): sign-in codes and session tokens "
           "cross the network in the clear. Use an https:// address.";
}

}  // namespace

// Destroying a std::thread that is still joinable ends the process, and the worker uses this
// object, so it is joined first. Jobs still queued run before the destructor returns.
AppCore::~AppCore() { shutdown(); }

// Gathers the state in locals without holding mutex_, since most steps touch the disk, and
// publishes it under one lock at the end. Problems become warning texts, and start-up goes on.
void AppCore::initialise(const Options& options) {
    ErrorInfo config_problem;  // a broken config.json falls back to the defaults
    LauncherConfig config = load_config(default_data_root(), config_problem);
    if (!config_problem.ok())
        config_warning_ = DataLayout(default_data_root()).config_file() + " cannot be read (" + config_problem.message +
                          "); it is left as it is and the defaults apply.";
    for (const std::string& why : config.ignored) {
        // With no warning so far, the first reason gets the file's path in front and later ones
        // follow after "; ": reasons a and b read "PATH: a; b", and the full stop is added after
        // the loop.
        config_warning_ += (config_warning_.empty() ? DataLayout(default_data_root()).config_file() + ": " : "; ") +
                           why;
    }
    if (!config.ignored.empty()) config_warning_ += ".";
    // The overrides change this run's copy and not the file. They must come before the layout, the
    // http warning and the backend client, which are built from the resulting values.
    if (!options.data_root.empty()) config.data_root = options.data_root;
    if (!options.backend_url.empty()) config.backend_url = options.backend_url;
    if (!options.files_mirror.empty()) config.files_mirror = options.files_mirror;
    limiter_.set_rate_kbps(config.max_bandwidth_kbps);

    const DataLayout layout(effective_data_root(config));
    // A root that cannot be made shows up in the first step that needs it.
    (void)ensure_directory(layout.downloads());
    (void)ensure_directory(layout.cache());

    // A launcher killed during an install leaves staging or set-aside folders.
    recovery_notes_ = EngineInstaller::recover(layout);

    EngineRegistry installed;
    installed.layout = layout;
    ErrorInfo registry_problem;  // an unreadable registry lists nothing; the file stays for the user
    (void)installed.load(registry_problem);
    bool opted_in = false;
    load_telemetry_consent(layout, opted_in);

    connection_warning_ = plain_http_warning(config.backend_url);
    http_.log = options.http_log;
    background_worker_ = options.background_worker;
    session_store_ = options.session_store;
    OpenedTokenStore opened = open_token_store(session_store_);
    session_origin_ = opened.origin;
    std::shared_ptr<BackendClient> backend = create_backend_client(config, http_, std::move(opened.store));
    if (!backend) {
        const ErrorInfo& why_none = opened.why_none;
        // Only opened.store was moved from above, so why_none still holds its reason. backend_
        // stays null from here on, which is why signed_in and account_email check for it.
        startup_warning_ = why_none.message.empty()
                               ? kSecureStorageUnavailable
                               : std::string(kSecureStorageUnavailable) + " (" + why_none.message + ")";
        if (session_store_ == SessionStore::CommandLine)
            startup_warning_ += std::string(" Without one, give vantle a session in ") + kRefreshTokenVariable +
                                " or keep it in a private file with 'vantle login EMAIL --store file'.";
    } else {
        ErrorInfo session_error;
        // A session that cannot be loaded leaves a warning, but the client is kept and published
        // below.
        if (!backend->load_session(session_error)) startup_warning_ = session_error.message;
    }

    std::vector<DownloadJob> interrupted;
    if (options.list_interrupted) interrupted = interrupted_engine_downloads(layout);
    std::optional<EngineMoveStatus> unfinished_move;
    if (options.find_unfinished_move) {
        // No move record is treated like an empty one. The old root is also kept apart from the
        // status, because set_move_status may replace or clear that later.
        unfinished_move = planned_engine_move(read_move_record(layout).value_or(""), layout.root());
        if (unfinished_move) unfinished_move_from_ = unfinished_move->from_root;
    }

    MutexLock lock(mutex_);
    for (DownloadJob& job : interrupted) download_jobs_.push_back(std::move(job));
    config_ = std::move(config);
    layout_ = layout;
    installed_ = std::move(installed);
    telemetry_opt_in_ = opted_in;
    backend_ = std::move(backend);
    move_status_ = std::move(unfinished_move);
}

// Setting worker_running_ under the lock makes a second call return at once. Clearing
// stop_requested_ lets the worker start again after a shutdown.
void AppCore::start_worker() {
    MutexLock lock(queue_mutex_);
    if (worker_running_) return;
    stop_requested_ = false;
    worker_running_ = true;
    worker_thread_ = std::thread([this] { run_worker(); });
}

void AppCore::shutdown() {
    {
        MutexLock lock(queue_mutex_);
        if (!worker_running_) return;
        // Set under the lock with which next_job tests it, so the worker cannot miss the wake-up
        // between its test and its wait.
        stop_requested_ = true;
    }
    queue_cv_.notify_all();
    // Joined with queue_mutex_ released, because the worker needs it to fetch jobs and store
    // results; holding it here would deadlock. on_result must not call shutdown, as a thread
    // cannot join itself.
    if (worker_thread_.joinable()) worker_thread_.join();
    MutexLock lock(queue_mutex_);
    // Cleared after the join, so that start_worker cannot assign a new thread over one still
    // joinable, which would end the process.
    worker_running_ = false;
}

// The queue is emptied first, so the worker finds nothing more to start once its current job ends.
// The two locks are taken in turn, and the final shutdown waits for the running job.
void AppCore::stop_now() {
    {
        MutexLock lock(queue_mutex_);
        job_queue_.clear();
    }
    {
        MutexLock lock(mutex_);
        // Set in the same locked step as the pause request. A transfer registered before it is
        // paused here, and one registered after it is paused by set_active_transfer.
        stopping_ = true;
        if (active_transfer_) active_transfer_->request_pause();
    }
    shutdown();
}

// Works before start_worker too: the job waits in the queue until the worker looks. One
// notification is enough, since a single worker waits on queue_cv_.
void AppCore::post_job(WorkerJob job) {
    {
        MutexLock lock(queue_mutex_);
        job_queue_.push_back(std::move(job));
    }
    queue_cv_.notify_one();
}

std::vector<JobResult> AppCore::take_results() {
    MutexLock lock(queue_mutex_);
    std::vector<JobResult> out;
    out.swap(results_);
    return out;
}

std::vector<JobResult> AppCore::wait_for_results(std::chrono::milliseconds at_most) {
    // A fixed deadline, so waking up without a result does not prolong the wait: with 100 ms
    // allowed, a wake-up after 30 ms leaves 70.
    const auto deadline = std::chrono::steady_clock::now() + at_most;
    MutexLock lock(queue_mutex_);
    while (results_.empty()) {
        // The lock is held again after a timeout, so a result that arrived at the last moment is
        // still taken by the swap below.
        if (results_cv_.wait_until(queue_mutex_, deadline) == std::cv_status::timeout) break;
    }
    std::vector<JobResult> out;
    out.swap(results_);
    return out;
}

bool AppCore::wait_until_idle(std::chrono::milliseconds at_most) {
    const auto deadline = std::chrono::steady_clock::now() + at_most;
    MutexLock lock(queue_mutex_);
    while (job_running_ || !job_queue_.empty()) {
        if (results_cv_.wait_until(queue_mutex_, deadline) == std::cv_status::timeout) break;
    }
    // Tests the condition again instead of reporting the timeout, so a job that ends right at the
    // deadline still counts as idle. Without a running worker, queued jobs make this wait the full
    // time and return false.
    return !job_running_ && job_queue_.empty();
}

std::optional<WorkerJob> AppCore::next_job() {
    MutexLock lock(queue_mutex_);
    while (!stop_requested_ && job_queue_.empty()) queue_cv_.wait(queue_mutex_);
    // The queue is tested and not the stop flag, so jobs queued before a stop are still handed out
    // one by one.
    if (job_queue_.empty()) return std::nullopt;  // stop requested, nothing left to run
    WorkerJob job = std::move(job_queue_.front());
    job_queue_.pop_front();
    // Set under the same lock as the pop, so wait_until_idle never sees an empty queue while the
    // job just taken goes unnoticed.
    job_running_ = true;
    return job;
}

void AppCore::run_worker() {
    if (background_worker_) run_below_interactive_priority();
    while (std::optional<WorkerJob> job = next_job()) {
        JobResult result = run_job(*this, std::move(*job));
        {
            MutexLock lock(queue_mutex_);
            // Stored in the same locked step that clears job_running_, so whoever sees the worker
            // idle also finds the result.
            results_.push_back(std::move(result));
            job_running_ = false;
        }
        // wait_for_results and wait_until_idle share this condition variable with different
        // conditions, so waking just one could wake the wrong one. No lock is held here, so
        // on_result may call take_results.
        results_cv_.notify_all();
        if (on_result) on_result();
    }
}

std::shared_ptr<BackendClient> AppCore::backend_client() const {
    MutexLock lock(mutex_);
    // The caller gets a share of its own, so the client outlives a replacement by save_backend_url
    // during the call. It may be null.
    return backend_;
}

bool AppCore::signed_in() const {
    const auto client = backend_client();
    return client && client->signed_in();
}

std::string device_name() {
    // The host name as printable text of a sensible length; the system by name.
    std::string host;
    // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 names, would be
    // negative and fail the first test. Control characters and DEL are dropped, and the length
    // stops at 63 bytes.
    for (const char c : host_name())
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F && host.size() < 63) host += c;
    const std::string platform = platform_id();
    const std::string system = platform.rfind("windows", 0) == 0 ? "Windows"
                               : platform.rfind("linux", 0) == 0  ? "Linux"
                                                                  : platform;
    // Without a usable host name the text is just "Vantle Launcher (Linux)".
    return "Vantle Launcher" + (host.empty() ? std::string() : " on " + host) + " (" + system + ")";
}

std::string AppCore::account_email() const {
    const auto client = backend_client();
    return client ? client->email() : std::string();
}

LauncherConfig AppCore::config_snapshot() const {
    MutexLock lock(mutex_);
    return config_;
}

DataLayout AppCore::layout() const {
    MutexLock lock(mutex_);
    return layout_;
}

AppCore::ManifestSnapshot AppCore::manifest_snapshot() const {
    MutexLock lock(mutex_);
    return {manifest_, manifest_loaded_};
}

void AppCore::set_manifest(Manifest manifest) {
    auto shared = std::make_shared<const Manifest>(std::move(manifest));
    MutexLock lock(mutex_);
    // Swaps the pointer and leaves the old manifest untouched, so snapshots already handed out
    // stay valid and unchanged.
    manifest_ = std::move(shared);
    manifest_loaded_ = true;
}

std::optional<std::vector<DeviceInfo>> AppCore::devices_snapshot() const {
    MutexLock lock(mutex_);
    return devices_;
}

void AppCore::set_devices(std::vector<DeviceInfo> devices) {
    MutexLock lock(mutex_);
    devices_ = std::move(devices);
}

bool AppCore::telemetry_opt_in() const {
    MutexLock lock(mutex_);
    return telemetry_opt_in_;
}

bool AppCore::set_telemetry(bool opted_in) {
    DataLayout layout;
    {
        MutexLock lock(mutex_);
        telemetry_opt_in_ = opted_in;
        layout = layout_;
    }
    // Written after the lock is released. When this fails, the new answer still holds in memory
    // for this run.
    return save_telemetry_consent(layout, opted_in);
}

std::optional<EngineMoveStatus> AppCore::move_status() const {
    MutexLock lock(mutex_);
    return move_status_;
}

bool AppCore::moving() const {
    MutexLock lock(mutex_);
    return move_status_.has_value();
}

void AppCore::set_move_status(std::optional<EngineMoveStatus> status) {
    MutexLock lock(mutex_);
    move_status_ = std::move(status);
}

void AppCore::set_move_progress(std::int64_t copied_bytes, std::int64_t engine_bytes) {
    MutexLock lock(mutex_);
    // Progress reported after the status was cleared is dropped, so it cannot bring a finished
    // move back.
    if (!move_status_) return;
    move_status_->copied_bytes = copied_bytes;
    move_status_->engine_bytes = engine_bytes;
}

bool AppCore::stopping() const {
    MutexLock lock(mutex_);
    return stopping_;
}

EngineRegistry AppCore::installed() const {
    MutexLock lock(mutex_);
    return installed_;
}

EngineRegistry AppCore::reload_installed() {
    EngineRegistry registry;
    registry.layout = layout();
    ErrorInfo unreadable;  // an unreadable registry lists nothing
    (void)registry.load(unreadable);
    MutexLock lock(mutex_);
    // A data root changed meanwhile keeps what was read for the new one.
    if (registry.layout == layout_) installed_ = registry;
    // Returned even when it was not stored: it describes the root that was current when the call
    // began.
    return registry;
}

namespace {

// The settings as config.json holds them, to save one change over. A file
// that cannot be read is never overwritten (as `vantle config set` does):
// nothing is saved until it is mended or removed.
std::optional<LauncherConfig> stored_settings(ErrorInfo& error) {
    ErrorInfo unreadable;
    LauncherConfig stored = load_config_file(default_data_root(), unreadable);
    if (!unreadable.ok()) {
        error.set(unreadable.code, DataLayout(default_data_root()).config_file() + " cannot be read (" +
                                       unreadable.message + "), so nothing was saved; it is left as it is. Mend or remove it, then save again.");
        return std::nullopt;
    }
    return stored;
}

}  // namespace

// Refusals come first, before anything changes. Then the running configuration, the limiter, the
// folders and finally the file follow. An empty new_root keeps the present root.
bool AppCore::save_download_settings(std::int64_t bandwidth_kbps, const std::string& new_root, ErrorInfo& error) {
    std::optional<LauncherConfig> stored = stored_settings(error);
    if (!stored) return false;
    // Asks for a root directory: "/data" passes and "data" does not, nor does "C:data" on Windows,
    // which depends on that drive's current folder.
    if (!new_root.empty() && !fs_path(new_root).has_root_directory())
        return fail(error, ErrorCode::INVALID_DATA_ROOT, new_root + " is not a full path; choose a folder by its full path.");
    if (const DataLayout current = layout(); !new_root.empty() && new_root != current.root()) {
        if (std::string conflict = data_root_conflict(new_root, {current.root()}); !conflict.empty())
            return fail(error, ErrorCode::INVALID_DATA_ROOT, std::move(conflict));
    }
    LauncherConfig config;
    bool moved = false;
    DataLayout before;
    {
        MutexLock lock(mutex_);
        config_.max_bandwidth_kbps = bandwidth_kbps;
        // Copied in the same locked step as the change, so the consent below is carried over from
        // exactly the root being replaced.
        before = layout_;
        if (!new_root.empty() && new_root != effective_data_root(config_)) {
            config_.data_root = new_root;
            layout_ = DataLayout(effective_data_root(config_));
            moved = true;
        }
        config = config_;
    }
    limiter_.set_rate_kbps(bandwidth_kbps);
    if (moved) {
        const DataLayout layout(effective_data_root(config));
        if (!ensure_directory(layout.downloads()) || !ensure_directory(layout.cache()))
            return fail(error, ErrorCode::UNKNOWN, "cannot create folders under " + layout.root());
        carry_telemetry_consent(before, layout);
        (void)reload_installed();
    }
    // Saved over what the file says, so an override for this run is never written down.
    stored->max_bandwidth_kbps = bandwidth_kbps;
    // The default root is stored as empty text and not spelled out. Without a move, the root in
    // the file stays as it was read.
    if (moved) stored->data_root = new_root == default_data_root() ? std::string() : new_root;
    return save_config(*stored, default_data_root(), error);
}

// The file is saved first, so a failed save leaves the running address and client as they were. An
// empty url keeps the address but still builds a new client.
bool AppCore::save_backend_url(const std::string& url, ErrorInfo& error) {
    std::optional<LauncherConfig> stored = stored_settings(error);
    if (!stored) return false;
    if (!url.empty()) stored->backend_url = url;
    if (!save_config(*stored, default_data_root(), error)) return false;
    LauncherConfig config;
    {
        MutexLock lock(mutex_);
        if (!url.empty()) config_.backend_url = url;
        config = config_;
    }
    // The new client starts signed out; a job still holding the old one keeps it alive.
    // Without a store the client is none, as at start-up.
    std::shared_ptr<BackendClient> client = create_backend_client(config, http_, open_token_store(session_store_).store);
    MutexLock lock(mutex_);
    backend_ = std::move(client);
    return true;
}

void AppCore::forget_devices() {
    MutexLock lock(mutex_);
    devices_.reset();
}

std::vector<DownloadJob> AppCore::jobs_snapshot() const {
    MutexLock lock(mutex_);
    return {download_jobs_.begin(), download_jobs_.end()};
}

std::size_t AppCore::add_download(DownloadJob job) {
    MutexLock lock(mutex_);
    download_jobs_.push_back(std::move(job));
    // Taken under the same lock as the append, so a download added at the same time cannot shift
    // the index.
    return download_jobs_.size() - 1;
}

void AppCore::update_download(std::size_t index, const std::function<void(DownloadJob&)>& change) {
    MutexLock lock(mutex_);
    // mutex_ is held while `change` runs, so it must work on its entry alone and not call methods
    // here that take the lock. An index out of range is ignored.
    if (index < download_jobs_.size()) change(download_jobs_[index]);
}

void AppCore::set_active_transfer(Downloader* downloader) {
    MutexLock lock(mutex_);
    active_transfer_ = downloader;
    if (downloader && stopping_) downloader->request_pause();
}

bool AppCore::pause_active() {
    MutexLock lock(mutex_);
    if (!active_transfer_) return false;
    // Called under the lock because the flow has to take it to clear the pointer, so the
    // downloader cannot go away during the request.
    active_transfer_->request_pause();
    return true;
}

bool AppCore::cancel_active() {
    MutexLock lock(mutex_);
    if (!active_transfer_) return false;
    active_transfer_->request_cancel();
    return true;
}

void AppCore::clear_pause() {
    MutexLock lock(mutex_);
    if (active_transfer_) active_transfer_->clear_pause();
}

// Works in two locked steps with the removal between them: the first finds the archive, the second
// tests the job again, since it may have been resumed meanwhile.
bool AppCore::cancel_paused_job(std::size_t index) {
    DataLayout layout;
    std::string archive;
    {
        MutexLock lock(mutex_);
        if (index >= download_jobs_.size()) return false;
        const DownloadJob& job = download_jobs_[index];
        if (job.state != DownloadState::Paused) return false;
        layout = layout_;
        if (job.kind == DownloadKind::Engine) {
            // An engine's archive follows from its version alone, while a plugin's needs the
            // manifest. A plugin no longer listed there leaves `archive` empty; nothing is then
            // removed and the job is just marked cancelled.
            archive = layout.engine_archive(job.engine_version);
        } else if (const auto entry = find_version(*manifest_, job.engine_version, platform_id())) {
            if (const ManifestPlugin* plugin = find_plugin(*entry, job.plugin_id))
                archive = layout.plugin_archive(plugin->id, plugin->version);
        }
    }
    // Its pieces go under the download's own lock: another process may be
    // downloading the same archive into them right now.
    ErrorInfo kept;
    const bool discarded = archive.empty() || Downloader::discard_unfinished(layout, archive, kept);
    MutexLock lock(mutex_);
    if (index >= download_jobs_.size()) return false;
    DownloadJob& job = download_jobs_[index];
    if (job.state != DownloadState::Paused) return false;
    if (!discarded) {
        // The job stays paused and shows why its pieces were kept. The result is still true, so it
        // means the job was paused, not that it is now cancelled.
        job.error = kept;
        return true;
    }
    job.state = DownloadState::Cancelled;
    job.error = ErrorInfo{};
    job.progress.bytes_per_second = 0;
    job.progress.eta_seconds = -1;
    return true;
}

}  // namespace vantle
