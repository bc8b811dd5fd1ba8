#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app_core.h"
#include "core/error_or.h"
#include "cli/arguments.h"

namespace vantle::cli {

class Output;

// A folder as vantle prints it: absolute, normal, without a trailing slash.
std::string absolute_folder(std::string folder);

// The usage error of a command that was given words it does not take: its usage lines, exit 2.
int usage_of(const char* command);

enum class Answer { Yes, No, NeedsYes };
// Asks `question` on the terminal unless --yes/-y was given. Off a terminal
// nothing can be asked, so only --yes proceeds.
Answer confirm(const Arguments& args, const std::string& question);
// What a command does when the answer is not yes: nothing, said plainly.
int declined(Answer answer, Output& out, const std::string& command);

// The manifest from the backend, or the cached copy (saying so) when offline.
// The loaded manifest is shared with the core, not copied.
[[nodiscard]] bool load_manifest(AppCore& app, Output& out, std::shared_ptr<const Manifest>& manifest,
                                 ErrorInfo& error);

// The manifest's entry for `version` on this platform (the manifest loaded as
// load_manifest does); an error when the manifest cannot be had or lists none.
ErrorOr<ManifestVersion> manifest_entry(AppCore& app, Output& out, const std::string& version);

// Runs `job` on the core's worker and waits for its result, woken as soon as
// it is stored. In between, every tick, `tick` runs (progress) and, once
// Ctrl-C was pressed, `on_interrupt`, which returns true to stop the worker
// and stop waiting. The worker is shut down before this returns; the
// results are empty only when stopped before the job ended.
struct Watch {
    std::function<void()> tick;
    std::function<bool()> on_interrupt;
};
std::vector<JobResult> run_on_worker(AppCore& app, WorkerJob job, const Watch& watch);

// Runs an install job on the worker, showing progress; Ctrl-C pauses it.
JobResult run_install(AppCore& app, Output& out, WorkerJob job);
// After Ctrl-C paused a download: where it stopped, how to go on, and the
// exit code a shell expects of an interrupted command. 0 when not paused so.
int stopped_by_user(AppCore& app, Output& out, const std::string& resume_command);
// A download that failed part-way (the host went away): the failure, and
// that what came is kept for `resume_command`.
int download_failed(AppCore& app, Output& out, const ErrorInfo& error, const std::string& archive,
                    const std::string& resume_command);

// Reads one line from standard input without echoing it on a terminal.
std::string read_secret_line(const char* prompt);
// Where the session went, for the sign-in message.
std::string kept_where(const AppCore& app);

}  // namespace vantle::cli
