#include "app/install_flows.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "core/paths.h"
#include "core/files.h"
#include "core/system.h"
#include "core/json.h"
#include "install/assembly.h"
#include "install/archive_source.h"
#include "core/fd.h"
#include "install/download_plan.h"
#include "install/delta_rebuild.h"
#include "install/downloader.h"
#include "install/resume_record.h"
#include "install/engine_installer.h"
#include "install/streaming_unpack.h"
#include "install/zip_extractor.h"
#include "app/mirror.h"
#include "app/formatting.h"
#include "app/reuse_source.h"
#include "install/reuse_plan.h"
#include "core/web_address.h"
#include "state/plugin_list.h"
#include "state/root_lock.h"

namespace vantle {
namespace {

// What a flow needs, taken once at its start: a data root changed in
// Settings meanwhile does not move a running install.
struct FlowContext {
    std::shared_ptr<BackendClient> client;
    DataLayout layout;
    std::int32_t chunk_count = 0;
    std::int32_t max_retries = 0;
    bool keep_archives = false;
    bool reuse_earlier_versions = false;
    std::string files_mirror;
};

// The least a mirror must deliver per connection (a studio's mirror is near).
constexpr std::int64_t kMirrorFloor = 64 * 1024;

FlowContext flow_context(AppCore& app) {
    const LauncherConfig config = app.config_snapshot();
    return {app.backend_client(),   app.layout(),          config.chunk_count, config.max_retries,
            config.keep_archives,   config.reuse_earlier_versions, config.files_mirror};
}

DownloadRequest make_request(const std::string& url, const std::string& archive, const std::string& sha256,
                             std::int64_t size, const FlowContext& ctx) {
    DownloadRequest request;
    request.url = url;
    request.dest_path = archive;
    request.sha256 = sha256;
    request.expected_size = size;
    request.chunk_count = ctx.chunk_count;
    request.max_retries = ctx.max_retries;
    return request;
}

// One run of a flow: its entry in the Downloads list and the transfer the UI may pause.
class FlowRun {
public:
    FlowRun(AppCore& app, DownloadJob entry) : app_(app), index_(app.add_download(std::move(entry))) {}
    ~FlowRun() { app_.set_active_transfer(nullptr); }  // on every way out
    FlowRun(const FlowRun&) = delete;
    FlowRun& operator=(const FlowRun&) = delete;

    bool fail(ErrorInfo failure, ErrorInfo& error) {
        app_.update_download(index_, [&](DownloadJob& j) {
            j.state = DownloadState::Failed;
            j.error = failure;
        });
        error = std::move(failure);
        return false;
    }
    void set_state(DownloadState state, const ErrorInfo& error = {}) {
        app_.update_download(index_, [&](DownloadJob& j) {
            j.state = state;
            j.error = error;
            if (error.code == ErrorCode::AV_QUARANTINED) j.antivirus_flag = true;
        });
    }
    // Downloads, verifies and places the archive; true when it is ready to
    // install. With a studio mirror the archive is fetched there first; when
    // the mirror fails or serves bytes that do not match the manifest's hash,
    // it is fetched again, from the start, from its own address.
    bool download(Downloader& downloader, const DownloadRequest& request, const FlowContext& ctx, ErrorInfo& error) {
        const std::string& mirror = ctx.files_mirror;
        const std::string via = mirror.empty() ? std::string() : mirrored_url(request.url, mirror);
        if (via.empty() || via == request.url) return download_from(downloader, request, error);
        DownloadRequest mirrored = request;
        mirrored.url = via;
        // A mirror is a shortcut: one that fails, stalls or trickles gives way
        // to the file host at once instead of being tried again.
        mirrored.max_retries = 0;
        mirrored.min_bytes_per_second = kMirrorFloor;
        if (download_from(downloader, mirrored, error)) return true;
        if (downloader.state() != DownloadState::Failed || error.code == ErrorCode::DISK_FULL ||
            error.code == ErrorCode::AV_QUARANTINED)
            return false;  // paused, cancelled, or a failure the other address cannot mend
        std::fprintf(stderr, "The mirror %s failed (%s); downloading from %s.\n", without_credentials(mirror).c_str(),
                     error.message.c_str(), without_credentials(request.url).c_str());
        discard_partial(ctx.layout.partial(request.dest_path));  // never mix the two servers' bytes
        if (!downloader.transition(DownloadState::Queued)) return false;
        error = ErrorInfo{};
        return download_from(downloader, request, error);
    }

private:
    bool download_from(Downloader& downloader, const DownloadRequest& request, ErrorInfo& error) {
        app_.set_active_transfer(&downloader);
        const DownloadState state = downloader.run(
            request,
            [this, &downloader](const DownloadProgress& progress) {
                const DownloadState now = downloader.state();
                app_.update_download(index_, [&](DownloadJob& j) {
                    j.progress = progress;
                    j.state = now;
                });
            },
            error);
        // The downloader goes away before this run does: nothing may reach it after.
        app_.set_active_transfer(nullptr);
        set_state(state, error);
        return state == DownloadState::Verifying;
    }

