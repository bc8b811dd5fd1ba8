/*
 * Turns the client's public calls into Exchange descriptions and hands them to the transport
 * through one checked entry point. API calls return the whole response, with failures recorded
 * inside it; downloads write to a caller's file and return true just for the status they expect.
 * The pacing and logging helpers in `http` and the header parser hold no state between calls: what
 * they learn goes into the response or to the client's log.
 */
#include "backend/http_client.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "backend/http_exchange.h"
#include "core/web_address.h"

namespace vantle {

namespace http {

// Makes a transfer wait until the limiter has budget for the `length` bytes just handled. Returns
// false when the progress callback asks to stop during the wait; without a limiter it returns true
// at once and does not call it.
bool keep_pace(RateLimiter* limiter, const ProgressCallback* progress, std::int64_t written, std::size_t length) {
    if (!limiter) return true;
    using namespace std::chrono;
    const auto due = steady_clock::now() + limiter->take(static_cast<std::int64_t>(length));
    while (steady_clock::now() < due) {
        // Sleeps in slices of at most 50 ms so a cancel is noticed soon: a wait of 120 ms becomes
        // about 50, 50 and 20, with the callback asked after each.
        std::this_thread::sleep_for(std::min<steady_clock::duration>(due - steady_clock::now(), milliseconds(50)));
        if (progress && *progress && !(*progress)(written)) return false;
    }
    return true;
}

void log_exchange(const HttpClient& client, const Exchange& ex, const HttpResponse& response, std::int64_t written,
                  std::chrono::steady_clock::time_point started) {
    if (!client.log) return;
    // Indexed by the numeric value of Method, so the order must match that enum; the last entry
    // shows a download as GET.
    static constexpr const char* kMethodNames[] = {"GET", "HEAD", "POST", "DELETE", "GET"};
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    // A download's bytes go to the file and not into `body`, so its size comes from `written`.
    const std::int64_t received =
        ex.method == Method::Download ? written : static_cast<std::int64_t>(response.body.size());
    client.log(describe_exchange(kMethodNames[static_cast<int>(ex.method)], ex.url, ex.range, response, received,
                                 elapsed.count()));
}

}  // namespace http

using http::Exchange;
using http::Method;

namespace {

// Every exchange goes through here: an address that is not http:// or
// https:// is refused before the transport sees it, so no bytes of a
// backend's choosing reach another kind of service.
bool checked_perform(const HttpClient& client, const Exchange& ex, HttpResponse& response, std::int64_t& written) {
    // Reset first, so a refused exchange reports 0 bytes and the caller's counter covers this call
    // alone, not a running total.
    written = 0;
    if (!is_web_address(ex.url)) {
        response.refused_address = true;
        response.error = web_address_refusal(ex.url);
        // Refusals are logged too, with the current time as the start, so they show about 0 ms.
        http::log_exchange(client, ex, response, 0, std::chrono::steady_clock::now());
        return false;
    }
    return http::perform(client, ex, response, written);
}

}  // namespace

// Prepares the transport before this client can run an exchange.
HttpClient::HttpClient() { http::initialize_transport(); }

// Takes one raw header line and stores the fields the client uses; other headers are ignored.
// Lines must arrive in order, because a status line wipes what earlier ones set.
void HttpClient::parse_header_line(const std::string& line, HttpResponse& response) {
    // The lowered copy serves to match names, which are case-insensitive; values come from the
    // original line, since an ETag's case matters.
    std::string lower = line;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (line.size() > 14 && lower.rfind("content-length:", 0) == 0) {
        // The name with its colon is 15 characters, so the number starts at offset 15; strtoll
        // skips the blanks before it. Without digits, or on overflow, the length keeps its earlier
        // value.
        const char* begin = line.c_str() + 15;
        char* end = nullptr;
        errno = 0;
        const long long value = std::strtoll(begin, &end, 10);
        if (end != begin && errno != ERANGE) response.content_length = value;
    }
    if (line.size() > 13 && lower.rfind("accept-ranges:", 0) == 0 && line.find("bytes") != std::string::npos) {
        response.accept_ranges = true;
    }
    // Cuts off the name and trims blanks and the line ending; `name_length` counts the colon, so
    // "etag:" is 5.
    auto value_of = [&](std::size_t name_length) {
        std::string value = line.substr(name_length);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(value.begin());
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.pop_back();
        return value;
    };
    if (lower.rfind("etag:", 0) == 0) response.etag = value_of(5);
    if (lower.rfind("retry-after:", 0) == 0) {
        // Trimming matters here: a leftover line ending would fail the test that the number
        // reaches the end of the text. "120" gives 120, while "120s" is ignored.
        const std::string value = value_of(12);
        char* end = nullptr;
        errno = 0;
        const long long seconds = std::strtoll(value.c_str(), &end, 10);
        // Seconds only; an HTTP date is rare from file hosts and is treated as none.
        if (end != value.c_str() && *end == '\0' && errno != ERANGE && seconds >= 0) response.retry_after_seconds = seconds;
    }
    if (lower.rfind("last-modified:", 0) == 0) response.last_modified = value_of(14);
    if (lower.rfind("content-type:", 0) == 0) response.content_type = value_of(13);
    // Keeps the first of several such headers within one response.
    if (lower.rfind("proxy-authenticate:", 0) == 0 && response.proxy_authenticate.empty())
        response.proxy_authenticate = value_of(19);
    // Each response of a redirect chain starts its headers afresh.
    if (lower.rfind("http/", 0) == 0) {
        // Without this reset, a redirect's ETag or length would be taken for that of the file it
        // leads to. -1 stands for "not sent".
        response.etag.clear();
        response.last_modified.clear();
        response.retry_after_seconds = -1;
        response.accept_ranges = false;
        response.content_length = -1;
        response.proxy_authenticate.clear();
        response.content_type.clear();
    }
}

HttpResponse HttpClient::get(const std::string& url, const std::string& bearer_token) const {
    HttpResponse r;
    std::int64_t written = 0;
    // The result can be dropped because the response itself tells: status 0 with `error` set when
    // nothing arrived.
    checked_perform(*this, {Method::Get, url, bearer_token, nullptr, {}, nullptr, nullptr, nullptr, {}}, r, written);
    return r;
}

HttpResponse HttpClient::head(const std::string& url) const {
    HttpResponse r;
    std::int64_t written = 0;
    checked_perform(*this, {Method::Head, url, {}, nullptr, {}, nullptr, nullptr, nullptr, {}}, r, written);
    return r;
}

HttpResponse HttpClient::post_json(const std::string& url, const std::string& body,
                                   const std::string& bearer_token) const {
    HttpResponse r;
    std::int64_t written = 0;
    // The body is passed by pointer and not copied; it stays valid because the call blocks until
    // the exchange ends.
    checked_perform(*this, {Method::Post, url, bearer_token, &body, {}, nullptr, nullptr, nullptr, {}}, r, written);
    return r;
}

HttpResponse HttpClient::delete_resource(const std::string& url, const std::string& bearer_token) const {
    HttpResponse r;
    std::int64_t written = 0;
    checked_perform(*this, {Method::Delete, url, bearer_token, nullptr, {}, nullptr, nullptr, nullptr, {}}, r, written);
    return r;
}

bool HttpClient::download_range(const std::string& url, std::int64_t first, std::int64_t last, std::FILE* file,
                                std::int64_t& bytes_written, HttpResponse& response, const ProgressCallback& progress,
                                RateLimiter* limiter, const std::string& if_range) const {
    const std::string range = std::to_string(first) + "-" + std::to_string(last);
    // Both ends are inclusive, hence the + 1: 0 to 1023 gives the range "0-1023" and an expected
    // length of 1024.
    const Exchange ex{Method::Download, url, {}, nullptr, range, file, &progress, limiter, if_range, last - first + 1};
    if (!checked_perform(*this, ex, response, bytes_written)) return false;
    // A completed exchange with another status is also false; the caller reads `response` to tell
    // the cases apart.
    return response.status == 206;
}

bool HttpClient::download_ranges(const std::string& url, const std::string& ranges, std::FILE* file,
                                 std::int64_t& bytes_written, HttpResponse& response, const ProgressCallback& progress,
                                 RateLimiter* limiter, const std::string& if_range) const {
    // Unlike download_range, gives no expected length: a multipart answer adds boundaries and part
    // headers to the bytes asked for.
    const Exchange ex{Method::Download, url, {}, nullptr, ranges, file, &progress, limiter, if_range};
    if (!checked_perform(*this, ex, response, bytes_written)) return false;
    return response.status == 206;
}

bool HttpClient::download_whole(const std::string& url, std::FILE* file, std::int64_t& bytes_written,
                                HttpResponse& response, const ProgressCallback& progress,
                                RateLimiter* limiter) const {
    const Exchange ex{Method::Download, url, {}, nullptr, {}, file, &progress, limiter, {}};
    if (!checked_perform(*this, ex, response, bytes_written)) return false;
    // No range was asked for, so a partial answer (206) does not count as success here.
    return response.status == 200;
}

}  // namespace vantle
