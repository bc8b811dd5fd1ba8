// The HTTP transport on WinHTTP, the system's own stack: TLS through SChannel
// and the Windows certificate store, the user's proxy settings.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <vector>

#include "backend/http_client.h"
#include "core/files.h"
#include "backend/http_exchange.h"
#include "core/windows_text.h"

namespace vantle::http {
namespace {

// One session for the process: WinHTTP's handles may serve several threads.
HINTERNET g_session = nullptr;
// Guards the one write to g_session: threads that arrive while the set-up runs wait for it, and
// afterwards the handle is read without a lock.
std::once_flag g_session_once;

// Closes a WinHTTP handle when it goes out of scope.
struct InternetHandle {
    HINTERNET handle = nullptr;
    explicit InternetHandle(HINTERNET h) : handle(h) {}
    // Handles close in reverse order of declaration, so in `perform` the request goes before the
    // connection it was opened on.
    ~InternetHandle() {
        if (handle) WinHttpCloseHandle(handle);
    }
    // A copy would close the same handle a second time.
    InternetHandle(const InternetHandle&) = delete;
    InternetHandle& operator=(const InternetHandle&) = delete;
    explicit operator bool() const { return handle != nullptr; }
};

// What went wrong, in words close to what the Linux build says.
std::string failure_text(DWORD code, const std::wstring& host, INTERNET_PORT port) {
    const std::string where = from_wide(host) + " port " + std::to_string(port);
    switch (code) {
        case ERROR_WINHTTP_CANNOT_CONNECT: return "Failed to connect to " + where;
        case ERROR_WINHTTP_CONNECTION_ERROR: return "Connection to " + where + " was reset";
        case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "Could not resolve host: " + from_wide(host);
        case ERROR_WINHTTP_TIMEOUT: return "Operation timed out";
        // These certificate and TLS failures share one text; a code without a case falls through
        // to the system's own message below.
        case ERROR_WINHTTP_SECURE_FAILURE:
        case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
        case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
        case ERROR_WINHTTP_SECURE_INVALID_CA:
        case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
        case ERROR_WINHTTP_SECURE_INVALID_CERT:
        case ERROR_WINHTTP_SECURE_CERT_REVOKED: return "The server's TLS certificate could not be verified";
        case ERROR_WINHTTP_REDIRECT_FAILED: return "A redirect pointed somewhere it may not go";
        case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return "The server sent an invalid response";
        case ERROR_WINHTTP_UNRECOGNIZED_SCHEME: return "Unsupported protocol";
        case ERROR_WINHTTP_INVALID_URL: return "Malformed address";
        default: break;
    }
    // WinHTTP's own messages live in its module.
    return windows_error_text(code, GetModuleHandleW(L"winhttp.dll"));
}

// Reads one header as text in two calls: the first, without a buffer, fails on purpose and leaves
// the needed size in `size`; the second fills the string. A header that is absent gives an empty
// string.
std::wstring query_text(HINTERNET request, DWORD what) {
    DWORD size = 0;
    WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                        WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
    // Sizes are in bytes and the first one counts the terminating null, the second does not. For a
    // value of "abc" the first call says 8, so 4 characters are allocated; the second says 6, and
    // the resize trims the text to 3.
    std::wstring text(size / sizeof(wchar_t), L'\0');
    if (!WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size, WINHTTP_NO_HEADER_INDEX))
        return {};
    text.resize(size / sizeof(wchar_t));
    return text;
}

// A download is a plain GET on the wire; what sets it apart is its headers, time limits and where
// its body goes.
const wchar_t* verb_of(Method method) {
    switch (method) {
        case Method::Head: return L"HEAD";
        case Method::Post: return L"POST";
        case Method::Delete: return L"DELETE";
        case Method::Get:
        case Method::Download: break;
    }
    return L"GET";
}

void set_number(HINTERNET handle, DWORD option, DWORD value) {
    WinHttpSetOption(handle, option, &value, sizeof value);
}

}  // namespace

}  // namespace vantle::http

namespace vantle {

// WinHTTP keeps the process's connections in its session and reuses them by
// itself.
ConnectionReuse::ConnectionReuse() = default;
ConnectionReuse::~ConnectionReuse() = default;

}  // namespace vantle

