/*
 * Takes one archive from its address to a verified file on disk. A run probes the server for size
 * and range support, checks the disk, then loops over attempts, each of which rebuilds from local
 * bytes, fetches ranged chunks or reads one stream, and falls back to a plainer way when the
 * server or the plan rules one out. A successful attempt is verified, then placed or left where it
 * was written. Pause, cancel and refusal are flags that the attempts look at between steps, while
 * the progress figures are shared under progress_mutex_.
 */
#include "install/downloader.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

#include "core/scope_guard.h"
#include "core/sizes.h"
#include "core/web_address.h"
#include "core/fd.h"
#include "core/file_lock.h"
#include "core/files.h"
#include "core/system.h"
#include "install/assembly.h"
#include "install/delta_rebuild.h"
#include "install/reuse_plan.h"
#include "install/disk_room.h"
#include "install/download_plan.h"
#include "install/transfers.h"
#include "state/manifest.h"

namespace vantle {

// A negative (unknown) size counts as zero, which still asks for the 1 MiB margin. For 64 MiB the
// answer is 64 + 1 + 1 = 66 MiB.
std::int64_t download_space_needed(std::int64_t size) {
    return static_cast<std::int64_t>(room_for(static_cast<std::uint64_t>(std::max<std::int64_t>(size, 0))));
}
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::int64_t kReportIntervalMs = 100;

}  // namespace

// Everything one run knows about its download.
struct Downloader::Run {
    DownloadRequest request;
    // Borrowed from the caller of run(), and valid only while that call lasts.
    const DownloadProgressCallback* on_progress = nullptr;
    DataLayout::Partial files;
    // Below 1 means unknown. The request's figure comes first, then the one from HEAD, and a
    // finished single stream replaces it with the size it reports.
    std::int64_t size = -1;
    bool chunked = false;   // ranged chunks, or one stream
    std::string validator;  // ETag (strong) or Last-Modified from HEAD, for If-Range
    // Also set by a finished rebuild. It stays empty for a single stream, and complete() hands it
    // to verify_download either way.
    std::string digest;     // SHA-256 taken while the chunks arrived
    bool reuse = false;     // made from an earlier version's bytes first
    std::atomic<std::int64_t> retry_after{-1};  // what the server asked us to wait, in seconds
};

Downloader::Downloader(DataLayout layout, const HttpClient& client, RateLimiter* limiter)
    : layout_(std::move(layout)), client_(client), limiter_(limiter) {}

// When another thread changes the state first, the failed exchange loads the new value into
// current, and the loop checks the move again from there. A refused move leaves the state
// untouched and returns false.
bool Downloader::transition(DownloadState to) {
    DownloadState current = state_.load();
    while (transition_allowed(current, to)) {
        if (state_.compare_exchange_weak(current, to)) return true;
    }
    return false;
}

DownloadProgress Downloader::progress() const {
    MutexLock lock(progress_mutex_);
    return progress_;
}

// The lock stays in scope until the function returns, so the pieces are removed while it is held.
// Without it, a download running in another process could lose the files it is writing.
bool Downloader::discard_unfinished(const DataLayout& layout, const std::string& archive, ErrorInfo& error) {
    FileLock lock;
    switch (lock.try_lock(layout.partial(archive).lock)) {
        case FileLock::Result::Taken: break;
        case FileLock::Result::Busy:
            return fail(error, ErrorCode::DATA_ROOT_BUSY,
                        "Another Vantle process is downloading " + archive + " now; its pieces were left alone.");
        case FileLock::Result::Failed:
            return fail(error, ErrorCode::DOWNLOAD_FAILED, "Cannot lock " + archive + " to remove its pieces.");
    }
    discard_partial(layout.partial(archive));
    return true;
}

// The message is taken by value because callers pass error's own message back in, which would
// otherwise be read while it is being replaced. Failed is returned whether or not the state
// machine accepted the move.
DownloadState Downloader::fail_run(ErrorInfo& error, ErrorCode code, std::string message) {
    error.set(code, std::move(message));
    transition(DownloadState::Failed);
    return DownloadState::Failed;
}

