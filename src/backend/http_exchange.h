#pragma once
// What the HttpClient's calls share with the transport that carries them out
// (libcurl on Linux, WinHTTP on Windows): one exchange, described.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "backend/http_client.h"

namespace vantle::http {

enum class Method { Get, Head, Post, Delete, Download };

struct Exchange {
    Method method = Method::Get;
    std::string url;
    std::string bearer;
    const std::string* post_body = nullptr;
    std::string range;  // "first-last" or empty
    std::FILE* file = nullptr;
    const ProgressCallback* progress = nullptr;
    RateLimiter* limiter = nullptr;
    std::string if_range;
    // A download: the most body bytes that may go into `file` (-1: no limit).
    // A body that runs past it is cut there and the exchange fails
    // (HttpResponse::sent_too_much): bytes meant for one place in a file
    // never spill into the next.
    std::int64_t body_limit = -1;
};

// A download that receives nothing for this long has stalled: it fails, so
// its retry (or the file host, after a mirror) comes within half a minute.
inline constexpr int kStallSeconds = 20;

// The transport's process-wide set-up, done once before the first exchange.
void initialize_transport();

// Carries out one exchange. True when a response arrived (any status);
// `written` counts the body bytes put into `ex.file`.
//
// Every transport keeps the same rules: API calls (Get, Post, Delete) follow
// no redirect; Head and Download follow up to five, never from https to http;
// time-outs as the client says for API calls, none but a stall limit for
// downloads; only a 2xx body goes into the file, and a ranged request
// answered with 200 is stopped before any of it is written (`range_ignored`).
bool perform(const HttpClient& client, const Exchange& ex, HttpResponse& response, std::int64_t& written);

// After `length` body bytes: waits as long as the shared budget says, in short
// slices that ask `progress`, so a pause or cancel is noticed at once. False
// when the callback asked to stop.
bool keep_pace(RateLimiter* limiter, const ProgressCallback* progress, std::int64_t written, std::size_t length);

// Tells the client's log about a finished exchange.
void log_exchange(const HttpClient& client, const Exchange& ex, const HttpResponse& response, std::int64_t written,
                  std::chrono::steady_clock::time_point started);

}  // namespace vantle::http