namespace vantle::http {

// Has to run before the first `perform`. If neither way of opening works, g_session stays null,
// the once-flag is spent all the same, and each later exchange fails with a text saying so.
void initialize_transport() {
    std::call_once(g_session_once, [] {
        const std::wstring agent = to_wide(kUserAgent);
        // The user's proxy settings, found the way the system finds them;
        // older systems only know the static setting.
        g_session = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                WINHTTP_NO_PROXY_BYPASS, 0);
        if (!g_session)
            g_session = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                    WINHTTP_NO_PROXY_BYPASS, 0);
        if (g_session) {
            // A bit mask: TLS 1.3 joins 1.2 only when the SDK headers used for the build define
            // its flag.
            DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
#ifdef WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3
            protocols |= WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
#endif
            WinHttpSetOption(g_session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
        }
    });
}

namespace {

// Where an exchange goes: its host and port, and its path with the query.
struct Target {
    std::wstring host;
    INTERNET_PORT port = 0;
    std::wstring path;
    bool secure = false;
};

// `url` taken apart; the failure's text, or empty.
std::string crack(const std::string& url, Target& target) {
    const std::wstring wide = to_wide(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    // A length of -1 asks WinHttpCrackUrl for pointers into `wide` instead of copies. The parts
    // are not null-terminated, so they are copied out below with their lengths while `wide` is
    // still alive.
    parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    // The empty case is caught first because a length of 0 tells WinHttpCrackUrl to measure the
    // string itself.
    if (wide.empty() || !WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts))
        return "Malformed address: " + url;
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)
        return "Unsupported protocol in " + url;
    target.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    target.host.assign(parts.lpszHostName, parts.dwHostNameLength);
    // Filled in even when the address names no port: 80 for http, 443 for https.
    target.port = parts.nPort;
    target.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
    // The extra part brings its own question mark, so "/a/b" and "?x=1" join to "/a/b?x=1".
    target.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (target.path.empty()) target.path = L"/";
    return {};
}

// Time limits and redirects. API calls have the client's time limit for each
// step; downloads only a stall limit, as long as a slow but live transfer needs.
void set_request_options(HINTERNET request, const HttpClient& client, const Exchange& ex) {
    const bool download = ex.method == Method::Download;
    // At least one second, because WinHTTP takes a time-out of 0 as no limit: a setting of 0 gives
    // 1000 ms, 30 gives 30000.
    const int api_ms = std::max(1, client.timeout_seconds.load()) * 1000;
    const int stall_ms = kStallSeconds * 1000;
    // The order is resolve, connect, send, receive. Each limit covers a single step, so a body
    // that trickles in could outlast them all; `read_body` therefore holds API calls to an overall
    // deadline as well.
    WinHttpSetTimeouts(request, download ? 15000 : 10000, download ? 15000 : 10000, download ? stall_ms : api_ms,
                       download ? stall_ms : api_ms);
    if (download || ex.method == Method::Head) {
        set_number(request, WINHTTP_OPTION_REDIRECT_POLICY, WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP);
        set_number(request, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, 5);
    } else {
        // A token must never travel to another address.
        set_number(request, WINHTTP_OPTION_REDIRECT_POLICY, WINHTTP_OPTION_REDIRECT_POLICY_NEVER);
    }
}

// Builds the extra headers as one block, each line closed by CRLF as WinHTTP expects. A Head goes
// out without the token even when one is set.
std::wstring request_headers(const Exchange& ex) {
    std::wstring headers;
    if (!ex.bearer.empty() && ex.method != Method::Head) headers += L"Authorization: Bearer " + to_wide(ex.bearer) + L"\r\n";
    if (ex.method == Method::Post) headers += L"Content-Type: application/json\r\n";
    // Here the unit is written out, so a range of "0-99" becomes "bytes=0-99"; libcurl adds that
    // prefix itself.
    if (!ex.range.empty()) headers += L"Range: bytes=" + to_wide(ex.range) + L"\r\n";
    // With If-Range the server sends the part only if its file still matches the validator;
    // otherwise it answers 200 with the whole file, which `perform` reports as `range_ignored`.
    if (!ex.if_range.empty()) headers += L"If-Range: " + to_wide(ex.if_range) + L"\r\n";
    return headers;
}

