#pragma once
#include <cstdint>
#include <string>
#include <variant>
#include <utility>
#include <vector>

#include "core/error.h"
#include "state/manifest.h"

namespace vantle {

// What the worker thread can be asked to do: one payload per kind, holding
// what the job needs and, once it has run, what it found out. A new kind is
// this struct, its body in worker_jobs.cpp, and its handling by each front end
// (the compiler points at every place that lacks it).
namespace jobs {

struct RequestCode {
    std::string email;
    std::int64_t retry_after_seconds = 0;  // out: when the backend limits requests
};
struct VerifyCode {
    std::string email;
    std::string code;
};
struct Logout {};
struct LogoutAll {
    std::int64_t revoked_devices = 0;  // out
};
struct RefreshManifest {
    bool from_cache = false;  // out: the backend was unreachable and the cached list was used
    ErrorInfo why_cached;     // out: what kept the backend from answering then
};
struct LoadDevices {};
struct RevokeDevice {
    std::string device_id;
};
struct InstallEngine {
    ManifestVersion version;
    bool telemetry = false;  // also install and enable the telemetry plugin
};
struct InstallPlugin {
    std::string engine_version;
    ManifestPlugin plugin;
};
// Moves every engine installed under `from_root` to `to_root`.
struct MoveEngines {
    static MoveEngines between(std::string from, std::string to) {
        MoveEngines job;
        job.from_root = std::move(from);
        job.to_root = std::move(to);
        return job;
    }
    std::string from_root;
    std::string to_root;
    std::vector<std::string> moved;   // out: the versions that arrived
    std::vector<std::string> stayed;  // out: what stayed where it was, and why
    bool stopped = false;             // out: the launcher closed; it goes on at the next start
    int archives = 0;                 // out: downloaded archives (and unfinished downloads) that came too
    std::int64_t archive_bytes = 0;
    std::vector<std::string> archives_stayed;  // out: left in the old downloads folder, and why
};
// What installing `version` would download when an earlier version here makes
// up much of it: its archive's directory read and planned against that one.
struct EstimateReuse {
    ManifestVersion version;
    std::string summary;  // out: "31.2 GiB, about 1.4 GiB to download (the rest from 1.1.0 on this machine)"; empty: none
};
struct SendReport {
    std::string message;
    std::string engine_version;
    std::string report_id;  // out
};

}  // namespace jobs

using WorkerJob = std::variant<jobs::RequestCode, jobs::VerifyCode, jobs::Logout, jobs::LogoutAll,
                               jobs::RefreshManifest, jobs::LoadDevices, jobs::RevokeDevice, jobs::InstallEngine,
                               jobs::InstallPlugin, jobs::MoveEngines, jobs::EstimateReuse, jobs::SendReport>;

// A job after it ran: the payload with its outputs, and how it ended.
// How a job ended: a pause or a cancel is what the user asked for, not a failure.
enum class JobEnd { Complete, Paused, Cancelled, Failed };

struct JobResult {
    WorkerJob job;
    bool ok = false;
    JobEnd end = JobEnd::Failed;
    ErrorInfo error;  // when not complete: why (a pause still says "Download paused.")

    template <typename T>
    const T* as() const {
        return std::get_if<T>(&job);
    }
};

// Builds a visitor from lambdas, one per payload type.
template <typename... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <typename... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace vantle