// The reason is stored before the flag is raised, so whoever sees refused_ set finds refusal_
// filled in. Once the flag is up, later calls keep the reason already there.
void Downloader::refuse(ErrorInfo why) {
    {
        MutexLock lock(progress_mutex_);
        if (refused_) return;
        refusal_ = std::move(why);
    }
    refused_ = true;
}

// Unlike a pause, a refusal keeps no bytes: the partial files go, so a later run cannot continue
// them.
DownloadState Downloader::end_refused(Run& run, ErrorInfo& error) {
    discard_partial(run.files);
    if (watcher_) watcher_->discarded();
    {
        MutexLock lock(progress_mutex_);
        error = refusal_;
    }
    transition(DownloadState::Failed);
    return DownloadState::Failed;
}

// Success here means only that nobody asked to stop, not that the download is done. A refusal
// outweighs a pause, and it leaves the state and error alone because end_refused() sets both.
Downloader::Outcome Downloader::stop_outcome(ErrorInfo& error) {
    // A cancel outweighs a pause asked with it (a window closing just after).
    if (cancel_requested_) {
        transition(DownloadState::Cancelled);
        error.set(ErrorCode::DOWNLOAD_FAILED, "Download cancelled.");
        // Cancel and pause share their error code with real failures, so this field is what tells
        // them apart.
        error.stop = ErrorInfo::Stop::Cancelled;
        return Outcome::Cancelled;
    }
    if (refused_) return Outcome::Refused;
    if (pause_requested_) {
        transition(DownloadState::Paused);
        error.set(ErrorCode::DOWNLOAD_FAILED, "Download paused.");
        error.stop = ErrorInfo::Stop::Paused;
        return Outcome::Paused;
    }
    return Outcome::Success;
}

// Updates the shared figures under the lock but calls back after releasing it, so a callback may
// call progress() without deadlocking. With 30 MB of 100 MB done at 10 MB/s, the time left is 70 /
// 10 = 7 seconds; it is -1 when the speed is zero or nothing remains.
void Downloader::report(std::int64_t downloaded, std::int64_t total, const DownloadProgressCallback& on_progress) {
    DownloadProgress copy;
    {
        MutexLock lock(progress_mutex_);
        progress_.downloaded_bytes = downloaded;
        progress_.total_bytes = total;
        speed_.add(Clock::now(), downloaded);
        progress_.bytes_per_second = speed_.bytes_per_second();
        progress_.eta_seconds = progress_.bytes_per_second > 0 && downloaded < total
                                    ? static_cast<double>(total - downloaded) / progress_.bytes_per_second
                                    : -1.0;
        copy = progress_;
    }
    if (on_progress) on_progress(copy);
}

// Decides between chunks and one stream. A HEAD that does not answer 200 is not an error here: the
// size the request expected still stands, and range support is then tested directly.
void Downloader::probe(Run& run) {
    // Size and range support.
    run.size = run.request.expected_size;
    bool ranges = false;
    const HttpResponse head = client_.head(run.request.url);
    if (head.status == 200) {
        if (run.size < 1) run.size = head.content_length;
        ranges = head.accept_ranges;
        // A weak ETag cannot stand in If-Range.
        run.validator = !head.etag.empty() && head.etag.rfind("W/", 0) != 0 ? head.etag : head.last_modified;
    }
    // Without a size the file cannot be split, so the extra request would be pointless.
    if (run.size > 0 && !ranges) {
        // Some servers serve ranges without announcing them: ask for one byte.
        const std::string probe_path = temporary_name(join_path(layout_.downloads(), ".range-probe"));
        if (const FilePtr probe{std::fopen(probe_path.c_str(), "wb")}) {
            std::int64_t written = 0;
            HttpResponse r;
            // The status must be 206, since a server that ignores the range answers 200 and sends
            // the whole file.
            ranges = client_.download_range(run.request.url, 0, 0, probe.get(), written, r, nullptr) && r.status == 206;
        }
        remove_file(probe_path);
    }
    run.chunked = ranges && run.size > 0;
    // Said only when the server is the reason (not an unknown size).
    MutexLock lock(progress_mutex_);
    progress_.one_stream = !ranges;
}