    AppCore& app_;
    std::size_t index_;
};

bool install_plugin(AppCore& app, const FlowContext& ctx, const std::string& engine_version,
                    const ManifestPlugin& plugin, FlowRun& run, ErrorInfo& error) {
    const std::string target = ctx.layout.plugin(engine_version, plugin.id);
    if (target.empty() || (!plugin.version.empty() && !is_safe_path_component(plugin.version))) {
        return run.fail(make_error(ErrorCode::INSTALL_FAILED, "refusing plugin \"" + plugin.id + "\" for version \"" +
                                                                  engine_version +
                                                                  "\": the names cannot be used as folder names"),
                        error);
    }
    if (!ctx.client || !ctx.client->signed_in()) {
        return run.fail(make_error(ErrorCode::NOT_SIGNED_IN, "Sign in before installing plugins."), error);
    }
    PluginGrant grant;
    ErrorInfo grant_error;
    if (!ctx.client->grant_plugin(engine_version, platform_id(), plugin.id, grant, grant_error)) {
        return run.fail(grant_error, error);
    }
    if (grant.sha256 != plugin.sha256 || grant.size_bytes != plugin.size_bytes) {
        return run.fail(make_error(ErrorCode::HASH_MISMATCH,
                                   "The plugin grant did not match the plugin in the version list. Nothing was "
                                   "downloaded."),
                        error);
    }

    const std::string archive = ctx.layout.plugin_archive(plugin.id, plugin.version);
    bool waited = false;
    ErrorInfo install_error;
    const std::optional<FileLock> archive_lock = lock_download(ctx.layout, archive, waited, install_error);
    if (!archive_lock) return run.fail(install_error, error);
    Downloader downloader(ctx.layout, app.http(), &app.download_limiter());
    if (!run.download(downloader, make_request(grant.url, archive, plugin.sha256, plugin.size_bytes, ctx),
                      ctx, error))
        return false;

    downloader.transition(DownloadState::Installing);
    run.set_state(DownloadState::Installing);
    const std::optional<FileLock> writers = lock_data_root(ctx.layout, install_error);
    if (!writers || !ZipExtractor::extract(archive, target, install_error)) {
        downloader.transition(DownloadState::Failed);
        return run.fail(install_error, error);
    }
    PluginList list;
    if (!load_list_or_keep_damaged(ctx.layout, engine_version, list, install_error)) {
        downloader.transition(DownloadState::Failed);
        return run.fail(install_error, error);
    }
    if (PluginEntry* entry = find_plugin(list, plugin.id)) {
        entry->version = plugin.version;
        entry->enabled = true;
        entry->path = "plugins/" + plugin.id;
    } else {
        list.push_back({plugin.id, plugin.version, true, "plugins/" + plugin.id});
    }
    if (!save_plugin_list(ctx.layout, engine_version, list, install_error)) {
        downloader.transition(DownloadState::Failed);
        return run.fail(install_error, error);
    }
    downloader.transition(DownloadState::Complete);
    run.set_state(DownloadState::Complete);
    return true;
}

DownloadJob plugin_entry(const std::string& engine_version, const ManifestPlugin& plugin) {
    DownloadJob entry;
    entry.id = "plugin:" + plugin.id + "@" + engine_version;
    entry.title = plugin.name + " " + plugin.version + " (for Vantle " + engine_version + ")";
    entry.kind = DownloadKind::Plugin;
    entry.engine_version = engine_version;
    entry.plugin_id = plugin.id;
    return entry;
}

}  // namespace

namespace {

DownloadJob engine_entry(const jobs::InstallEngine& job) {
    DownloadJob entry;
    entry.id = "engine:" + job.version.version;
    entry.title = "Vantle " + job.version.version;
    entry.kind = DownloadKind::Engine;
    entry.engine_version = job.version.version;
    entry.telemetry = job.telemetry;
    return entry;
}

// The backend's grant to download `v`, checked against the manifest.
ErrorOr<DownloadGrant> granted_download(const FlowContext& ctx, const ManifestVersion& v) {
    if (!is_safe_path_component(v.version))
        return failure(ErrorCode::INSTALL_FAILED,
                       "refusing to install version \"" + v.version + "\": it cannot be used as a folder name");
    if (!ctx.client || !ctx.client->signed_in()) return failure(ErrorCode::NOT_SIGNED_IN, kSignInBeforeDownloading);
    DownloadGrant grant;
    ErrorInfo grant_error;
    if (!ctx.client->grant_download(v.version, platform_id(), grant, grant_error)) return grant_error;
    if (!grant.sha256.empty() && grant.sha256 != v.sha256)
        return failure(ErrorCode::HASH_MISMATCH,
                       "The backend granted a download whose hash does not match the manifest. Nothing was downloaded.");
    return grant;
}

// Whether `registry` (read from disk) lists `v` installed and its folder is there.
bool already_installed(EngineRegistry& registry, const ManifestVersion& v) {
    ErrorInfo unreadable;  // read again under the writers' lock by the install itself
    return registry.load(unreadable) && registry.contains(v.version, platform_id()) &&
           is_directory(registry.layout.engine(v.version));
}

// The telemetry plugin the user asked for with the engine; its failure leaves the engine as it is.
void install_telemetry_plugin(AppCore& app, const FlowContext& ctx, const ManifestVersion& v) {
    const ManifestPlugin* telemetry = find_plugin(v, "telemetry");
    if (!telemetry) return;
    DownloadJob plugin_job = plugin_entry(v.version, *telemetry);
    plugin_job.title = "Telemetry plugin " + telemetry->version + " (for Vantle " + v.version + ")";
    FlowRun plugin_run(app, std::move(plugin_job));
    ErrorInfo plugin_error;
    if (!install_plugin(app, ctx, v.version, *telemetry, plugin_run, plugin_error))
        std::fprintf(stderr, "telemetry plugin install failed (engine install unaffected): %s\n",
                     plugin_error.message.c_str());
}

}  // namespace

bool install_engine(AppCore& app, const jobs::InstallEngine& job, ErrorInfo& error) {
    const ManifestVersion& v = job.version;
    const FlowContext ctx = flow_context(app);
    FlowRun run(app, engine_entry(job));
    ErrorOr<DownloadGrant> granted = granted_download(ctx, v);
    if (granted.is_error()) return run.fail(granted.release_error(), error);
    const DownloadGrant& grant = granted.value();

    // One download of an archive at a time across processes; one that had to
    // wait for another install of this very version finds it done.
    const std::string archive = ctx.layout.engine_archive(v.version);
    bool waited = false;
    ErrorInfo lock_error;
    const std::optional<FileLock> archive_lock = lock_download(ctx.layout, archive, waited, lock_error);
    if (!archive_lock) return run.fail(lock_error, error);
    EngineRegistry registry;
    registry.layout = ctx.layout;
    if (waited && already_installed(registry, v)) {
        (void)app.reload_installed();
        run.set_state(DownloadState::Complete);
        return true;
    }
    // The archive is unpacked into a staging folder of this install while it
    // downloads; what is in place when it is verified is kept only where the
    // verified archive says the same. Staging goes on every way out but the swap.
    // What the user chose goes with the partial download, so a resume after a
    // restart installs the same plugins.
    (void)save_install_choices(ctx.layout.partial(archive).choices, InstallChoices{job.telemetry});
    ErrorOr<StagingFolder> staging = EngineInstaller::claim_staging(ctx.layout, v.version);
    if (staging.is_error()) return run.fail(staging.release_error(), error);
    StreamingUnpack early(app.http(), &app.download_limiter(), staging.value().path());
    Downloader downloader(ctx.layout, app.http(), &app.download_limiter());
    downloader.set_chunk_watcher(&early);
    // An archive the install would refuse is refused as soon as its directory is read.
    early.on_refusal([&downloader](ErrorInfo why) { downloader.refuse(std::move(why)); });
    DownloadRequest request = make_request(grant.url, archive, v.sha256, v.size_bytes, ctx);
    // Much of an update is usually on this machine already, in an earlier version.
    if (ctx.reuse_earlier_versions) request.reuse = reuse_source(ctx.layout, v.version, platform_id());
    // An archive that is not kept is unpacked where it was downloaded and
    // never placed among the kept ones.
    request.place = ctx.keep_archives;
    if (!run.download(downloader, request, ctx, error)) return false;
    const std::optional<DataLayout::Partial>& left = downloader.left_in_part();
    // Still under the archive's own lock: no other process is reading it.
    const auto drop_archive = [&] {
        if (left)
            discard_partial(*left);
        else
            remove_file(archive);
    };

    // The install records the engine in the registry as it is on disk, and
    // the core then sees the result.
    run.set_state(DownloadState::Installing);
    const auto unpack = [&early, &archive, &left](const std::string&, ErrorInfo& e) {
        if (!left) return early.finish(archive, e);
        const UniqueFd part = open_file(left->part, OpenMode::Read);
        if (!part) {
            e.set(ErrorCode::INSTALL_FAILED, "Cannot read the verified download " + left->part + ".");
            return false;
        }
        const FileSource source(part.get());
        return early.finish(source, static_cast<std::uint64_t>(std::max<std::int64_t>(0, fd_size(part.get()))), archive, e);
    };
    const bool installed = EngineInstaller::install_staged(ctx.layout, staging.release_value(), unpack, v,
                                                           platform_id(), registry, &downloader, error);
    run.set_state(downloader.state(), installed ? ErrorInfo{} : error);
    (void)app.reload_installed();
    if (!installed) {
        // An archive that can never install is not kept to be tried again.
        if (error.code == ErrorCode::ARCHIVE_LAYOUT || error.code == ErrorCode::ARCHIVE_UNSUPPORTED) drop_archive();
        return false;
    }
    if (!ctx.keep_archives) drop_archive();

    ErrorInfo not_reported;  // the backend's install count is best effort
    (void)ctx.client->report_installed(v.version, platform_id(), not_reported);

    if (job.telemetry) install_telemetry_plugin(app, ctx, v);
    return true;
}

bool estimate_reuse(AppCore& app, jobs::EstimateReuse& job, ErrorInfo& error) {
    const FlowContext ctx = flow_context(app);
    job.summary.clear();
    if (!ctx.reuse_earlier_versions) return true;
    const std::optional<DeltaSource> source = reuse_source(ctx.layout, job.version.version, platform_id());
    if (!source) return true;
    ErrorOr<DownloadGrant> granted = granted_download(ctx, job.version);
    if (granted.is_error()) {
        error = granted.release_error();
        return false;
    }
    if (!ensure_directory(ctx.layout.downloads())) return true;
    const std::unique_ptr<ReusePlan> reuse = plan_reuse(
        ctx.layout, {app.http(), &app.download_limiter(), nullptr, true}, granted.value().url, {},
        job.version.size_bytes, *source,
        temporary_name(join_path(ctx.layout.downloads(), ".estimate-" + job.version.version)));
    if (!reuse) return true;
    DownloadProgress planned;
    planned.total_bytes = job.version.size_bytes;
    planned.fetch_bytes = static_cast<std::int64_t>(reuse->download_bytes);
    planned.reused_from = reuse->source.label;
    job.summary = reuse_summary(planned);
    return true;
}

std::vector<DownloadJob> interrupted_engine_downloads(const DataLayout& layout) {
    std::vector<DownloadJob> found;
    for (const std::string& version : layout.engine_downloads_with_resume_record()) {
        const DataLayout::Partial files = layout.partial(layout.engine_archive(version));
        ResumeRecord record;
        std::int64_t downloaded = 0;
        if (load_resume_record(files.resume, record) && record.total_bytes > 0) {
            if (record.bytes_in_part) {
                for (const std::int64_t bytes : *record.bytes_in_part) downloaded += std::max<std::int64_t>(0, bytes);
            } else {
                // Left by an earlier version, each chunk in a file of its own.
                for (int i = 0; i < kMaxChunkFiles; ++i) downloaded += std::max<std::int64_t>(0, file_size(files.chunk(i)));
            }
        } else if (const std::optional<UnfinishedRebuild> rebuild = unfinished_rebuild(files)) {
            record.total_bytes = rebuild->size;
            downloaded = rebuild->fetched;
        } else {
            continue;
        }
        DownloadJob job;
        job.id = "engine:" + version;
        job.title = "Vantle " + version;
        job.kind = DownloadKind::Engine;
        job.engine_version = version;
        job.state = DownloadState::Paused;
        job.progress.total_bytes = record.total_bytes;
        job.progress.downloaded_bytes = downloaded;
        job.telemetry = load_install_choices(files.choices).telemetry;
        found.push_back(std::move(job));
    }
    std::sort(found.begin(), found.end(), [](const DownloadJob& a, const DownloadJob& b) { return a.id < b.id; });
    return found;
}

bool install_plugin_job(AppCore& app, const jobs::InstallPlugin& job, ErrorInfo& error) {
    FlowRun run(app, plugin_entry(job.engine_version, job.plugin));
    return install_plugin(app, flow_context(app), job.engine_version, job.plugin, run, error);
}

}  // namespace vantle
