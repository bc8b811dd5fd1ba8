/*
 * Runs one worker job and turns its outcome into a JobResult. run_job takes hold of the current
 * client, and std::visit picks the JobBody overload for the payload, which calls the client or one
 * of the install and move flows. Each overload reports failure through its return value and the
 * shared error, and outputs are written into the payload itself. Fetched version and device lists
 * go to AppCore rather than into the result.
 */
#include "app/app_core.h"
#include "app/engine_moves.h"
#include "app/install_flows.h"

namespace vantle {
namespace {

// Each body gets the session held for the whole job, so a client replaced
// meanwhile (a new backend URL) stays alive until the job ends.
struct JobBody {
    AppCore& app;
    const std::shared_ptr<BackendClient>& client;
    ErrorInfo& error;

    // A client can exist without a session, so jobs that must have an account test this rather
    // than the pointer alone.
    bool signed_in() const { return client && client->signed_in(); }
    bool fail(ErrorCode code, std::string message) const {
        error.set(code, std::move(message));
        return false;
    }

    bool operator()(jobs::RequestCode& job) const {
        if (!client) {
            const std::string& why = app.startup_warning();
            return fail(ErrorCode::AUTH_OFFLINE, why.empty() ? kSecureStorageUnavailable : why);
        }
        return client->request_code(job.email, job.retry_after_seconds, error);
    }
    bool operator()(jobs::VerifyCode& job) const {
        if (!client) return fail(ErrorCode::AUTH_OFFLINE, kSecureStorageUnavailable);
        return client->verify_code(job.email, job.code, device_name(), error);
    }
    // Without a client there is no session to end, so signing out counts as done.
    bool operator()(jobs::Logout&) const { return client ? client->logout(error) : true; }
    bool operator()(jobs::LogoutAll& job) const {
        if (!client) return fail(ErrorCode::NOT_SIGNED_IN, "Not signed in.");
        return client->logout_all(job.revoked_devices, error);
    }
    bool operator()(jobs::RefreshManifest& job) const {
        // The version list needs no sign-in: without a token store it is
        // fetched by a client that has no session.
        std::optional<BackendClient> anonymous;
        if (!client) anonymous.emplace(app.config_snapshot(), app.http(), nullptr);
        // The reference may point into anonymous, which is declared outside the if so that it
        // lives to the end of the job.
        BackendClient& backend = client ? *client : *anonymous;
        const std::string cache = app.layout().manifest_cache();
        Manifest manifest;
        ErrorInfo fetch_error;
        if (backend.fetch_manifest(cache, manifest, fetch_error)) {
            app.set_manifest(std::move(manifest));
            return true;
        }
        // Something answered that is no backend: the address is wrong, and an
        // old list would hide that.
        if (fetch_error.code == ErrorCode::NOT_A_BACKEND) {
            error = fetch_error;
            return false;
        }
        // Reached on failures such as no connection or a server error, where the last saved list
        // is still worth showing.
        if (!backend.load_cached_manifest(cache, manifest, error)) {
            // Say what went wrong with the backend, then that there is no copy.
            if (error.code == ErrorCode::BACKEND_UNAVAILABLE && !fetch_error.ok())
                error = make_error(fetch_error.code, fetch_error.message + " " + error.message);
            return false;
        }
        app.set_manifest(std::move(manifest));
        // A cached list counts as success; these two outputs let the front end tell that it may be
        // old, and why.
        job.from_cache = true;
        job.why_cached = fetch_error;
        return true;
    }
    bool operator()(jobs::LoadDevices&) const {
        if (!signed_in()) return fail(ErrorCode::NOT_SIGNED_IN, "Sign in to see devices.");
        std::vector<DeviceInfo> devices;
        if (!client->list_devices(devices, error)) return false;
        app.set_devices(std::move(devices));
        return true;
    }
    bool operator()(jobs::RevokeDevice& job) const {
        if (!client) return fail(ErrorCode::NOT_SIGNED_IN, "Not signed in.");
        if (!client->revoke_device(job.device_id, error)) return false;
        // Posted as a job of its own, so the revocation is reported as done even if reloading the
        // list fails.
        app.post_job(jobs::LoadDevices{});
        return true;
    }
    bool operator()(jobs::SendReport& job) const {
        if (!signed_in())
            return fail(ErrorCode::NOT_SIGNED_IN,
                        "Sign in to report an issue \xE2\x80\x94 reports are tied to your account.");
        return client->report_error(job.engine_version, "", job.message, "", job.report_id, error);
    }
    bool operator()(jobs::InstallEngine& job) const { return install_engine(app, job, error); }
    bool operator()(jobs::InstallPlugin& job) const { return install_plugin_job(app, job, error); }
    bool operator()(jobs::MoveEngines& job) const { return move_engines(app, job, error); }
    bool operator()(jobs::EstimateReuse& job) const { return estimate_reuse(app, job, error); }
};

}  // namespace

JobResult run_job(AppCore& app, WorkerJob job) {
    JobResult result;
    const std::shared_ptr<BackendClient> client = app.backend_client();
    // The payload is visited in place: the body's outputs land in job, which may be moved into the
    // result only afterwards.
    result.ok = std::visit(JobBody{app, client, result.error}, job);
    using Stop = ErrorInfo::Stop;
    // Success is tested first; a stop recorded in the error matters only when the body returned
    // false.
    result.end = result.ok                                   ? JobEnd::Complete
                 : result.error.stop == Stop::Paused    ? JobEnd::Paused
                 : result.error.stop == Stop::Cancelled ? JobEnd::Cancelled
                                                         : JobEnd::Failed;
    result.job = std::move(job);
    return result;
}

}  // namespace vantle