// An unknown size passes, because there is nothing to compare with the free space.
bool Downloader::fits(const Run& run, ErrorInfo& error) {
    if (!plausible_size(run.size < 0 ? 0 : run.size))
        return fail(error, ErrorCode::DOWNLOAD_FAILED,
                    "The server gave an impossible size for this download (" + std::to_string(run.size) +
                        " bytes). Nothing was downloaded.");
    if (run.size <= 0) return true;
    const std::string downloads = layout_.downloads();
    const std::int64_t free = free_space_probe ? free_space_probe(downloads) : free_disk_space(downloads);
    const std::int64_t need = download_space_needed(run.size);
    // A reading of -1 means the free space could not be found out, and it does not stop the
    // download.
    if (free != -1 && free < need)
        return fail(error, ErrorCode::DISK_FULL, "Not enough disk space: " + space_shortfall("the download", need, free, downloads));
    return true;
}

// Returns the state the run must end in, or nothing when the next attempt may start. The waits are
// 1, 2, 4 and then 8 seconds for every later attempt, slept in slices of at most 50 ms so that a
// stop is noticed quickly.
std::optional<DownloadState> Downloader::wait_before_retry(Run& run, int attempt, ErrorInfo& error) {
    using S = DownloadState;
    transition(S::Retrying);
    // The backoff, or longer when the server said so (HTTP 429 or 503 with
    // Retry-After), up to a minute.
    auto wait = std::chrono::milliseconds(std::min(1000LL << (attempt - 1), 8000LL));
    // Taking the value resets it, so one answer lengthens one wait only. Before attempt 2, a
    // Retry-After of 30 turns the 2 seconds into 30, and one of 300 is cut to 60.
    if (const std::int64_t asked = run.retry_after.exchange(-1); asked > 0)
        wait = std::max(wait, std::chrono::milliseconds(std::min<std::int64_t>(asked, 60) * 1000));
    // A pause or cancel cuts the wait short: a window closing during a
    // minute's Retry-After does not wait it out.
    for (const auto until = Clock::now() + wait; keep_going() && Clock::now() < until;)
        std::this_thread::sleep_for(std::min<Clock::duration>(until - Clock::now(), std::chrono::milliseconds(50)));
    if (cancel_requested_) return stop_outcome(error), S::Cancelled;
    if (refused_) return end_refused(run, error);
    // This must come before the pause is handled: the state machine has no move from Retrying to
    // Paused, so stop_outcome() could not record the pause from there.
    transition(S::Downloading);
    // Paused (or cancelled meanwhile) before the next attempt began.
    if (pause_requested_) return stop_outcome(error) == Outcome::Cancelled ? S::Cancelled : S::Paused;
    return std::nullopt;
}

