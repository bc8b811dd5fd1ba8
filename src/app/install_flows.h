#pragma once
#include <string>

#include "app/app_core.h"

namespace vantle {

JobResult install_engine(AppCore& app, const WorkerJob& job);
JobResult install_plugin_job(AppCore& app, const WorkerJob& job);
// The plugin flow proper; `job_index` is the plugin's entry in the job list.
bool install_plugin(AppCore& app, const std::string& engine_version, const ManifestPlugin& plugin,
                    std::size_t job_index, ErrorInfo& error);

inline constexpr const char* kSignInBeforeDownloading =
    "Sign in before downloading \xE2\x80\x94 engine downloads are granted to a named account.";

}  // namespace vantle
