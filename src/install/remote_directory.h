#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "backend/http_client.h"
#include "backend/rate_limiter.h"
#include "core/error_or.h"
#include "install/zip_directory.h"

namespace vantle {

// How the directory of an archive on a file host is fetched.
struct RemoteFetch {
    const HttpClient& http;
    RateLimiter* limiter = nullptr;          // the shared receive budget; none: full speed
    const std::atomic<bool>* stop = nullptr;  // set: give up at the next read
    // Ask only for the end records' search window first, then for the
    // directory exactly (one more request, no bytes past the directory).
    bool exact = false;
};

// The central directory of the archive of `size` bytes at `url`, from its
// last bytes fetched with range requests (If-Range `validator`, so another
// file's bytes are never taken) into the scratch file `scratch`, which is
// gone again when this returns. A directory larger than 64 MiB is not
// fetched. Local headers are not read: data_start and link targets are
// unknown (read_central_directory).
// With `tail_from`, the scratch file stays, holding the archive's bytes from
// *tail_from to its end (the caller removes it).
ErrorOr<ZipDirectory> fetch_remote_directory(const RemoteFetch& fetch, const std::string& url,
                                             const std::string& validator, std::int64_t size,
                                             const std::string& scratch, std::uint64_t* tail_from = nullptr);

}  // namespace vantle