// With max_retries at 3 there are up to four attempts; a negative value still allows one. Only
// Failure uses up an attempt, since the two fallbacks below step the counter back.
DownloadState Downloader::attempts(Run& run, ErrorInfo& error) {
    using S = DownloadState;
    const int retries = std::max(0, run.request.max_retries);
    for (int attempt = 0; attempt <= retries; ++attempt) {
        if (cancel_requested_) return stop_outcome(error), S::Cancelled;
        if (attempt > 0) {
            if (const std::optional<S> stopped = wait_before_retry(run, attempt, error)) return *stopped;
        }
        // A rebuild is tried first, as reuse is set only when chunked is too; once it is cleared,
        // the same run goes on with chunks.
        const Outcome outcome = run.reuse     ? reuse_attempt(run, error)
                                : run.chunked ? chunked_attempt(run, error)
                                              : single_attempt(run, error);
        if (outcome == Outcome::WholeInstead) {
            // Downloaded whole, on this same attempt.
            discard_rebuild(run.files);
            run.reuse = false;
            {
                MutexLock lock(progress_mutex_);
                progress_.reused_from.clear();
                progress_.fetch_bytes = -1;
                progress_.reused_bytes = 0;
                progress_.refetched_bytes = 0;
            }
            // Cancels the loop's own increment. Nothing in the run sets reuse again, so this
            // fallback is taken once at most and the loop still ends.
            --attempt;
            continue;
        }
        if (outcome == Outcome::RangesIgnored) {
            // Announced ranges but sent whole files: one stream from the start,
            // on this same attempt.
            discard_partial(run.files);
            if (watcher_) watcher_->discarded();
            run.chunked = false;
            {
                MutexLock lock(progress_mutex_);
                progress_.one_stream = true;
            }
            --attempt;
            continue;
        }
        if (outcome == Outcome::Refused) return end_refused(run, error);
        if (outcome == Outcome::Paused) return S::Paused;
        if (outcome == Outcome::Cancelled) return S::Cancelled;
        if (outcome == Outcome::Success) {
            // Earlier attempts may have left their failure here, and a run that succeeds in the
            // end must not hand it back.
            error = ErrorInfo{};
            return complete(run, error);
        }
        // Asking again brings the same answer until the user gives credentials.
        if (error.code == ErrorCode::PROXY_AUTH_REQUIRED) break;
    }
    // The error still holds what the last attempt reported, and that becomes the reason for the
    // whole run.
    return fail_run(error, error.code, error.message);
}

// The order matters: the address is checked before any request goes out, and the size and range
// support found by probe() decide both the way of downloading and the room to ask for.
DownloadState Downloader::run(const DownloadRequest& request, const DownloadProgressCallback& on_progress,
                              ErrorInfo& error) {
    // A pause or cancel asked before the run began still counts (a window
    // closing as a job starts): a Downloader serves one download.
    started_at_ = Clock::now();
    left_in_part_.reset();
    {
        MutexLock lock(progress_mutex_);
        progress_ = DownloadProgress{};
        speed_.reset();
        progress_.total_bytes = request.expected_size;
    }
    error = ErrorInfo{};

    if (watcher_) watcher_->discarded();  // an earlier run may have fetched from another server
    // Whatever way this run ends, the download is no longer read by others.
    const ScopeGuard release_chunks([watcher = watcher_] {
        if (watcher) watcher->release();
    });
    Run run;
    run.request = request;
    run.on_progress = &on_progress;
    run.files = layout_.partial(request.dest_path);
    if (!is_web_address(request.url))
        return fail_run(error, ErrorCode::UNSUPPORTED_URL,
                        "This download cannot be fetched: " + web_address_refusal(request.url) + ".");
    if (!ensure_directory(layout_.downloads()))
        return fail_run(error, ErrorCode::DOWNLOAD_FAILED, "cannot create downloads dir " + layout_.downloads());
    probe(run);
    // A rebuild needs ranges to fetch the missing pieces, and a hash to tell whether the pieces it
    // guessed were right.
    run.reuse = request.reuse && run.chunked && !request.sha256.empty();
    // A rebuild of an earlier run that is not continued now is stale.
    if (!run.reuse) discard_rebuild(run.files);
    if (!fits(run, error)) return fail_run(error, error.code, error.message);
    // Refused when the state has moved on since the job was made, for instance to Cancelled.
    if (!transition(DownloadState::Downloading))
        return fail_run(error, ErrorCode::DOWNLOAD_FAILED, "internal error: cannot leave queued state");
    return attempts(run, error);
}