// The final response's status, and its header lines read as the Linux build reads them.
DWORD read_head(HINTERNET request, HttpResponse& response) {
    // Stays 0 if the query below fails, which counts as neither a success nor a redirect.
    DWORD status = 0;
    DWORD status_size = sizeof status;
    WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                        &status, &status_size, WINHTTP_NO_HEADER_INDEX);
    const std::string raw = from_wide(query_text(request, WINHTTP_QUERY_RAW_HEADERS_CRLF));
    // Cuts the block at each CRLF and passes the lines on with their ending restored, status line
    // included. For "A: 1", "B: 2" and the closing blank line, `at` goes 0, 6, 12, 14: the blank
    // line is skipped and 14 is the end. A last line without CRLF also ends the loop, as `at` then
    // moves past the size.
    for (std::size_t at = 0; at < raw.size();) {
        const std::size_t end = raw.find("\r\n", at);
        const std::size_t stop = end == std::string::npos ? raw.size() : end;
        if (stop > at) HttpClient::parse_header_line(raw.substr(at, stop - at) + "\r\n", response);
        at = stop + 2;
    }
    if (status >= 300 && status < 400) response.location = from_wide(query_text(request, WINHTTP_QUERY_LOCATION));
    return status;
}

// The body, into the response (API calls) or the exchange's file (a
// successful download), paced by the budget; the failure's text, or empty.
std::string read_body(HINTERNET request, const HttpClient& client, const Exchange& ex, DWORD status,
                      std::chrono::steady_clock::time_point started, const Target& target, HttpResponse& response,
                      std::int64_t& written) {
    const bool download = ex.method == Method::Download;
    // The body of an error answer to a download is still read to its end but dropped, so an error
    // page never lands among the file's bytes.
    const bool keep_in_file = ex.file && status >= 200 && status < 300;
    std::size_t block = 64 * 1024;
    // The block follows the rate within bounds: 10 kbps gives 160, raised to 1024 bytes; 100 gives
    // 1600; 5000 gives 80000, lowered to 16384.
    if (ex.limiter) {
        // Small reads keep the pacing smooth at low rates.
        if (const std::int64_t kbps = ex.limiter->rate_kbps(); kbps > 0)
            block = static_cast<std::size_t>(std::clamp<std::int64_t>(kbps * 16, 1024, 16384));
    }
    std::vector<char> buffer(block);
    // Counted from the start of `perform`, so connecting and sending use up part of it. Only API
    // calls are held to it, after each block they read.
    const auto deadline = started + std::chrono::seconds(std::max(1, client.timeout_seconds.load()));
    std::int64_t received = 0;
    for (;;) {
        DWORD got = 0;
        if (!WinHttpReadData(request, buffer.data(), static_cast<DWORD>(buffer.size()), &got))
            return failure_text(GetLastError(), target.host, target.port);
        // A successful read of zero bytes is how WinHTTP marks the end of the body.
        if (got == 0) break;
        received += got;
        if (!download) {
            response.body.append(buffer.data(), got);
            if (std::chrono::steady_clock::now() > deadline) return "Operation timed out";
            continue;
        }
        if (keep_in_file) {
            std::size_t take = got;
            // With a limit of 1000, 900 bytes written and 300 just read, only 100 go into the file
            // and the exchange then fails. A body that ends exactly on the limit passes.
            if (ex.body_limit >= 0 && static_cast<std::int64_t>(got) > ex.body_limit - written) {
                take = static_cast<std::size_t>(std::max<std::int64_t>(0, ex.body_limit - written));
                response.sent_too_much = true;
            }
            // Cleared so that a short write is not judged by an error number left over from an
            // earlier call.
            errno = 0;
            const std::size_t put = take == 0 ? 0 : std::fwrite(buffer.data(), 1, take, ex.file);
            // Counted before the checks below, so that `written` matches what reached the file
            // even when the exchange fails.
            written += static_cast<std::int64_t>(put);
            if (response.sent_too_much) return "the server sent more than the part asked for";
            if (put < take) {
                response.disk_full = write_failure_code(last_system_error()) == ErrorCode::DISK_FULL;
                return response.disk_full ? "the disk is full" : "cannot write the downloaded bytes";
            }
        }
        // Asked here as well as in `keep_pace`, so a download without a limiter can be stopped
        // too.
        if (ex.progress && *ex.progress && !(*ex.progress)(written)) return "the transfer was stopped";
        // The budget is charged with the bytes received, not those kept: a dropped error page used
        // the link just the same.
        if (!keep_pace(ex.limiter, ex.progress, written, got)) return "the transfer was stopped";
    }
    // WinHTTP ends a body the server cut short as if it were whole.
    if (response.content_length >= 0 && received < response.content_length)
        return "the connection closed with " + std::to_string(response.content_length - received) +
               " bytes of the body still to come";
    return {};
}

}  // namespace

