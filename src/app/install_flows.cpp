#include "app/install_flows.h"

#include <algorithm>
#include <cstdio>

#include "core/files.h"
#include "core/system.h"
#include "install/downloader.h"
#include "install/engine_installer.h"
#include "install/plugin_manager.h"
#include "install/zip_extractor.h"

namespace vantle {
namespace {

// Jobs are never removed, so an index stays valid; the deque's elements stay put too.
std::size_t append_job(AppCore& app, DownloadJob job) {
    std::lock_guard lock(app.state_mutex);
    app.download_jobs.push_back(std::move(job));
    return app.download_jobs.size() - 1;
}

DownloadJob& job_at(AppCore& app, std::size_t index) { return app.download_jobs[index]; }

void fail_job(AppCore& app, std::size_t index, const ErrorInfo& error) {
    std::lock_guard lock(app.state_mutex);
    DownloadJob& j = job_at(app, index);
    j.state = DownloadState::Failed;
    j.error = error;
}

DownloadProgressCallback progress_into(AppCore& app, std::size_t index, const Downloader& downloader) {
    return [&app, index, &downloader](const DownloadProgress& progress) {
        std::lock_guard lock(app.state_mutex);
        DownloadJob& j = job_at(app, index);
        j.progress = progress;
        j.state = downloader.state();
    };
}

void store_run(AppCore& app, std::size_t index, DownloadState state, const ErrorInfo& error) {
    std::lock_guard lock(app.state_mutex);
    DownloadJob& j = job_at(app, index);
    j.state = state;
    j.error = error;
    if (error.code == ErrorCode::AV_QUARANTINED) j.antivirus_flag = true;
}

void set_active(AppCore& app, Downloader* downloader) {
    std::lock_guard lock(app.state_mutex);
    app.active_transfer = downloader;
}

struct FlowContext {
    std::shared_ptr<BackendClient> client;
    std::string root;
    std::int32_t chunk_count = 6;
    std::int32_t max_retries = 3;
};

// One consistent view of what the flow needs, taken once at its start.
FlowContext flow_context(AppCore& app) {
    std::lock_guard lock(app.state_mutex);
    return {app.backend, app.data_root, app.config.chunk_count, std::clamp(app.config.max_retries, 0, 10)};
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

ErrorInfo make_error(ErrorCode code, std::string message) {
    ErrorInfo e;
    e.set(code, std::move(message));
    return e;
}

}  // namespace

JobResult install_engine(AppCore& app, const WorkerJob& job) {
    JobResult result;
    result.job = job;
    const ManifestVersion& v = job.version;
    const FlowContext ctx = flow_context(app);

    DownloadJob dj;
    dj.id = "engine:" + v.version;
    dj.title = "Vantle " + v.version;
    dj.kind = "engine";
    dj.engine_version = v.version;
    const std::size_t index = append_job(app, dj);

    auto end_with = [&](ErrorInfo error) {
        fail_job(app, index, error);
        result.error = std::move(error);
        return result;
    };

    if (!is_safe_path_component(v.version)) {
        return end_with(make_error(ErrorCode::INSTALL_FAILED,
                                   "refusing to install version \"" + v.version +
                                       "\": it cannot be used as a folder name"));
    }
    if (!ctx.client || !ctx.client->signed_in()) {
        return end_with(make_error(ErrorCode::AUTH_OFFLINE, kSignInBeforeDownloading));
    }
    DownloadGrant grant;
    ErrorInfo error;
    if (!ctx.client->grant_download(v.version, platform_id(), grant, error)) return end_with(error);
    if (!grant.sha256.empty() && grant.sha256 != v.sha256) {
        return end_with(make_error(ErrorCode::HASH_MISMATCH,
                                   "The backend granted a download whose hash does not match the manifest. Nothing "
                                   "was downloaded."));
    }

    const std::string downloads = join_path(ctx.root, "downloads");
    const std::string archive = engine_archive_path(ctx.root, v.version);
    auto downloader = std::make_unique<Downloader>(downloads, app.http);
    set_active(app, downloader.get());

    const DownloadRequest request = make_request(grant.url, archive, v.sha256, v.size_bytes, ctx);
    const DownloadState state = downloader->run(request, progress_into(app, index, *downloader), error);
    store_run(app, index, state, error);
    if (state != DownloadState::Verifying) {
        result.error = error;
        set_active(app, nullptr);
        return result;
    }

    bool installed = false;
    {
        std::lock_guard lock(app.state_mutex);
        if (app.registry.root == ctx.root) {
            installed = EngineInstaller::install(ctx.root, archive, v, platform_id(), app.registry, downloader.get(), error);
        } else {
            // The download folder was changed in Settings while this ran: the
            // engine goes where it was downloaded, recorded in that root's registry.
            EngineRegistry registry;
            registry.root = ctx.root;
            ErrorInfo ignored;
            registry.load(ignored);
            installed = EngineInstaller::install(ctx.root, archive, v, platform_id(), registry, downloader.get(), error);
        }
        DownloadJob& j = job_at(app, index);
        j.state = downloader->state();
        if (!installed) j.error = error;
    }
    if (!installed) {
        result.error = error;
        set_active(app, nullptr);
        return result;
    }

    ErrorInfo ignored;
    ctx.client->report_installed(v.version, platform_id(), ignored);

    if (job.telemetry) {
        for (const ManifestPlugin& p : v.plugins) {
            if (p.id != "telemetry") continue;
            DownloadJob tj;
            tj.id = "plugin:telemetry@" + v.version;
            tj.title = "Telemetry plugin " + p.version + " (for Vantle " + v.version + ")";
            tj.kind = "plugin";
            tj.engine_version = v.version;
            tj.plugin_id = "telemetry";
            const std::size_t t_index = append_job(app, tj);
            ErrorInfo plugin_error;
            if (!install_plugin(app, v.version, p, t_index, plugin_error)) {
                std::fprintf(stderr, "telemetry plugin install failed (engine install unaffected): %s\n",
                             plugin_error.message.c_str());
            }
        }
    }
    result.ok = true;
    set_active(app, nullptr);
    return result;
}

JobResult install_plugin_job(AppCore& app, const WorkerJob& job) {
    JobResult result;
    result.job = job;
    DownloadJob dj;
    dj.id = "plugin:" + job.plugin_id + "@" + job.engine_version;
    dj.title = job.plugin.name + " " + job.plugin.version + " (for Vantle " + job.engine_version + ")";
    dj.kind = "plugin";
    dj.engine_version = job.engine_version;
    dj.plugin_id = job.plugin_id;
    const std::size_t index = append_job(app, dj);
    result.ok = install_plugin(app, job.engine_version, job.plugin, index, result.error);
    return result;
}

bool install_plugin(AppCore& app, const std::string& engine_version, const ManifestPlugin& plugin,
                    std::size_t job_index, ErrorInfo& error) {
    const FlowContext ctx = flow_context(app);
    auto end_with = [&](ErrorInfo e) {
        fail_job(app, job_index, e);
        error = std::move(e);
        return false;
    };
    const std::string target = plugin_dir(ctx.root, engine_version, plugin.id);
    if (target.empty() || (!plugin.version.empty() && !is_safe_path_component(plugin.version))) {
        return end_with(make_error(ErrorCode::INSTALL_FAILED, "refusing plugin \"" + plugin.id + "\" for version \"" +
                                                                  engine_version +
                                                                  "\": the names cannot be used as folder names"));
    }
    if (!ctx.client || !ctx.client->signed_in()) {
        return end_with(make_error(ErrorCode::AUTH_OFFLINE, "Sign in before installing plugins."));
    }
    PluginGrant grant;
    ErrorInfo grant_error;
    if (!ctx.client->grant_plugin(engine_version, platform_id(), plugin.id, grant, grant_error)) {
        return end_with(grant_error);
    }
    if (grant.sha256 != plugin.sha256 || grant.size_bytes != plugin.size_bytes) {
        return end_with(make_error(ErrorCode::HASH_MISMATCH,
                                   "The plugin grant did not match the plugin in the version list. Nothing was "
                                   "downloaded."));
    }

    const std::string downloads = join_path(ctx.root, "downloads");
    const std::string archive = plugin_archive_path(ctx.root, plugin.id, plugin.version);
    auto downloader = std::make_unique<Downloader>(downloads, app.http);
    set_active(app, downloader.get());
    const DownloadRequest request = make_request(grant.url, archive, plugin.sha256, plugin.size_bytes, ctx);
    ErrorInfo run_error;
    const DownloadState state = downloader->run(request, progress_into(app, job_index, *downloader), run_error);
    store_run(app, job_index, state, run_error);

    bool ok = false;
    if (state == DownloadState::Verifying) {
        downloader->transition(DownloadState::Installing);
        {
            std::lock_guard lock(app.state_mutex);
            job_at(app, job_index).state = DownloadState::Installing;
        }
        ErrorInfo install_error;
        if (!ZipExtractor::extract(archive, target, install_error)) {
            downloader->transition(DownloadState::Failed);
            fail_job(app, job_index, install_error);
            error = install_error;
        } else {
            PluginList list;
            ErrorInfo ignored;
            load_plugin_list(ctx.root, engine_version, list, ignored);
            bool matched = false;
            for (PluginEntry& p : list) {
                if (p.id != plugin.id) continue;
                p.version = plugin.version;
                p.enabled = true;
                p.path = "plugins/" + plugin.id;
                matched = true;
            }
            if (!matched) list.push_back({plugin.id, plugin.version, true, "plugins/" + plugin.id});
            if (save_plugin_list(ctx.root, engine_version, list, install_error)) {
                downloader->transition(DownloadState::Complete);
                std::lock_guard lock(app.state_mutex);
                job_at(app, job_index).state = DownloadState::Complete;
                ok = true;
            } else {
                downloader->transition(DownloadState::Failed);
                fail_job(app, job_index, install_error);
                error = install_error;
            }
        }
    } else {
        error = run_error;
    }
    set_active(app, nullptr);
    return ok;
}

std::string engine_archive_path(const std::string& root, const std::string& version) {
    return join_path(join_path(root, "downloads"), "vantle-" + version + ".zip");
}

std::string plugin_archive_path(const std::string& root, const std::string& plugin_id,
                                const std::string& plugin_version) {
    return join_path(join_path(root, "downloads"), "plugin-" + plugin_id + "-" + plugin_version + ".zip");
}

}  // namespace vantle
