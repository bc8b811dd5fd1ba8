#pragma once
#include <cstdint>
#include <string>

#include "core/error.h"

namespace vantle {

enum class DownloadState : std::int32_t {
    Queued = 0,
    Downloading = 1,
    Verifying = 2,
    Installing = 3,
    Complete = 4,
    Paused = 5,
    Failed = 6,
    Retrying = 7,
    Cancelled = 8,
};

// "queued" … "cancelled"; "unknown" for any other value.
const char* state_name(DownloadState state);

// Whether the state machine allows moving from `from` to `to`.
bool transition_allowed(DownloadState from, DownloadState to);

struct DownloadProgress {
    std::int64_t downloaded_bytes = 0;
    std::int64_t total_bytes = -1;
    double bytes_per_second = 0.0;
    double eta_seconds = -1.0;
    // The server sends no parts of the file: one connection, and a download
    // stopped midway starts over.
    bool one_stream = false;
    // An archive made from an earlier version's bytes on this machine: that
    // version, what of the archive the plan fetches, and what was taken from
    // here so far (counted in downloaded_bytes too) or fetched again after a
    // wrong guess.
    std::string reused_from;
    std::int64_t fetch_bytes = -1;
    std::int64_t reused_bytes = 0;
    std::int64_t refetched_bytes = 0;
};

enum class DownloadKind : std::int32_t { Engine = 0, Plugin = 1 };

// One entry of the Downloads list: a record of one run of an install flow.
struct DownloadJob {
    std::string id;     // "engine:" + version, or "plugin:" + id + "@" + version
    std::string title;
    DownloadKind kind = DownloadKind::Engine;
    std::string engine_version;
    std::string plugin_id;
    DownloadState state = DownloadState::Queued;
    DownloadProgress progress;
    ErrorInfo error;
    bool antivirus_flag = false;
    bool telemetry = false;  // engines: the telemetry plugin follows (Resume and Retry keep it)
    bool superseded = false;  // resumed or retried as a newer job, whose card stands for it
    bool cleared = false;     // taken off the Downloads page by "Clear finished"

    // Listed on the Downloads page: neither replaced by a newer job nor cleared away.
    bool listed() const { return !superseded && !cleared; }
    // Done with, one way or another: what "Clear finished" takes away.
    bool finished() const {
        return state == DownloadState::Complete || state == DownloadState::Cancelled || state == DownloadState::Failed;
    }
};

}  // namespace vantle