// Works down from session to connection to request, then reads the head before the body, because
// the status and content length decide how the body is treated. Each way out goes through
// `finish`, so an exchange is logged once whether it worked or not.
bool perform(const HttpClient& client, const Exchange& ex, HttpResponse& response, std::int64_t& written) {
    written = 0;
    const auto started = std::chrono::steady_clock::now();
    const auto finish = [&](bool completed) {
        log_exchange(client, ex, response, written, started);
        return completed;
    };
    // Sets the status to 0, even if the server had already answered, but leaves flags such as
    // `sent_too_much` and `disk_full` for the caller to tell failures apart.
    const auto failed = [&](std::string text) {
        response.status = 0;
        response.error = std::move(text);
        return finish(false);
    };
    if (!g_session) return failed("the network stack (WinHTTP) could not be opened");
    Target target;
    if (std::string refused = crack(ex.url, target); !refused.empty()) return failed(std::move(refused));

    // This only prepares a handle; the network is first used by WinHttpSendRequest, so an unknown
    // host or a refused connection shows up there.
    const InternetHandle connection(WinHttpConnect(g_session, target.host.c_str(), target.port, 0));
    if (!connection) return failed(failure_text(GetLastError(), target.host, target.port));
    const InternetHandle request(WinHttpOpenRequest(connection.handle, verb_of(ex.method), target.path.c_str(), nullptr,
                                                    WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                    target.secure ? WINHTTP_FLAG_SECURE : 0));
    if (!request) return failed(failure_text(GetLastError(), target.host, target.port));
    set_request_options(request.handle, client, ex);

    const std::wstring headers = request_headers(ex);
    const std::string* body = ex.method == Method::Post ? ex.post_body : nullptr;
    const DWORD body_size = body ? static_cast<DWORD>(body->size()) : 0;
    // The -1 lets WinHTTP measure the null-terminated headers. The body goes out whole in this
    // call, hence the same size twice. The response is awaited only if sending worked, so
    // GetLastError belongs to whichever call failed.
    if (!WinHttpSendRequest(request.handle, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                            headers.empty() ? 0 : static_cast<DWORD>(-1),
                            body ? const_cast<char*>(body->data()) : WINHTTP_NO_REQUEST_DATA, body_size, body_size, 0) ||
        !WinHttpReceiveResponse(request.handle, nullptr))
        return failed(failure_text(GetLastError(), target.host, target.port));

    const DWORD status = read_head(request.handle, response);
    if (ex.method == Method::Download && !ex.range.empty() && status == 200) {
        // The whole body where a part was asked for: stopped before any of it lands where a part belongs.
        response.status = 200;
        response.range_ignored = true;
        response.error = "the server sent the whole file instead of the part asked for";
        // Not `failed`, which would overwrite the status of 200 with 0.
        return finish(false);
    }
    // A Head answer may state a content length but carries no body; reading it here would make it
    // look cut short.
    if (ex.method != Method::Head) {
        if (std::string cut = read_body(request.handle, client, ex, status, started, target, response, written);
            !cut.empty())
            return failed(std::move(cut));
    }
    // Set only once the body is complete. A 404 or 500 ends here too and returns true: the caller
    // has to look at the status.
    response.status = static_cast<std::int32_t>(status);
    response.error.clear();
    return finish(true);
}

}  // namespace vantle::http
