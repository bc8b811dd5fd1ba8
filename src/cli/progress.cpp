#include "cli/progress.h"

#include <cstdio>

#include "app/formatting.h"
#include "cli/output.h"
#include "cli/terminal.h"

namespace vantle::cli {

std::string ProgressPrinter::describe(const DownloadJob& job) {
    const DownloadProgress& p = job.progress;
    std::string text = job.title + ": ";
    if (p.total_bytes > 0) {
        const int pct = static_cast<int>(100.0 * static_cast<double>(p.downloaded_bytes) / static_cast<double>(p.total_bytes));
        text += std::to_string(pct) + "%  " + format_size(p.downloaded_bytes) + " / " + format_size(p.total_bytes);
    } else {
        text += format_size(p.downloaded_bytes);
    }
    if (p.reused_bytes > 0) text += " (" + format_size(p.reused_bytes) + " from " + p.reused_from + ")";
    const bool running = job.state == DownloadState::Downloading || job.state == DownloadState::Retrying;
    if (running) text += "  " + format_speed_and_eta(p.bytes_per_second, p.eta_seconds);
    text += "  " + std::string(state_name(job.state));
    return text;
}

namespace {

void put(const std::string& text) { std::fputs(text.c_str(), stderr); }

}  // namespace

void ProgressPrinter::update(const std::vector<DownloadJob>& jobs) {
    if (silent_ || jobs.empty()) return;
    const std::size_t seen = last_state_.size();
    last_state_.resize(jobs.size(), static_cast<DownloadState>(-1));
    last_decile_.resize(jobs.size(), -1);
    told_one_stream_.resize(jobs.size(), false);
    told_reuse_.resize(jobs.size(), false);
    told_refetch_.resize(jobs.size(), false);
    // Said once each, on a line of its own: why a download may be slow or
    // start over after a stop, what an update takes from an earlier version,
    // and when that was wrong.
    auto once = [this](std::vector<bool>& told, std::size_t i, const DownloadJob& job, const std::string& notice) {
        if (notice.empty() || told[i]) return;
        told[i] = true;
        const std::string line = job.title + ": " + notice;
        put(terminal_ ? "\r" + terminal_safe(line) + "\x1b[K\n" : terminal_safe(line) + "\n");
    };
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        once(told_one_stream_, i, jobs[i], jobs[i].progress.one_stream ? kOneStreamNotice : "");
        once(told_reuse_, i, jobs[i], reuse_summary(jobs[i].progress));
        once(told_refetch_, i, jobs[i], refetch_notice(jobs[i].progress));
    }
    if (terminal_) {
        // A job that another has followed gets its last figures on a line of its own;
        // the newest job is redrawn in place.
        for (std::size_t i = seen == 0 ? 0 : seen - 1; i + 1 < jobs.size(); ++i) {
            put("\r" + fit(terminal_safe(describe(jobs[i]))) + "\x1b[K\n");
        }
        // Cut to the terminal's width: a line that wraps cannot be redrawn in place.
        put("\r" + fit(terminal_safe(describe(jobs.back()))) + "\x1b[K");
        line_open_ = true;
        for (std::size_t i = 0; i < jobs.size(); ++i) last_state_[i] = jobs[i].state;
    } else {
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            const DownloadJob& j = jobs[i];
            const int decile = j.progress.total_bytes > 0
                                   ? static_cast<int>(10 * j.progress.downloaded_bytes / j.progress.total_bytes)
                                   : 0;
            if (j.state != last_state_[i] || decile != last_decile_[i]) put(terminal_safe(describe(j)) + "\n");
            last_state_[i] = j.state;
            last_decile_[i] = decile;
        }
    }
    std::fflush(stderr);
}

void ProgressPrinter::finish() {
    if (terminal_ && line_open_) put("\n");
    line_open_ = false;
    std::fflush(stderr);
}

std::string ProgressPrinter::fit(const std::string& line) const {
    const std::size_t columns = stderr_columns();
    return columns > 1 ? fit_to_columns(line, columns - 1) : line;
}

}  // namespace vantle::cli
