#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "backend/http_client.h"
#include "backend/rate_limiter.h"
#include "core/error_or.h"
#include "install/download_plan.h"

namespace vantle {

// What the transfers of one download share: the transport, the receive
// budget, whether to go on, and where the byte count goes.
struct TransferContext {
    const HttpClient& http;
    RateLimiter* limiter = nullptr;     // none: full speed
    std::function<bool()> keep_going;   // false once a pause or cancel was asked
    // Bytes of the download known so far (on disk and in flight). Called on
    // every read (`settled` false, fine to skip some) and whenever a chunk or
    // the pass ends (`settled` true).
    std::function<void(std::int64_t bytes, bool settled)> on_bytes;
    // The longest Retry-After a failed request carried (seconds; -1: none).
    std::atomic<std::int64_t>* retry_after = nullptr;
    // The least a connection must receive, in bytes per second over each
    // kFloorWindow, or it fails (a mirror that trickles); 0: no floor.
    std::int64_t min_bytes_per_second = 0;
};

inline constexpr std::chrono::seconds kFloorWindow{30};

// One pass over the plan's pending chunks, front to back: the plan's number of
// connections, each taking the next chunk when it has finished one, every
// read drawn from the shared budget, each chunk written at its place in the
// plan's file. Finished chunks are marked in the plan as they complete; what
// an unfinished chunk received stays in the file, written down in the resume
// record, for the next pass. False with `error` when a chunk failed or the pass was stopped, and
// with `ranges_ignored` when the server answered a ranged request with the
// whole file (it ignores ranges, or the file changed since the chunks began).
[[nodiscard]] bool transfer_chunks(const TransferContext& ctx, ChunkPlan& plan, bool& ranges_ignored,
                                   ErrorInfo& error);

// The single-stream fallback for servers without ranges: the whole resource
// into `path`; its length.
ErrorOr<std::int64_t> transfer_whole(const TransferContext& ctx, const std::string& url, const std::string& path);

}  // namespace vantle
