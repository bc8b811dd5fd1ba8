#include "backend/http_client.h"
#include "core/files.h"
#include "backend/http_exchange.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <mutex>

namespace vantle::http {
namespace {

std::once_flag g_curl_once;  // libcurl's process-wide set-up, done once and never undone

struct BodySink {
    CURL* curl = nullptr;
    bool ranged = false;     // a range was asked for: a 200 means the server ignored it
    bool range_ignored = false;
    bool disk_full = false;
    std::int64_t limit = -1;  // the most body bytes the file takes (-1: any)
    bool sent_too_much = false;
    int keep_body = -1;  // for a file: whether this response's body belongs in it; decided on the first block
    std::string* body = nullptr;
    std::FILE* file = nullptr;
    std::int64_t written = 0;
    RateLimiter* limiter = nullptr;  // the receive budget; none: full speed
    const ProgressCallback* progress = nullptr;
};

std::size_t write_callback(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<BodySink*>(user);
    const std::size_t length = size * count;
    if (sink->body) sink->body->append(data, length);
    if (sink->file) {
        // Only a successful response's body belongs in the file: an error page
        // written into a chunk would be taken for downloaded bytes.
        // Redirect bodies never reach this callback, so the first block decides for the response.
        if (sink->keep_body < 0) {
            long status = 0;
            curl_easy_getinfo(sink->curl, CURLINFO_RESPONSE_CODE, &status);
            sink->keep_body = status >= 200 && status < 300 ? 1 : 0;
            // The whole body where a part was asked for: stop before any of it
            // lands where a part belongs; the caller decides what to do instead.
            if (status == 200 && sink->ranged) {
                sink->range_ignored = true;
                return 0;
            }
        }
        if (!sink->keep_body) return length;
        std::size_t take = length;
        if (sink->limit >= 0 && static_cast<std::int64_t>(length) > sink->limit - sink->written) {
            take = static_cast<std::size_t>(std::max<std::int64_t>(0, sink->limit - sink->written));
            sink->sent_too_much = true;
        }
        errno = 0;
        const std::size_t put = take == 0 ? 0 : std::fwrite(data, 1, take, sink->file);
        sink->written += static_cast<std::int64_t>(put);
        if (sink->sent_too_much) return 0;
        if (put < length) {
            sink->disk_full = write_failure_code(last_system_error()) == ErrorCode::DISK_FULL;
            return 0;
        }
    }
    // Stopping from here ends the transfer as a write failure; the bytes
    // already written stay counted.
    // libcurl's own cap (CURLOPT_MAX_RECV_SPEED_LARGE) averages over seconds,
    // its waits do not ask the progress callback and it cannot be shared
    // between transfers: the budget is kept by keep_pace instead.
    return keep_pace(sink->limiter, sink->progress, sink->written, length) ? length : 0;
}

std::size_t header_callback(char* data, std::size_t size, std::size_t count, void* user) {
    const std::size_t length = size * count;
    HttpClient::parse_header_line(std::string(data, length), *static_cast<HttpResponse*>(user));
    return length;
}

int xferinfo_callback(void* user, curl_off_t, curl_off_t now, curl_off_t, curl_off_t) {
    const auto* progress = static_cast<const ProgressCallback*>(user);
    return (*progress)(static_cast<std::int64_t>(now)) ? 0 : 1;
}

// The handle a ConnectionReuse keeps for its thread, reset between exchanges
// so its connection stays open for the next; none: a handle per exchange.
thread_local CURL* t_reused = nullptr;

}  // namespace

namespace {

// What every exchange sets: the address, redirects, time limits, read sizes
// and where the body goes.
void set_common_options(CURL* curl, const HttpClient& client, const Exchange& ex, BodySink& sink, char* error_buffer) {
    const bool download = ex.method == Method::Download;
    curl_easy_setopt(curl, CURLOPT_URL, ex.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    if (download || ex.method == Method::Head) {
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
        const bool secure = ex.url.rfind("https://", 0) == 0;
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    } else {
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    }
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, download ? 0L : static_cast<long>(client.timeout_seconds));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, download ? 15L : 10L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    const std::int64_t kbps = ex.limiter ? ex.limiter->rate_kbps() : 0;
    if (kbps > 0) {
        // Small reads keep the pacing smooth at low rates: several transfers
        // share the budget, and each pays for a read only after it.
        curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(std::clamp<std::int64_t>(kbps * 16, 1024, 16384)));
    } else if (download) {
        // Unpaced, large reads: a fast link then costs a fraction of the
        // system calls (receive, poll and file writes) of 16 KiB ones.
        curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 256L * 1024);
    }
    if (ex.limiter) {
        sink.limiter = ex.limiter;
        sink.progress = ex.progress;
    }
    // A CA bundle named the OpenSSL way is honoured; verification always stays on.
    if (const char* ca = std::getenv("SSL_CERT_FILE"); ca && *ca) curl_easy_setopt(curl, CURLOPT_CAINFO, ca);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_callback);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
}

