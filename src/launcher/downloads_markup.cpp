#include "launcher/display.h"
#include "app/formatting.h"
#include "launcher/page_markup.h"

namespace vantle {

const char* download_state_label(DownloadState state) {
    switch (state) {
        case DownloadState::Queued: return "Queued";
        case DownloadState::Downloading: return "Downloading";
        case DownloadState::Verifying: return "Verifying";
        case DownloadState::Installing: return "Installing";
        case DownloadState::Complete: return "Complete";
        case DownloadState::Paused: return "Paused";
        case DownloadState::Failed: return "Failed";
        case DownloadState::Retrying: return "Retrying";
        case DownloadState::Cancelled: return "Cancelled";
    }
    return "Unknown";
}

std::string DownloadsMarkup::page_text(bool any_jobs) const {
    return overall + "\n" + cards + "\n" + (any_jobs ? "items" : "empty");
}

DownloadsMarkup downloads_markup(const std::vector<DownloadJob>& jobs) {
    DownloadsMarkup out;
    std::int64_t done = 0, total = 0;
    // What is still to come, and what came: a cancelled or failed job is no part of it.
    bool any_finished = false, any_running = false;
    for (const DownloadJob& job : jobs) {
        any_finished = any_finished || (job.listed() && job.finished());
        any_running = any_running || (job.listed() && !job.finished() && job.state != DownloadState::Paused);
        if (job.listed() && job.progress.total_bytes > 0 && job.state != DownloadState::Cancelled &&
            job.state != DownloadState::Failed) {
            done += job.progress.downloaded_bytes;
            total += job.progress.total_bytes;
        }
    }
    const std::int64_t overall = total < 1 ? 0 : (done * 100) / total;
    if (!jobs.empty())
        out.overall = "<div class=\"card\"><div class=\"rowtitle\">Overall: " + std::to_string(overall) +
                      "%</div><div class=\"progress\"><div class=\"bar\" style=\"width: " + std::to_string(overall) +
                      "%;\"></div></div>" +
                      // Quitting asks nothing, so what it does is said here, while it matters.
                      (any_running ? "<div class=\"dlmeta\">Quitting the launcher pauses downloads; what has "
                                     "arrived is kept, and they resume from their cards at the next start.</div>"
                                   : "") +
                      (any_finished ? "<button class=\"small ghost\" id=\"dl-clear-finished\">Clear finished</button>"
                                    : "") +
                      "</div>";

    // Newest first; a card's buttons keep the job's place in the list.
    for (std::size_t n = jobs.size(); n-- > 0;) {
        const DownloadJob& job = jobs[n];
        if (!job.listed()) continue;
        const std::string index = std::to_string(n);
        const DownloadProgress& p = job.progress;
        std::int32_t percent = 0;
        if (job.state == DownloadState::Complete)
            percent = 100;
        else if (p.total_bytes > 0)
            percent = static_cast<std::int32_t>((p.downloaded_bytes * 100) / p.total_bytes);
        const std::string pct = std::to_string(percent);

        std::string meta;
        switch (job.state) {
            case DownloadState::Downloading:
            case DownloadState::Retrying: {
                meta = pct + "% \xC2\xB7 " + format_speed_and_eta(p.bytes_per_second, p.eta_seconds);
                if (p.one_stream) meta += std::string("<br/>") + kOneStreamNotice;
                if (const std::string reuse = reuse_summary(p); !reuse.empty()) meta += "<br/>" + html_escape(reuse) + ".";
                break;
            }
            case DownloadState::Complete:
                meta = "Complete \xC2\xB7 " + format_size(p.downloaded_bytes);
                if (p.reused_bytes > 0)
                    meta += " (" + format_size(p.reused_bytes) + " of it from " + html_escape(p.reused_from) +
                            " on this machine)";
                break;
            case DownloadState::Failed:
                meta = "Failed: " + html_escape(job.error.message) + " <span class=\"errcode\">" +
                       error_code_name(job.error.code) + "</span>";
                if (job.antivirus_flag || job.error.code == ErrorCode::AV_QUARANTINED ||
                    job.error.code == ErrorCode::HASH_MISMATCH)
                    meta += "<br/>If your antivirus removed the file, do not disable it \xE2\x80\x94 just try the "
                            "download again, or report it from Settings.";
                break;
            default:
                // The state stands above the bar already: here only how far it got.
                if (p.total_bytes > 0 && job.state != DownloadState::Cancelled)
                    meta = pct + "% \xC2\xB7 " + format_size(p.downloaded_bytes) + " of " + format_size(p.total_bytes);
                // A cancel that could not take the download from another process says why.
                if (job.state == DownloadState::Paused && job.error.code == ErrorCode::DATA_ROOT_BUSY)
                    meta += (meta.empty() ? "" : "<br/>") + html_escape(job.error.message);
        }
        if (const std::string refetched = refetch_notice(p); !refetched.empty())
            meta += (meta.empty() ? "" : "<br/>") + html_escape(refetched);
        // How it ended, in the palette's colours: done, failed, or set aside.
        const char* ending = job.state == DownloadState::Complete    ? " done"
                             : job.state == DownloadState::Failed    ? " failed"
                             : job.state == DownloadState::Cancelled ? " ended"
                                                                     : "";
        out.cards += "<div class=\"card\"><div class=\"rowtitle\">" + html_escape(job.title) +
                     "</div><div class=\"dlstate" + ending + "\">" + download_state_label(job.state) +
                     "</div><div class=\"progress" + ending + "\"><div class=\"bar\" style=\"width: " + pct +
                     "%;\"></div></div><div class=\"dlmeta\">" + meta + "</div>";
        switch (job.state) {
            case DownloadState::Downloading:
                out.cards += "<button class=\"small ghost\" id=\"dl-pause-" + index +
                             "\">Pause</button><button class=\"small ghost\" id=\"dl-cancel-" + index +
                             "\">Cancel</button>";
                break;
            case DownloadState::Paused:
                out.cards += "<button class=\"small\" id=\"dl-resume-" + index +
                             "\">Resume</button><button class=\"small ghost\" id=\"dl-cancel-" + index +
                             "\">Cancel</button>";
                break;
            case DownloadState::Failed:
                out.cards += "<button class=\"small\" id=\"dl-retry-" + index + "\">Retry download</button>";
                break;
            default: break;
        }
        out.cards += "</div>";
    }
    return out;
}

std::string devices_markup(bool signed_in, bool loaded, const std::vector<DeviceInfo>& devices) {
    if (!signed_in) return "<p class=\"muted\">Sign in to see your devices and sessions.</p>";
    if (!loaded) return "<p class=\"muted\">Loading devices\xE2\x80\xA6</p>";
    if (devices.empty()) return "<p class=\"muted\">No devices recorded.</p>";
    std::string out;
    for (std::size_t n = 0; n < devices.size(); ++n) {
        const DeviceInfo& d = devices[n];
        out += "<div class=\"row\"><span class=\"rowtitle\">" + html_escape(d.name) +
               "</span> <span class=\"rowmeta\">" + html_escape(d.platform) + " \xC2\xB7 last seen " +
               html_escape(format_local_time(d.last_seen)) + (d.current ? " \xC2\xB7 <strong>this device</strong>" : "") + "</span> ";
        if (!d.current)
            out += "<button class=\"small ghost\" id=\"set-device-revoke-" + std::to_string(n) + "\">Revoke</button>";
        out += "</div>";
    }
    return out;
}

}  // namespace vantle
