#pragma once
#include <string>

#include "app/app_core.h"

namespace vantle {

JobResult install_engine(AppCore& app, const WorkerJob& job);
JobResult install_plugin_job(AppCore& app, const WorkerJob& job);
// The plugin flow proper; `job_index` is the plugin's entry in the job list.
bool install_plugin(AppCore& app, const std::string& engine_version, const ManifestPlugin& plugin,
                    std::size_t job_index, ErrorInfo& error);

// Where the flows download archives to, under the data root.
std::string engine_archive_path(const std::string& root, const std::string& version);
std::string plugin_archive_path(const std::string& root, const std::string& plugin_id, const std::string& plugin_version);

inline constexpr const char* kSignInBeforeDownloading =
    "Sign in before downloading \xE2\x80\x94 engine downloads are granted to a named account.";

}  // namespace vantle
