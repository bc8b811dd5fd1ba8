/*
 * Draws the Downloads page from a snapshot of the core's jobs and acts on its buttons. A click
 * arrives as an element id whose trailing number is the job's position in that list; the handler
 * checks it against a fresh snapshot, then changes the job through the core or queues a new one.
 * PollWorker also calls render_downloads on a timer while the page is showing, so drawing is
 * skipped when nothing has changed.
 */
#include "launcher/display.h"
#include "launcher/launcher_app.h"
#include "core/sizes.h"
#include "core/system.h"

#include <algorithm>

namespace vantle {

void LauncherApp::render_downloads() {
    ui::ElementDocument* doc = document(PageId::Downloads);
    if (!doc) return;
    const std::vector<DownloadJob> jobs = core_.jobs_snapshot();
    // Done before the comparison below, because the notice may have to go even when the cards'
    // markup is unchanged.
    drop_stale_downloads_notice(jobs);
    const DownloadsMarkup markup = downloads_markup(jobs);
    std::string text = markup.page_text(!jobs.empty());
    // Unchanged markup leaves the elements alone, so the timed refresh doesn't replace the buttons
    // under the pointer several times a second.
    if (text == downloads_markup_) return;
    downloads_markup_ = std::move(text);
    if (ui::Element* e = doc->GetElementById("dl-overall")) e->SetInnerRML(markup.overall);
    if (ui::Element* e = doc->GetElementById("dl-list")) e->SetInnerRML(markup.cards);
    set_display(doc->GetElementById("dl-empty"), jobs.empty());
}

// "Download paused" holds while a download is paused; "Download cancelled"
// until another one runs.
void LauncherApp::drop_stale_downloads_notice(const std::vector<DownloadJob>& jobs) {
    if (downloads_notice_ != JobEnd::Paused && downloads_notice_ != JobEnd::Cancelled) return;
    const auto any = [&](auto&& test) { return std::any_of(jobs.begin(), jobs.end(), test); };
    const bool paused =
        any([](const DownloadJob& job) { return job.state == DownloadState::Paused && job.listed(); });
    const bool running = any([](const DownloadJob& job) {
        return job.state == DownloadState::Queued || job.state == DownloadState::Downloading ||
               job.state == DownloadState::Verifying || job.state == DownloadState::Installing ||
               job.state == DownloadState::Retrying;
    });
    // The state that keeps the notice depends on its kind: a paused job keeps "paused", while
    // "cancelled" stays until some job is running.
    if (downloads_notice_ == JobEnd::Paused ? paused : !running) return;
    hide_message(document(PageId::Downloads), "dl-status");
    downloads_notice_ = JobEnd::Complete;
}

void LauncherApp::handle_downloads(const std::string& id) {
    // The number in the id isn't used: pausing acts on the active transfer.
    if (id.rfind("dl-pause-", 0) == 0) {
        core_.pause_active();
        return;
    }
    if (id == "dl-clear-finished") {
        const std::vector<DownloadJob> jobs = core_.jobs_snapshot();
        // Positions in the snapshot serve as the core's job indices. Jobs are marked as cleared
        // rather than erased, so later indices stay valid during the loop.
        for (std::size_t n = 0; n < jobs.size(); ++n)
            if (jobs[n].finished()) core_.update_download(n, [](DownloadJob& job) { job.cleared = true; });
        return render_downloads();
    }
    if (id.rfind("dl-cancel-", 0) == 0) {
        // The running transfer when there is one; otherwise the paused job of
        // this card, whose partial files are removed.
        const int n = parse_id_index(id, "dl-cancel-");
        // Holds n by value because it may run from the dialog's answer, after this function has
        // returned. cancel_active is tried first, and the paused job is touched only if that
        // reports nothing cancelled.
        auto cancel = [this, n] {
            if (!core_.cancel_active() && n >= 0 && core_.cancel_paused_job(static_cast<std::size_t>(n)))
                render_downloads();
        };
        const std::vector<DownloadJob> jobs = core_.jobs_snapshot();
        if (n < 0 || n >= static_cast<int>(jobs.size())) return;
        const DownloadJob& job = jobs[static_cast<std::size_t>(n)];
        // What already arrived is lost by a cancel: asked first, keeping it the answer Enter gives.
        if (job.progress.downloaded_bytes > 0)
            return ask_first("Cancel the download of " + job.title + "? The " +
                                 format_size(job.progress.downloaded_bytes) +
                                 " downloaded so far are deleted; Pause keeps them for later.",
                             "Cancel download", cancel);
        // Nothing has arrived yet, so there is nothing to lose and no question to ask.
        cancel();
        return;
    }
    const bool resume = id.rfind("dl-resume-", 0) == 0;
    const bool retry = id.rfind("dl-retry-", 0) == 0;
    if (!resume && !retry) return;
    const int n = parse_id_index(id, resume ? "dl-resume-" : "dl-retry-");
    const std::vector<DownloadJob> jobs = core_.jobs_snapshot();
    // An index outside the list is ignored: dl-retry-2 with two jobs does nothing, as the valid
    // positions are 0 and 1.
    if (n < 0 || n >= static_cast<int>(jobs.size())) return;
    const DownloadJob& job = jobs[static_cast<std::size_t>(n)];
    if (resume) core_.clear_pause();
    const auto entry = find_version(core_.manifest_snapshot().manifest(), job.engine_version, platform_id());
    // Checked before the old job is marked superseded, so a version no longer in the manifest
    // keeps its card instead of vanishing with nothing in its place.
    if (!entry) return;
    // The new job's card takes this one's place.
    core_.update_download(static_cast<std::size_t>(n), [](DownloadJob& old) { old.superseded = true; });
    if (job.kind == DownloadKind::Engine) {
        // The new job carries over the telemetry choice made for the old one, so the user isn't
        // asked again.
        PostJob(jobs::InstallEngine{*entry, job.telemetry});
    } else if (const ManifestPlugin* plugin = find_plugin(*entry, job.plugin_id)) {
        // Resuming a paused plugin download queues its install again, as
        // Retry does; the download continues from its saved chunks.
        start_plugin_install(job.engine_version, *plugin);
    }
}

}  // namespace vantle
