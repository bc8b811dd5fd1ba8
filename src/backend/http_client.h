#pragma once
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "backend/rate_limiter.h"

namespace vantle {

struct HttpResponse {
    std::int32_t status = 0;       // 0: no HTTP response arrived
    std::string body;              // JSON requests only
    std::string error;             // transport error; empty whenever a response arrived
    bool refused_address = false;  // not an http:// or https:// address: nothing was sent
    std::int64_t content_length = -1;
    bool accept_ranges = false;
    std::string etag;           // the resource's validators, for If-Range
    std::string last_modified;
    bool range_ignored = false;  // a ranged GET answered with the whole body (200): stopped at once
    bool disk_full = false;      // the body could not be written: no space left
    bool sent_too_much = false;  // the body ran past what was asked for: cut there
    std::string location;        // where a redirect that was not followed pointed
    std::int64_t retry_after_seconds = -1;  // Retry-After in seconds, when the server sent one
    std::string proxy_authenticate;  // what a proxy that answered 407 asks for
    std::string content_type;        // downloads: a multipart answer names its boundary here
};

// Receives the body bytes of this exchange so far; false aborts the exchange.
using ProgressCallback = std::function<bool(std::int64_t received)>;

inline constexpr const char* kUserAgent = "VantleLauncher/0.1.0";

// One blocking libcurl exchange per call, each with its own transfer handle,
// so one client may serve several threads at once.
//
// Redirects: API calls (get, post_json, delete_resource) follow none, since
// a token must never travel to another address; downloads and head follow
// them (file hosts use them) but never from https to http.
// While one lives on a thread, that thread's exchanges share one connection
// where the transport allows (a download's chunks fetched one after another
// on a connection: one handshake); it is closed when the object goes.
// Threads without one open a connection per exchange, so no idle connection
// outlives its work.
class ConnectionReuse {
public:
    ConnectionReuse();
    ~ConnectionReuse();
    ConnectionReuse(const ConnectionReuse&) = delete;
    ConnectionReuse& operator=(const ConnectionReuse&) = delete;

private:
    bool owner_ = false;  // an outer one on this thread keeps the connection
};

class HttpClient {
public:
    HttpClient();

    // Settings may change this while transfers run on other threads.
    std::atomic<std::int32_t> timeout_seconds{30};
    // Told one line per exchange (see describe_exchange). Set before any
    // transfer starts; called on the thread of the transfer.
    std::function<void(const std::string&)> log;

    HttpResponse get(const std::string& url, const std::string& bearer_token) const;
    HttpResponse head(const std::string& url) const;
    HttpResponse post_json(const std::string& url, const std::string& body, const std::string& bearer_token) const;
    HttpResponse delete_resource(const std::string& url, const std::string& bearer_token) const;

    // GET bytes first..last (inclusive) appended to `file`; true on 206. A
    // server that answers with the whole body (200) is stopped before any of
    // it is written, with `range_ignored` set. With a limiter, every block read
    // is paid for from its budget before the next (API calls are never paced).
    // `if_range`, when given, is the validator the bytes so far came from: a
    // changed resource is then answered with 200 and so refused the same way.
    [[nodiscard]] bool download_range(const std::string& url, std::int64_t first, std::int64_t last, std::FILE* file,
                                      std::int64_t& bytes_written, HttpResponse& response,
                                      const ProgressCallback& progress, RateLimiter* limiter = nullptr,
                                      const std::string& if_range = {}) const;
    // GET several ranges at once ("first-last,first-last,..."); true on 206.
    // The server answers one range as it is and several as a
    // multipart/byteranges body (see `content_type`), which goes into `file`
    // as it came.
    [[nodiscard]] bool download_ranges(const std::string& url, const std::string& ranges, std::FILE* file,
                                       std::int64_t& bytes_written, HttpResponse& response,
                                       const ProgressCallback& progress, RateLimiter* limiter = nullptr,
                                       const std::string& if_range = {}) const;
    // GET the whole resource into `file`; true only on 200.
    [[nodiscard]] bool download_whole(const std::string& url, std::FILE* file, std::int64_t& bytes_written, HttpResponse& response,
                        const ProgressCallback& progress, RateLimiter* limiter = nullptr) const;

    // Header-line parsing, exposed for tests.
    static void parse_header_line(const std::string& line, HttpResponse& response);
};

// One line about a finished exchange for a verbose log: the method, the
// address without credentials or query (signed download addresses carry
// secrets there), the range, and the status or the failure with the bytes
// received and the time taken. Never a header or a body.
std::string describe_exchange(const std::string& method, const std::string& url, const std::string& range,
                              const HttpResponse& response, std::int64_t bytes, std::int64_t milliseconds);

}  // namespace vantle
