#include "install/transfers.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "backend/proxy.h"
#include "core/fd.h"
#include "core/files.h"
#include "core/mutex.h"
#include "core/system.h"

namespace vantle {
namespace {

FilePtr open_buffered(const std::string& path, const char* mode) {
    FilePtr file = open_stream(path, mode);
    if (file) std::setvbuf(file.get(), nullptr, _IOFBF, 1 << 20);
    return file;
}

// Closes and reports whether everything buffered reached the file.
bool close_stream(FilePtr& file) { return std::fclose(file.release()) == 0; }

// The byte count of one pass: finished chunks, unfinished bytes already on
// disk, and bytes the running transfers have received.
class PassCounter {
public:
    explicit PassCounter(const TransferContext& ctx) : ctx_(ctx) {}
    std::atomic<std::int64_t> finished{0};
    std::atomic<std::int64_t> kept{0};
    std::atomic<std::int64_t> in_flight{0};

    std::int64_t total() const { return finished.load() + kept.load() + in_flight.load(); }
    void report(bool settled = true) const {
        if (ctx_.on_bytes) ctx_.on_bytes(total(), settled);
    }

private:
    const TransferContext& ctx_;
};

// The first failure of a pass, kept for the caller, and what kind it was.
class PassError {
public:
    void set(const std::string& text, ErrorCode code = ErrorCode::DOWNLOAD_FAILED) {
        MutexLock lock(mutex_);
        if (text_.empty()) {
            text_ = text;
            code_ = code;
        }
    }
    void ranges_ignored() { ranges_ignored_ = true; }
    bool ranges_were_ignored() const { return ranges_ignored_; }
    ErrorInfo error() {
        MutexLock lock(mutex_);
        return text_.empty() ? ErrorInfo{} : make_error(code_, text_);
    }

private:
    Mutex mutex_;
    std::string text_ GUARDED_BY(mutex_);
    ErrorCode code_ GUARDED_BY(mutex_) = ErrorCode::DOWNLOAD_FAILED;
    std::atomic<bool> ranges_ignored_{false};
};

// What an earlier pass left of chunk `i` to continue from.
std::int64_t kept_bytes(const ChunkPlan& plan, int i) { return plan.map->on_disk(i); }

// How often a running chunk's bytes are pushed to the file and the map: often
// enough for the unpacker to follow closely, rarely enough to add few writes.
constexpr std::int64_t kReportStep = 64 << 10;

void run_chunk(const TransferContext& ctx, ChunkPlan& plan, Mutex& plan_mutex, int i, PassCounter& count,
               PassError& failure) {
    const ChunkRange range = plan.range(i);
    const std::int64_t len = range.length();
    const std::string& path = plan.files.part;
    auto mark_done = [&] {
        MutexLock lock(plan_mutex);  // the record is written down whole
        plan.mark_done(i);
    };
    // Counted as kept since the pass began (kept_bytes).
    const std::int64_t have = kept_bytes(plan, i);
    if (have == len) {
        mark_done();
        count.kept -= have;
        count.finished += len;
        count.report();
        return;
    }
    // Each chunk is written at its place in the download's one file.
    FilePtr file = open_buffered(path, "r+b");
    if (!file || !seek_stream(file.get(), range.first + have)) return failure.set("cannot open " + path);
    // Live progress while the transfer runs, and a prompt stop on pause or
    // cancel; the bytes already in the file are kept for the next run.
    std::int64_t live = 0;
    using Clock = std::chrono::steady_clock;
    Clock::time_point window_start = Clock::now();
    std::int64_t window_bytes = 0;
    bool too_slow = false;
    std::int64_t reported = 0;
    const ProgressCallback progress = [&](std::int64_t received) {
        count.in_flight += received - live;
        live = received;
        count.report(false);
        // Those who read the chunk while it arrives learn of its bytes once
        // they are in the file (the transfer's own thread owns the stream).
        if (received - reported >= kReportStep && std::fflush(file.get()) == 0) {
            reported = received;
            if (const std::int64_t at = stream_position(file.get()); at >= range.first + have)
                plan.map->set_on_disk(i, std::min(len, at - range.first));
        }
        if (ctx.min_bytes_per_second > 0) {
            if (const auto now = Clock::now(); now - window_start >= kFloorWindow) {
                const double seconds = std::chrono::duration<double>(now - window_start).count();
                if (static_cast<double>(received - window_bytes) / seconds < static_cast<double>(ctx.min_bytes_per_second)) {
                    too_slow = true;
                    return false;
                }
                window_start = now;
                window_bytes = received;
            }
        }
        return ctx.keep_going();
    };
    auto forget_live = [&] {
        count.in_flight -= live;
        live = 0;
    };
    std::int64_t expected = len - have;
    std::int64_t written = 0;
    HttpResponse response;
    const bool ok = ctx.http.download_range(plan.url, range.first + have, range.last, file.get(), written, response,
                                            progress, ctx.limiter, plan.record.validator);
    forget_live();
    if (response.range_ignored || response.status == 416) {
        // Whole bodies where parts were asked for (or the file changed under
        // If-Range), or every range refused: nothing was written; the
        // download goes on as one stream.
        failure.ranges_ignored();
        return;
    }
    const bool closed = close_stream(file);
    if (response.sent_too_much) {
        // Cut at the chunk's end, so nothing reached the next chunk's place;
        // what came of this answer is not counted either: the chunk is
        // fetched again from where it was.
        plan.map->set_on_disk(i, have);
        return failure.set("chunk " + std::to_string(i) + ": the server sent more than the " + std::to_string(expected) +
                           " bytes asked for");
    }
    // What the file holds of the chunk now, whole or not: the next pass continues from it.
    if (closed) plan.map->set_on_disk(i, std::min(len, have + written));
    if (!ok) {
        count.kept += written;  // stays on disk for the next run
        if (too_slow)
            return failure.set("chunk " + std::to_string(i) + ": the server sent less than " +
                               std::to_string(ctx.min_bytes_per_second / 1024) + " KiB/s for " +
                               std::to_string(kFloorWindow.count()) + " seconds");
        if (ctx.retry_after && response.retry_after_seconds >= 0) {
            std::int64_t seen = ctx.retry_after->load();
            while (seen < response.retry_after_seconds &&
                   !ctx.retry_after->compare_exchange_weak(seen, response.retry_after_seconds)) {
            }
        }
        if (response.disk_full) return failure.set("Not enough disk space: the disk filled up during the download.", ErrorCode::DISK_FULL);
        if (response.status == 407) {
            const ErrorInfo refusal = proxy_auth_refusal(plan.url, response);
            return failure.set(refusal.message, refusal.code);
        }
        if (ctx.keep_going() || response.status != 0)
            failure.set(response.status != 0 && response.error.empty()
                            ? "The file host answered HTTP " + std::to_string(response.status) + "."
                            : "The connection to the file host failed (" + response.error + ").");
        return;
    }
    if (written != expected || !closed) {
        count.kept += written;
        const std::string chunk = "chunk " + std::to_string(i);
        if (!closed) return failure.set("cannot write " + chunk + " to " + path);
        if (written > expected)
            return failure.set(chunk + ": the server sent " + std::to_string(written) + " bytes where " +
                               std::to_string(expected) + " were asked for");
        return failure.set(chunk + " ended early: got " + std::to_string(written) + " of " + std::to_string(expected) +
                           " bytes");
    }
    count.kept -= have;
    count.finished += len;
    mark_done();
    count.report();
}

}  // namespace

bool transfer_chunks(const TransferContext& ctx, ChunkPlan& plan, bool& ranges_ignored, ErrorInfo& error) {
    ranges_ignored = false;
    PassCounter count(ctx);
    count.finished = plan.done_bytes();
    PassError failure;
    Mutex plan_mutex;
    const std::vector<int> pending = plan.pending();
    // Bytes on disk count from the start, not only once their chunk's turn comes.
    for (const int i : pending) count.kept += kept_bytes(plan, i);
    count.report(false);

    // Chunks are handed out in order. Every connection asks for its first
    // one; after a failure no connection takes another (the pass fails, and
    // the next one resumes what is left).
    std::atomic<std::size_t> next{0};
    auto connection = [&] {
        const ConnectionReuse one_connection;  // for every chunk this thread fetches
        for (bool first = true;; first = false) {
            // Asked before a chunk is taken, so none is taken and then skipped.
            if (!first && (!failure.error().ok() || failure.ranges_were_ignored())) return;
            if (!ctx.keep_going()) return;
            const std::size_t n = next++;
            if (n >= pending.size()) return;
            run_chunk(ctx, plan, plan_mutex, pending[n], count, failure);
        }
    };
    const std::size_t connections =
        std::min(pending.size(), static_cast<std::size_t>(std::max(1, plan.connections)));
    std::vector<std::thread> threads;
    threads.reserve(connections);
    for (std::size_t c = 0; c < connections; ++c) {
        try {
            threads.emplace_back(connection);
        } catch (const std::system_error&) {
            if (threads.empty()) failure.set("cannot start a download thread");
            break;  // fewer connections
        }
    }
    for (std::thread& t : threads) t.join();
    // What the unfinished chunks hold is written down for the next pass.
    plan.save();

    // What is on disk: a paused download shows how far it got.
    count.report();
    if (failure.ranges_were_ignored()) {
        ranges_ignored = true;
        error.set(ErrorCode::DOWNLOAD_FAILED, "the server does not honour HTTP Range requests");
        return false;
    }
    if (ErrorInfo failed = failure.error(); !failed.ok()) {
        error = std::move(failed);
        return false;
    }
    if (!ctx.keep_going()) {
        error.set(ErrorCode::DOWNLOAD_FAILED, "Download stopped.");
        return false;
    }
    return true;
}

ErrorOr<std::int64_t> transfer_whole(const TransferContext& ctx, const std::string& url, const std::string& path) {
    FilePtr file = open_buffered(path, "wb");
    if (!file) return failure(ErrorCode::DOWNLOAD_FAILED, "cannot create " + path);
    const ProgressCallback progress = [&](std::int64_t received) {
        if (ctx.on_bytes) ctx.on_bytes(received, false);
        return ctx.keep_going();
    };
    std::int64_t written = 0;
    HttpResponse response;
    const bool ok = ctx.http.download_whole(url, file.get(), written, response, progress, ctx.limiter);
    const bool closed = close_stream(file);
    if (!ok && ctx.retry_after && response.retry_after_seconds >= 0) *ctx.retry_after = response.retry_after_seconds;
    if (ok && closed) {
        if (ctx.on_bytes) ctx.on_bytes(written, true);
        return written;
    }
    if (response.disk_full)
        return failure(ErrorCode::DISK_FULL, "Not enough disk space: the disk filled up during the download.");
    if (response.status == 407) return proxy_auth_refusal(url, response);
    return failure(ErrorCode::DOWNLOAD_FAILED,
                   "download failed: " + (!closed                  ? "cannot write " + path
                                          : response.error.empty() ? "HTTP " + std::to_string(response.status)
                                                                   : response.error));
}

}  // namespace vantle