// The callbacks hold this and run by reference, so the context must not outlive the run it was
// made for.
TransferContext Downloader::transfer_context(Run& run) {
    return {client_, limiter_, [this] { return keep_going(); },
            [this, &run](std::int64_t bytes, bool settled) {
                // Every settled count is shown; live ones at most every 100 ms.
                const auto now_ms =
                    std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_at_).count();
                std::int64_t last = last_report_ms_.load();
                // Several connections may get here together. If the last report was at 1000 ms and
                // two threads arrive at 1120, both pass the time check, but only one exchange
                // succeeds and the other thread returns without reporting.
                if (!settled &&
                    (now_ms - last < kReportIntervalMs || !last_report_ms_.compare_exchange_strong(last, now_ms)))
                    return;
                // With no known size the total follows the bytes received, so no time left is
                // worked out.
                report(bytes, run.size >= 1 ? run.size : bytes, *run.on_progress);
            },
            &run.retry_after,
            // A floor means nothing under a budget that may hold each connection lower.
            limiter_ && limiter_->rate_kbps() > 0 ? 0 : run.request.min_bytes_per_second};
}

// The plan is read again from the resume record on each attempt, so chunks that an earlier attempt
// finished and recorded are not fetched twice.
Downloader::Outcome Downloader::chunked_attempt(Run& run, ErrorInfo& error) {
    ErrorOr<ChunkPlan> planned = plan_chunks(run.request.url, run.size, run.request.chunk_count, run.files, run.validator);
    if (planned.is_error()) {
        error = planned.release_error();
        return Outcome::Failure;
    }
    ChunkPlan& plan = planned.value();
    run.digest.clear();
    const bool hash = !run.request.sha256.empty();
    std::optional<ChunkHasher> hasher;
    // Made before the transfers start, so that it can hash chunks while they arrive instead of
    // reading the whole file afterwards.
    if (hash) hasher.emplace(plan);
    TransferContext ctx = transfer_context(run);
    bool ranges_ignored = false;
    if (watcher_) watcher_->pass_started(plan);
    const bool passed = transfer_chunks(ctx, plan, ranges_ignored, error);
    // The pass counts as whole only when the transfers succeeded, the ranges were honoured and
    // nobody asked to stop.
    if (watcher_) watcher_->pass_ended(passed && !ranges_ignored && keep_going());
    // Checked before the failure, because a stop also cuts the transfers short and must not be
    // retried as if the network had failed.
    if (const Outcome stopped = stop_outcome(error); stopped != Outcome::Success) return stopped;
    if (ranges_ignored) return Outcome::RangesIgnored;
    if (!passed) return Outcome::Failure;
    if (hasher) {
        ErrorOr<std::string> digest = hasher->finish();
        if (digest.is_error()) {
            error = digest.release_error();
            return Outcome::Failure;
        }
        run.digest = digest.release_value();
    }
    return Outcome::Success;
}

// Nothing is hashed on the way, so the digest is cleared and complete() passes on an empty one.
Downloader::Outcome Downloader::single_attempt(Run& run, ErrorInfo& error) {
    run.digest.clear();
    const TransferContext ctx = transfer_context(run);
    ErrorOr<std::int64_t> size = transfer_whole(ctx, run.request.url, run.files.part);
    if (size.is_error()) error = size.release_error();
    if (const Outcome stopped = stop_outcome(error); stopped != Outcome::Success) return stopped;
    if (size.is_error()) return Outcome::Failure;
    // The size actually received replaces the announced one, and the final report uses it.
    run.size = size.value();
    return Outcome::Success;
}

