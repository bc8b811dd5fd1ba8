#include "cli/command_support.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "app/formatting.h"
#include "app/session_store.h"
#include "cli/command_table.h"
#include "cli/output.h"
#include "cli/progress.h"
#include "cli/terminal.h"
#include "core/paths.h"
#include "core/system.h"

namespace vantle::cli {

namespace {

JsonValue job_json(const DownloadJob& j) {
    JsonValue o = JsonValue::object();
    o.set("id", JsonValue::from_string(j.id));
    o.set("title", JsonValue::from_string(j.title));
    o.set("state", JsonValue::from_string(state_name(j.state)));
    o.set("downloaded_bytes", JsonValue::from_int(j.progress.downloaded_bytes));
    o.set("total_bytes", JsonValue::from_int(j.progress.total_bytes));
    if (!j.progress.reused_from.empty()) {
        o.set("reused_from", JsonValue::from_string(j.progress.reused_from));
        o.set("reused_bytes", JsonValue::from_int(j.progress.reused_bytes));
        o.set("refetched_bytes", JsonValue::from_int(j.progress.refetched_bytes));
    }
    if (!j.error.ok()) {
        o.set("error_code", JsonValue::from_string(error_code_name(j.error.code)));
        o.set("error", JsonValue::from_string(j.error.message));
    }
    return o;
}

}  // namespace

// A folder as vantle prints it: absolute, normal, without a trailing slash.
std::string absolute_folder(std::string folder) {
    if (folder.empty()) return folder;
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(fs_path(folder), ec);
    if (!ec) folder = path_text(absolute.lexically_normal());
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

// Asks `question` on the terminal unless --yes/-y was given. Off a terminal
// nothing can be asked, so only --yes proceeds.
Answer confirm(const Arguments& args, const std::string& question) {
    if (args.has("--yes")) return Answer::Yes;
    if (!stdin_is_terminal() || !stderr_is_terminal()) return Answer::NeedsYes;
    std::fprintf(stderr, "%s [y/N] ", question.c_str());
    std::fflush(stderr);
    std::string reply;
    if (!std::getline(std::cin, reply)) return Answer::No;
    return reply == "y" || reply == "Y" || reply == "yes" || reply == "YES" || reply == "Yes" ? Answer::Yes : Answer::No;
}

// What a command does when the answer is not yes: nothing, said plainly.
int declined(Answer answer, Output& out, const std::string& command) {
    if (answer == Answer::NeedsYes)
        return usage_failure(command + " asks before it acts; pass --yes to run it without a terminal");
    out.line("Nothing was changed.");
    return out.success();
}

// The manifest from the backend, or the cached copy (saying so) when offline.
// The loaded manifest is shared with the core, not copied.
bool load_manifest(AppCore& app, Output& out, std::shared_ptr<const Manifest>& manifest, ErrorInfo& error) {
    const JobResult r = run_job(app, jobs::RefreshManifest{});
    if (!r.ok) {
        error = r.error;
        return false;
    }
    const jobs::RefreshManifest& refreshed = *r.as<jobs::RefreshManifest>();
    const bool cached = refreshed.from_cache;
    // Offline is said as such; anything else that kept the backend from
    // answering (a proxy, an address that is no backend) is named.
    if (cached && (refreshed.why_cached.ok() || refreshed.why_cached.code == ErrorCode::NET_OFFLINE))
        out.note("Offline: showing the cached manifest.");
    else if (cached)
        out.note("Showing the cached manifest: " + refreshed.why_cached.message + " (" +
                 error_code_name(refreshed.why_cached.code) + ")");
    out.doc().set("source", JsonValue::from_string(cached ? "offline-cache" : "backend"));
    manifest = app.manifest_snapshot().shared;
    if (manifest) {
        for (const std::string& why : manifest->skipped) out.note("Left out of the manifest: " + why + ".");
    }
    return true;
}

ErrorOr<ManifestVersion> manifest_entry(AppCore& app, Output& out, const std::string& version) {
    std::shared_ptr<const Manifest> loaded;
    ErrorInfo error;
    if (!load_manifest(app, out, loaded, error)) return error;
    std::optional<ManifestVersion> entry = find_version(*loaded, version, platform_id());
    if (!entry)
        return failure(ErrorCode::VERSION_NOT_FOUND,
                       "Version " + version + " is not in the manifest for " + platform_id() + ".");
    return std::move(*entry);
}

std::vector<JobResult> run_on_worker(AppCore& app, WorkerJob job, const Watch& watch) {
    // Short enough for progress to move and Ctrl-C to be seen at once; a
    // result ends the wait as soon as it is stored.
    constexpr std::chrono::milliseconds kTick{100};
    app.start_worker();
    app.post_job(std::move(job));
    std::vector<JobResult> results;
    while (results.empty()) {
        results = app.wait_for_results(kTick);
        if (!results.empty()) break;
        if (interrupted() && watch.on_interrupt && watch.on_interrupt()) {
            app.stop_now();  // waits for the worker
            results = app.take_results();
            break;
        }
        if (watch.tick) watch.tick();
    }
    app.shutdown();
    return results;
}

JobResult run_install(AppCore& app, Output& out, WorkerJob job) {
    // The first Ctrl-C pauses; a second one stops at once (what is on disk still resumes).
    watch_interrupts();

    ProgressPrinter printer(!out.json() && stderr_is_terminal(), out.json() || out.quiet());
    bool pause_sent = false;
    std::vector<JobResult> results = run_on_worker(app, std::move(job),
                                                   {[&] { printer.update(app.jobs_snapshot()); },
                                                    [&] {
                                                        if (!pause_sent) pause_sent = app.pause_active();
                                                        return false;
                                                    }});
    printer.update(app.jobs_snapshot());
    printer.finish();
    unwatch_interrupts();

    JsonValue& jobs = out.doc().set("jobs", JsonValue::array());
    for (const auto& j : app.jobs_snapshot()) jobs.push(job_json(j));
    return results.front();
}

// After Ctrl-C paused a download: where it stopped, how to go on, and the
// exit code a shell expects of an interrupted command. 0 when not paused so.
int stopped_by_user(AppCore& app, Output& out, const std::string& resume_command) {
    const auto jobs = app.jobs_snapshot();
    if (!interrupted() || jobs.empty() || jobs.front().state != DownloadState::Paused) return 0;
    const DownloadProgress& p = jobs.front().progress;
    std::string where = "Paused";
    if (p.total_bytes > 0) {
        where += " at " + std::to_string(p.downloaded_bytes * 100 / p.total_bytes) + "% (" +
                 format_size(p.downloaded_bytes) + " of " + format_size(p.total_bytes) + ")";
    }
    (void)out.failure(make_error(ErrorCode::INTERRUPTED,
                                 where + ". Run '" + resume_command + "' again to resume."));
    return 130;
}

int download_failed(AppCore& app, Output& out, const ErrorInfo& error, const std::string& archive,
                    const std::string& resume_command) {
    const auto jobs = app.jobs_snapshot();
    const DataLayout::Partial files = app.layout().partial(archive);
    const bool kept = !jobs.empty() && jobs.front().progress.downloaded_bytes > 0 &&
                      (file_size(files.resume) >= 0 || file_size(files.rebuild()) >= 0);
    if (!kept) return out.failure(error);
    const DownloadProgress& p = jobs.front().progress;
    out.doc().set("kept_bytes", JsonValue::from_int(p.downloaded_bytes));
    const int code = out.failure(error);
    std::string what = "What was downloaded";
    if (p.total_bytes > 0) what += " (" + format_size(p.downloaded_bytes) + " of " + format_size(p.total_bytes) + ")";
    out.note(what + " is kept; '" + resume_command + "' resumes it once the host answers again.");
    return code;
}

// Reads one line from standard input without echoing it on a terminal.
std::string read_secret_line(const char* prompt) {
    std::string line = read_line_without_echo(prompt);
    return trim_blanks(line);
}

// Where the session went, for the sign-in message.
std::string kept_where(const AppCore& app) {
    return app.session_origin() == SessionOrigin::File ? " The session is kept in " + session_file_path() +
                                                             ", readable only by you but not encrypted."
                                                       : std::string();
}

int usage_of(const char* command) {
    const CommandSpec* found = find_command(command);
    return usage_failure(found ? command_usage(*found) : std::string("usage: vantle ") + command);
}

}  // namespace vantle::cli
