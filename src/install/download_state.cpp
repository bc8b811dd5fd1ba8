/*
 * Holds the rules of a download's life: a name for each state, and the table of moves that
 * Downloader::transition consults before it changes the state.
 */
#include "install/download_state.h"

namespace vantle {

const char* state_name(DownloadState state) {
    switch (state) {
        case DownloadState::Queued: return "queued";
        case DownloadState::Downloading: return "downloading";
        case DownloadState::Verifying: return "verifying";
        case DownloadState::Installing: return "installing";
        case DownloadState::Complete: return "complete";
        case DownloadState::Paused: return "paused";
        case DownloadState::Failed: return "failed";
        case DownloadState::Retrying: return "retrying";
        case DownloadState::Cancelled: return "cancelled";
    }
    return "unknown";
}

// Staying put is not a move: Downloading to Downloading is refused like any unlisted pair. Pausing
// is possible from Downloading alone, so code that is in Retrying must pass through Downloading
// first.
bool transition_allowed(DownloadState from, DownloadState to) {
    using S = DownloadState;
    switch (from) {
        case S::Queued: return to == S::Downloading || to == S::Failed || to == S::Cancelled;
        case S::Downloading:
            return to == S::Verifying || to == S::Paused || to == S::Failed || to == S::Retrying || to == S::Cancelled;
        case S::Verifying: return to == S::Installing || to == S::Failed || to == S::Cancelled;
        case S::Installing: return to == S::Complete || to == S::Failed || to == S::Cancelled;
        // Nothing leads out of Complete, while Failed and Cancelled can go back to Queued.
        case S::Complete: return false;
        case S::Paused: return to == S::Downloading || to == S::Failed || to == S::Cancelled;
        case S::Failed: return to == S::Queued;
        case S::Retrying: return to == S::Downloading || to == S::Failed || to == S::Cancelled;
        case S::Cancelled: return to == S::Queued;
    }
    // Reached for a value outside the enum, which may go nowhere.
    return false;
}

}  // namespace vantle
