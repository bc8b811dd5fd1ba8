#include "cli/progress.h"

#include <cstdio>

#include "app/formatting.h"
#include "cli/output.h"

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
    const std::string speed =
        p.bytes_per_second > 0 ? format_size(static_cast<std::int64_t>(p.bytes_per_second)) + "/s" : "\xE2\x80\x94";
    text += "  " + speed + "  ETA " + format_eta(p.eta_seconds) + "  " + state_name(job.state);
    return text;
}

void ProgressPrinter::update(const std::vector<DownloadJob>& jobs) {
    if (silent_ || jobs.empty()) return;
    const std::size_t seen = last_state_.size();
    last_state_.resize(jobs.size(), static_cast<DownloadState>(-1));
    last_decile_.resize(jobs.size(), -1);
    if (terminal_) {
        // A job that another has followed gets its last figures on a line of its own;
        // the newest job is redrawn in place.
        for (std::size_t i = seen == 0 ? 0 : seen - 1; i + 1 < jobs.size(); ++i) {
            std::printf("\r%s\x1b[K\n", terminal_safe(describe(jobs[i])).c_str());
        }
        std::printf("\r%s\x1b[K", terminal_safe(describe(jobs.back())).c_str());
        line_open_ = true;
        for (std::size_t i = 0; i < jobs.size(); ++i) last_state_[i] = jobs[i].state;
    } else {
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            const DownloadJob& j = jobs[i];
            const int decile = j.progress.total_bytes > 0
                                   ? static_cast<int>(10 * j.progress.downloaded_bytes / j.progress.total_bytes)
                                   : 0;
            if (j.state != last_state_[i] || decile != last_decile_[i]) std::printf("%s\n", terminal_safe(describe(j)).c_str());
            last_state_[i] = j.state;
            last_decile_[i] = decile;
        }
    }
    std::fflush(stdout);
}

void ProgressPrinter::finish() {
    if (terminal_ && line_open_) std::printf("\n");
    line_open_ = false;
    std::fflush(stdout);
}

}  // namespace vantle::cli