// Tries to build the archive from bytes already on this machine. When there is no plan, or the
// rebuild finds it unusable, WholeInstead sends attempts() on to an ordinary download.
Downloader::Outcome Downloader::reuse_attempt(Run& run, ErrorInfo& error) {
    const std::atomic<bool>& stop = cancel_requested_;
    const std::unique_ptr<ReusePlan> reuse =
        plan_reuse(layout_, {client_, limiter_, &stop, true}, run.request.url, run.validator, run.size,
                   *run.request.reuse, temporary_name(run.files.part + "-directory"));
    if (!reuse) return Outcome::WholeInstead;
    RebuildJob job;
    job.plan = std::move(reuse->plan);
    job.url = run.request.url;
    job.validator = run.validator;
    job.sha256 = run.request.sha256;
    job.size = static_cast<std::uint64_t>(run.size);
    job.files = run.files;
    job.source = reuse->source;
    // Points into reuse, which therefore has to live until rebuild_archive returns.
    job.target = &reuse->target;
    job.tail_path = reuse->tail_path;
    job.tail_from = reuse->tail_from;
    job.connections = std::clamp(run.request.chunk_count, 1, 16);
    {
        MutexLock lock(progress_mutex_);
        progress_.reused_from = job.source.label;
        progress_.fetch_bytes = static_cast<std::int64_t>(reuse->download_bytes);
        progress_.reused_bytes = 0;
    }
    RebuildCounts counts;
    TransferContext ctx = transfer_context(run);
    // Wraps the context's own callback, copied into report_bytes before it is replaced, so the
    // reuse figures are up to date when the progress is reported. The inner block drops the lock
    // first because report() takes the same mutex.
    ctx.on_bytes = [this, &counts, report_bytes = ctx.on_bytes](std::int64_t bytes, bool settled) {
        {
            MutexLock lock(progress_mutex_);
            progress_.reused_bytes = static_cast<std::int64_t>(counts.reused.load());
            progress_.refetched_bytes = static_cast<std::int64_t>(counts.refetched.load());
        }
        report_bytes(bytes, settled);
    };
    RebuildResult result = rebuild_archive(ctx, job, counts);
    // A settled count gets past the 100 ms limit, so the last figures are shown even if the latest
    // live ones were held back.
    ctx.on_bytes(static_cast<std::int64_t>(counts.reused + counts.fetched), true);
    switch (result.end) {
        case RebuildEnd::Done: run.digest = std::move(result.digest); return Outcome::Success;
        case RebuildEnd::Stopped: return stop_outcome(error);
        case RebuildEnd::Unusable: return Outcome::WholeInstead;
        case RebuildEnd::Failed: break;
    }
    // A stop asked for while the transfer was failing wins over the failure, so it is not retried.
    if (const Outcome stopped = stop_outcome(error); stopped != Outcome::Success) return stopped;
    error = std::move(result.error);
    return Outcome::Failure;
}

// Leaves the state at Verifying on success; the moves to Installing and Complete are not made
// here.
DownloadState Downloader::complete(Run& run, ErrorInfo& error) {
    using S = DownloadState;
    if (!transition(S::Verifying)) {
        return fail_run(error, ErrorCode::DOWNLOAD_FAILED, "internal error: cannot enter verifying state");
    }
    if (before_verify) before_verify();
    ErrorOr<void> verification = verify_download(run.files.part, run.request.sha256, run.digest);
    const bool verified = !verification.is_error();
    if (watcher_) {
        if (!verified) watcher_->discarded();  // nothing of these bytes may be kept
        watcher_->release();                   // the file goes now, or is the caller's
    }
    if (!verified) {
        // Known-bad bytes: nothing of them is ever continued or listed as an
        // unfinished download.
        discard_partial(run.files);
        return fail_run(error, verification.error().code, verification.error().message);
    }
    // Verified chunks stay where they were written (DownloadRequest::place);
    // one stream or a rebuild is placed all the same.
    if (!run.request.place && !run.request.sha256.empty() && run.chunked && !run.reuse) {
        // Tells the caller where the verified bytes are, since dest_path is not written in this
        // case.
        left_in_part_ = run.files;
    } else {
        // Placing comes before discard_partial, which would otherwise remove the file that is to
        // be placed.
        if (ErrorOr<void> placed = place_download(run.files.part, run.request.dest_path); placed.is_error())
            return fail_run(error, placed.error().code, placed.error().message);
        discard_partial(run.files);
    }

    if (run.size >= 1) {
        report(run.size, run.size, *run.on_progress);
    } else {
        // The size was never known, so the bytes counted so far serve as the total too and the
        // last report shows a full download.
        const std::int64_t d = progress().downloaded_bytes;
        report(d, d, *run.on_progress);
    }
    return S::Verifying;
}

}  // namespace vantle