// What the method asks for; the headers it adds are returned (the caller frees them).
curl_slist* set_method_options(CURL* curl, const Exchange& ex, BodySink& sink, HttpResponse& response) {
    curl_slist* headers = nullptr;
    switch (ex.method) {
        case Method::Get:
            curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, header_callback);
            curl_easy_setopt(curl, CURLOPT_HEADERDATA, &response);
            break;
        case Method::Head:
            curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
            curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, header_callback);
            curl_easy_setopt(curl, CURLOPT_HEADERDATA, &response);
            break;
        case Method::Post:
            curl_easy_setopt(curl, CURLOPT_POST, 1L);
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, ex.post_body->c_str());
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(ex.post_body->size()));
            headers = curl_slist_append(headers, "Content-Type: application/json");
            break;
        case Method::Delete:
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "DELETE");
            break;
        case Method::Download:
            curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, header_callback);
            curl_easy_setopt(curl, CURLOPT_HEADERDATA, &response);
            if (!ex.range.empty()) {
                curl_easy_setopt(curl, CURLOPT_RANGE, ex.range.c_str());
                sink.ranged = true;
            }
            if (!ex.if_range.empty()) headers = curl_slist_append(headers, ("If-Range: " + ex.if_range).c_str());
            // No time limit for a live transfer, but one that stalls fails.
            curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
            curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(kStallSeconds));
            if (ex.progress && *ex.progress) {
                curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, xferinfo_callback);
                curl_easy_setopt(curl, CURLOPT_XFERINFODATA, ex.progress);
                curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
            }
            break;
    }
    if (!ex.bearer.empty() && ex.method != Method::Head)
        headers = curl_slist_append(headers, ("Authorization: Bearer " + ex.bearer).c_str());
    return headers;
}

// The response as the exchange ended; true when a response came (of any status).
bool read_outcome(CURL* curl, CURLcode rc, const Exchange& ex, const BodySink& sink, const char* error_buffer,
                  HttpResponse& response) {
    response.range_ignored = sink.range_ignored;
    response.disk_full = sink.disk_full;
    response.sent_too_much = sink.sent_too_much;
    response.status = 0;
    if (sink.range_ignored) {
        response.status = 200;
        response.error = "the server sent the whole file instead of the part asked for";
    } else if (sink.sent_too_much) {
        response.error = "the server sent more than the part asked for";
    } else if (sink.disk_full) {
        response.error = "the disk is full";
    } else if (rc == CURLE_OPERATION_TIMEDOUT && ex.method == Method::Download) {
        response.error = "the server sent nothing for " + std::to_string(kStallSeconds) + " seconds";
    } else if (long connect_status = 0; rc != CURLE_OK &&
                                        curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &connect_status) == CURLE_OK &&
                                        connect_status == 407) {
        // The proxy refused to open the tunnel to an https:// address: its answer is the response.
        response.status = 407;
        response.error.clear();
        return true;
    } else if (rc != CURLE_OK) {
        response.error = error_buffer[0] ? std::string(error_buffer) : std::string(curl_easy_strerror(rc));
    } else {
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        response.status = static_cast<std::int32_t>(status);
        response.error.clear();
        if (status >= 300 && status < 400) {
            char* where = nullptr;
            curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &where);
            response.location = where ? where : "";
        }
        return true;
    }
    return false;
}

}  // namespace

bool perform(const HttpClient& client, const Exchange& ex, HttpResponse& response, std::int64_t& written) {
    written = 0;
    CURL* curl = t_reused;
    if (curl)
        curl_easy_reset(curl);
    else
        curl = curl_easy_init();
    if (!curl) return false;
    char error_buffer[CURL_ERROR_SIZE + 1];
    std::memset(error_buffer, 0, sizeof error_buffer);
    BodySink sink;
    sink.curl = curl;
    if (ex.method != Method::Download && ex.method != Method::Head) sink.body = &response.body;
    sink.file = ex.file;
    sink.limit = ex.body_limit;
    set_common_options(curl, client, ex, sink, error_buffer);
    curl_slist* headers = set_method_options(curl, ex, sink, response);
    if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

    const auto started = std::chrono::steady_clock::now();
    const CURLcode rc = curl_easy_perform(curl);
    const bool completed = read_outcome(curl, rc, ex, sink, error_buffer, response);
    written = sink.written;
    log_exchange(client, ex, response, written, started);
    curl_slist_free_all(headers);
    if (curl != t_reused) curl_easy_cleanup(curl);
    return completed;
}


}  // namespace vantle::http

namespace vantle {

ConnectionReuse::ConnectionReuse() {
    if (http::t_reused) return;
    http::t_reused = curl_easy_init();
    owner_ = http::t_reused != nullptr;
}

ConnectionReuse::~ConnectionReuse() {
    if (owner_) curl_easy_cleanup(std::exchange(http::t_reused, nullptr));
}

}  // namespace vantle

namespace vantle::http {

void initialize_transport() {
    std::call_once(g_curl_once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

}  // namespace vantle::http
