#pragma once
#include <string>
#include <vector>

#include "install/download_state.h"

namespace vantle::cli {

// Shows the download jobs of one command on standard error: a line redrawn in
// place on a terminal, plain lines (state changes and every 10 %) otherwise.
class ProgressPrinter {
public:
    ProgressPrinter(bool terminal, bool silent) : terminal_(terminal), silent_(silent) {}
    void update(const std::vector<DownloadJob>& jobs);
    void finish();

    static std::string describe(const DownloadJob& job);

private:
    std::string fit(const std::string& line) const;
    bool terminal_;
    bool silent_;
    std::vector<DownloadState> last_state_;
    std::vector<int> last_decile_;
    std::vector<bool> told_one_stream_;
    std::vector<bool> told_reuse_;
    std::vector<bool> told_refetch_;
    bool line_open_ = false;
};

}  // namespace vantle::cli
