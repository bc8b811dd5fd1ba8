#include "app/app_core.h"
#include "app/install_flows.h"

namespace vantle {
namespace {

void fail(JobResult& r, ErrorCode code, const std::string& message) {
    r.ok = false;
    r.error.set(code, message);
}

}  // namespace

JobResult run_job(AppCore& app, const WorkerJob& job) {
    JobResult r;
    r.job = job;
    // Held for the whole job, so a client replaced meanwhile stays alive until we finish.
    const std::shared_ptr<BackendClient> client = app.backend_client();
    const bool signed_in = client && client->signed_in();

    switch (job.kind) {
        case JobKind::RequestCode: {
            if (!client) {
                std::string text;
                {
                    std::lock_guard lock(app.state_mutex);
                    text = app.startup_warning.empty() ? kSecureStorageUnavailable : app.startup_warning;
                }
                fail(r, ErrorCode::AUTH_OFFLINE, text);
                break;
            }
            std::int64_t retry_after = 0;
            r.ok = client->request_code(job.email, retry_after, r.error);
            r.count = static_cast<std::int32_t>(retry_after);
            break;
        }
        case JobKind::VerifyCode:
            if (!client) {
                fail(r, ErrorCode::AUTH_OFFLINE, kSecureStorageUnavailable);
                break;
            }
            r.ok = client->verify_code(job.email, job.code, kDeviceName, r.error);
            break;
        case JobKind::Logout:
            r.ok = client ? client->logout(r.error) : true;
            break;
        case JobKind::LogoutAll: {
            if (!client) {
                fail(r, ErrorCode::AUTH_OFFLINE, "Not signed in.");
                break;
            }
            std::int64_t revoked = 0;
            r.ok = client->logout_all(revoked, r.error);
            r.count = static_cast<std::int32_t>(revoked);
            break;
        }
        case JobKind::RefreshManifest: {
            if (!client) {
                fail(r, ErrorCode::BACKEND_UNAVAILABLE, "Auth client is unavailable.");
                break;
            }
            Manifest m;
            ErrorInfo fetch_error;
            if (client->fetch_manifest(m, fetch_error)) {
                std::lock_guard lock(app.state_mutex);
                app.manifest = std::move(m);
                app.manifest_loaded = true;
                r.ok = true;
            } else if (client->load_cached_manifest(m, r.error)) {
                std::lock_guard lock(app.state_mutex);
                app.manifest = std::move(m);
                app.manifest_loaded = true;
                r.ok = true;
                r.detail = "offline-cache";
            }
            break;
        }
        case JobKind::LoadDevices: {
            if (!signed_in) {
                fail(r, ErrorCode::AUTH_OFFLINE, "Sign in to see devices.");
                break;
            }
            std::vector<DeviceInfo> devices;
            r.ok = client->list_devices(devices, r.error);
            if (r.ok) {
                std::lock_guard lock(app.state_mutex);
                app.devices = std::move(devices);
                app.devices_loaded = true;
            }
            break;
        }
        case JobKind::RevokeDevice:
            if (!client) {
                fail(r, ErrorCode::AUTH_OFFLINE, "Not signed in.");
                break;
            }
            r.ok = client->revoke_device(job.device_id, r.error);
            if (r.ok) {
                WorkerJob reload;
                reload.kind = JobKind::LoadDevices;
                app.post_job(reload);
            }
            break;
        case JobKind::SendReport: {
            if (!signed_in) {
                fail(r, ErrorCode::AUTH_OFFLINE,
                     "Sign in to report an issue \xE2\x80\x94 reports are tied to your account.");
                break;
            }
            std::string report_id;
            r.ok = client->report_error(job.report_engine, "", job.report_message, "", report_id, r.error);
            r.detail = report_id;
            break;
        }
        case JobKind::InstallEngine: return install_engine(app, job);
        case JobKind::InstallPlugin: return install_plugin_job(app, job);
    }
    return r;
}

}  // namespace vantle
