#pragma once
#include <string>
#include <vector>

#include "app/app_core.h"

namespace vantle {

// The install flows the worker runs: grant, download, verify, install, each
// step recorded in the job's entry of the Downloads list.
[[nodiscard]] bool install_engine(AppCore& app, const jobs::InstallEngine& job, ErrorInfo& error);
[[nodiscard]] bool install_plugin_job(AppCore& app, const jobs::InstallPlugin& job, ErrorInfo& error);
// What an install of the job's version would download, when an earlier
// version here makes up much of it (job.summary; empty otherwise). Needs a
// grant, so a signed-in session; false only when the backend refused one.
[[nodiscard]] bool estimate_reuse(AppCore& app, jobs::EstimateReuse& job, ErrorInfo& error);

// Engine downloads an earlier run left unfinished (a window closed, a crash):
// their resume records, as paused jobs with what they kept and the choices
// they were started with.
std::vector<DownloadJob> interrupted_engine_downloads(const DataLayout& layout);

inline constexpr const char* kSignInBeforeDownloading =
    "Sign in before downloading \xE2\x80\x94 engine downloads are granted to a named account.";

}  // namespace vantle
