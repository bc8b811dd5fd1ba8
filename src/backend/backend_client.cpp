/*
 * Talks to the backend over HTTP and keeps the sign-in session that those calls need. Account and
 * download calls go through send_authorized, which renews the session once on a 401 and repeats
 * the request; sign-in, renewal and the version list are sent without an access token. Tokens,
 * email and the ended flag are shared between threads under session_mutex_, which is released
 * before network or store work starts. New tokens go to memory first and then to the token store.
 * Failed answers are turned into user messages by map_http_error, or by not_a_backend when
 * something else seems to have replied.
 */
#include "backend/backend_client.h"

#include "backend/proxy.h"
#include "core/web_address.h"
#include "core/files.h"
#include "core/json.h"
#include "core/system.h"

namespace vantle {
namespace {

// The parsed body of a 200 answer; otherwise false with the mapped error, or
// with `unreadable` when the body is not JSON.
bool json_answer(const BackendClient& client, const HttpResponse& r, const char* unreadable, JsonValue& body,
                 ErrorInfo& error) {
    if (r.status != 200) {
        error = client.map_http_error(r);
        return false;
    }
    ErrorInfo parse_error;
    if (!parse_json(r.body, body, parse_error)) {
        // A 200 that is not JSON suggests a wrong address, so the parser's own message is dropped
        // in favour of an excerpt of the answer followed by the caller's text.
        error = client.not_a_backend(r);
        error.message += " (" + std::string(unreadable) + ")";
        return false;
    }
    return true;
}

}  // namespace

// Keeps letters, digits and the four marks below, and writes every other byte as a percent sign
// and two hex digits. A slash in an id therefore cannot split the path: "a/b" becomes "a%2Fb",
// since 0x2F gives hex[2] and hex[15].
std::string percent_encode_segment(const std::string& text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : text) {
        // Where char is signed, a byte above 0x7F would be negative and the shift below would
        // index before the table.
        const auto b = static_cast<unsigned char>(ch);
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
            b == '_' || b == '~') {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(hex[b >> 4]);
            out.push_back(hex[b & 0x0F]);
        }
    }
    return out;
}

BackendClient::BackendClient(LauncherConfig config, const HttpClient& http, std::unique_ptr<TokenStore> store)
    : config_(std::move(config)), http_(http), store_(std::move(store)) {}

// Paths passed in begin with a slash, so those ending the configured URL are removed to avoid a
// double one.
std::string BackendClient::make_url(const std::string& path) const {
    std::string base = config_.backend_url;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + path;
}

// The order of the tests matters. Failures without a usable answer come first, then statuses that
// are judged without the body, and only then the body's own error code and message. Of the 401
// cases, an ended session is tested before a proxy refusal, and an unexplained 4xx is handled
// last.
ErrorInfo BackendClient::map_http_error(const HttpResponse& response) const {
    ErrorInfo error;
    if (response.refused_address) {
        error.set(ErrorCode::UNSUPPORTED_URL, "The backend URL " + without_credentials(config_.backend_url) +
                                                  " cannot be used: " + response.error + ".");
        return error;
    }
    // Status 0 means that no HTTP answer arrived; response.error holds the reason from the
    // transport.
    if (response.status == 0) {
        error.set(ErrorCode::NET_OFFLINE, "Could not reach the backend at " + without_credentials(config_.backend_url) + " (" +
                                              response.error + "). Check your connection and that the backend is running.");
        return error;
    }
    if (response.status >= 300 && response.status < 400) {
        error.set(ErrorCode::BACKEND_UNAVAILABLE,
                  "The backend at " + without_credentials(config_.backend_url) + " sent this request on to " +
                      (response.location.empty() ? std::string("another address") : response.location) +
                      "; the launcher does not follow redirects with your session. Check the backend URL.");
        return error;
    }
    if (response.status == 407) return proxy_auth_refusal(config_.backend_url, response);
    if (response.status >= 500) {
        error.set(ErrorCode::BACKEND_UNAVAILABLE,
                  "The backend returned an error (HTTP " + std::to_string(response.status) + "). Try again shortly.");
        return error;
    }
    std::string code_text;
    std::string message;
    JsonValue body;
    ErrorInfo parse_error;
    // A body that is not a JSON object leaves both strings empty, and an empty code_text is what
    // the tests below take as unexplained by the backend.
    if (parse_json(response.body, body, parse_error) && body.is_object()) {
        code_text = get_string(body, "error");
        message = get_string(body, "message");
    }
    // A token refused once the backend would not renew the session: the
    // session ended (not a wrong code, which has its own error).
    if (response.status == 401 && (code_text.empty() || code_text == "invalid_token")) {
        std::lock_guard lock(session_mutex_);
        // Set by refresh_session when the backend rejected the refresh token, and reset by
        // store_tokens at the next sign-in. Without the flag, a 401 goes on to the tests below.
        if (session_ended_)
            return make_error(ErrorCode::SESSION_ENDED,
                              "Your session has ended: it was signed out from another device, or it expired. "
                              "Sign in again.");
    }
    // Some proxies (tinyproxy) answer wrong credentials with 401 rather than
    // 407: a 401 the backend did not explain, through a proxy given
    // credentials, is taken to be the proxy's.
    if (response.status == 401 && code_text.empty() && proxy_for(config_.backend_url).has_credentials)
        return proxy_auth_refusal(config_.backend_url, response);
    // A client error the backend did not explain in its own words comes from
    // something else at that address (a web server's 404 page, a portal).
    if (code_text.empty() && response.status >= 400 && response.status < 500) return not_a_backend(response);
    // Still reached by an error code that came without a message, and by statuses such as 204
    // where the caller required 200.
    if (message.empty()) message = "The backend returned HTTP " + std::to_string(response.status) + ".";
    error.set(error_code_for(code_text), message);
    return error;
}

ErrorInfo BackendClient::not_a_backend(const HttpResponse& response) const {
    // What came back, short and printable.
    std::string seen;
    // Runs of blanks and line breaks shrink to one space, leading ones vanish and control
    // characters are dropped, so "Not", a newline, three spaces and "Found" come out as "Not
    // Found".
    for (const char c : response.body) {
        const bool space = c == ' ' || c == '\n' || c == '\r' || c == '\t';
        if (space && (seen.empty() || seen.back() == ' ')) continue;
        if (!space && (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)) continue;
        seen += space ? ' ' : c;
        // Caps the excerpt at 60 bytes plus the dots, so that a whole web page does not end up in
        // the message.
        if (seen.size() >= 60) {
            seen += "...";
            break;
        }
    }
    std::string answer = "HTTP " + std::to_string(response.status);
    if (!seen.empty()) answer += ", \"" + seen + "\"";
    return make_error(ErrorCode::NOT_A_BACKEND,
                      "The backend URL " + without_credentials(config_.backend_url) +
                          " answered, but not as a Vantle backend does (" + answer +
                          "). Check the address: `vantle config get base_url`, or Settings in the window.");
}

// Sends once, with no renewal and no check of the status. The body is used by Post alone; an empty
// token is passed for calls made before there is a session.
HttpResponse BackendClient::send(Method method, const std::string& path, const std::string& body,
                                 const std::string& token) {
    const std::string url = make_url(path);
    switch (method) {
        case Method::Get: return http_.get(url, token);
        case Method::Post: return http_.post_json(url, body, token);
        case Method::Delete: return http_.delete_resource(url, token);
    }
    return {};
}

// Sends with the current access token and, on a 401, renews the session and sends once more. The
// second answer is returned whatever it is, so a backend that keeps answering 401 cannot cause a
// loop. Because the request may go out twice, a new call that uses this must tolerate being
// repeated after a 401.
HttpResponse BackendClient::send_authorized(Method method, const std::string& path, const std::string& body) {
    HttpResponse response = send(method, path, body, access_token());
    if (response.status == 401 && !refresh_token().empty()) {
        // A failed refresh leaves the 401, which the caller maps and reports.
        ErrorInfo refresh_failed;
        // access_token() is read again here, because refresh_session has just replaced the token
        // that was refused.
        if (refresh_session(refresh_failed)) response = send(method, path, body, access_token());
    }
    return response;
}

// ---- session ----

std::string BackendClient::access_token() const {
    // The token is returned by value: the lock covers the copy only, and a renewal on another
    // thread cannot change what the caller holds.
    std::lock_guard lock(session_mutex_);
    return access_token_;
}

std::string BackendClient::refresh_token() const {
    std::lock_guard lock(session_mutex_);
    return refresh_token_;
}

bool BackendClient::signed_in() const {
    std::lock_guard lock(session_mutex_);
    // A session given by its refresh token alone gets its access token at the
    // first call (answered 401 without one, then renewed).
    return !access_token_.empty() || !refresh_token_.empty();
}

std::string BackendClient::email() const {
    std::lock_guard lock(session_mutex_);
    return email_;
}

// Copies all three under one lock, so a renewal cannot slip in between and pair an old access
// token with a new refresh token.
TokenSet BackendClient::session() const {
    std::lock_guard lock(session_mutex_);
    return {access_token_, refresh_token_, email_};
}

// Fills the session in memory from the store. A store that is absent or cannot be read clears the
// session and fails, whereas a readable store with nothing in it is a success and leaves memory as
// it was.
bool BackendClient::load_session(ErrorInfo& error) {
    TokenSet tokens;
    bool found = false;
    ErrorInfo store_error;
    if (!store_ || !store_->load(tokens, found, store_error)) {
        std::lock_guard lock(session_mutex_);
        access_token_.clear();
        refresh_token_.clear();
        email_.clear();
        return fail(error, ErrorCode::UNKNOWN, "Could not read the secure token store: " + store_error.message);
    }
    if (found) {
        std::lock_guard lock(session_mutex_);
        access_token_ = tokens.access_token;
        refresh_token_ = tokens.refresh_token;
        email_ = tokens.email;
    }
    return true;
}

// Replaces both tokens in memory, then saves them together with email_. When saving fails the
// result is false, yet the new tokens stay in memory and serve this run. A caller with a new email
// must set email_ beforehand, or the old one is saved beside the new tokens.
bool BackendClient::store_tokens(const std::string& access, const std::string& refresh, ErrorInfo& error) {
    TokenSet tokens;
    {
        std::lock_guard lock(session_mutex_);
        access_token_ = access;
        refresh_token_ = refresh;
        session_ended_ = false;
        // Copied under the lock so that the save below, which may be slow, runs without holding
        // it.
        tokens = {access_token_, refresh_token_, email_};
    }
    ErrorInfo store_error;
    if (!store_ || !store_->save(tokens, store_error)) {
        return fail(error, ErrorCode::UNKNOWN,
                    "Logged in, but tokens could not be saved securely: " + store_error.message);
    }
    return true;
}

// Forgets the session in memory first, so it is gone here even if the store then refuses. Having
// no store counts as success, since nothing could come back from it. session_ended_ is left alone;
// refresh_session sets it after this call.
bool BackendClient::clear_session(ErrorInfo& error) {
    {
        std::lock_guard lock(session_mutex_);
        access_token_.clear();
        refresh_token_.clear();
        email_.clear();
    }
    ErrorInfo store_error;
    if (!store_ || store_->clear(store_error)) return true;
    // Left in the store, the session would come back at the next start.
    return fail(error, ErrorCode::UNKNOWN,
                "Signed out here, but the stored session could not be removed: " + store_error.message);
}

// ---- sign-in and account ----

bool BackendClient::request_code(const std::string& email, std::int64_t& retry_after, ErrorInfo& error) {
    const HttpResponse r = send(Method::Post, "/auth/request-code", "{\"email\":" + json_quote(email) + "}", {});
    if (r.status != 200) {
        error = map_http_error(r);
        // When a new code can be asked for, if the backend said.
        JsonValue body;
        ErrorInfo unreadable;
        if (error.code == ErrorCode::AUTH_RATE_LIMITED && parse_json(r.body, body, unreadable) && body.is_object()) {
            const JsonValue* asked = find_member(body, "retry_after_seconds");
            // The -1 stands for a missing or unusable value, so retry_after changes only for a
            // positive wait.
            if (const std::int64_t wait = asked ? as_int64(*asked, -1) : -1; wait > 0) {
                retry_after = wait;
                // Rounds up, so the user is not told to come back too early: 60 seconds gives 119
                // / 60 = 1 minute, 61 gives 120 / 60 = 2.
                const std::int64_t minutes = (wait + 59) / 60;
                error.message += wait < 60 ? " A new code can be asked for in " + std::to_string(wait) + " seconds."
                                           : " A new code can be asked for in about " + std::to_string(minutes) +
                                                 (minutes == 1 ? " minute." : " minutes.");
            }
        }
        return false;
    }
    JsonValue body;
    ErrorInfo parse_error;
    // The 200 alone means success. An unreadable body or a missing field leaves retry_after as the
    // caller set it, and 60 is the fallback for a field without a usable number.
    if (parse_json(r.body, body, parse_error)) {
        if (const JsonValue* v = find_member(body, "retry_after_seconds")) retry_after = as_int64(*v, 60);
    }
    return true;
}

// Trades the emailed code for a token pair and makes it the current session. The device name and
// platform are sent along with the code. Nothing in the current session changes until both tokens
// have been found in the answer.
bool BackendClient::verify_code(const std::string& email, const std::string& code, const std::string& device_name,
                                ErrorInfo& error) {
    const std::string request = "{\"email\":" + json_quote(email) + ",\"code\":" + json_quote(code) +
                                ",\"device_name\":" + json_quote(device_name) +
                                ",\"device_platform\":" + json_quote(platform_id()) + "}";
    const HttpResponse r = send(Method::Post, "/auth/verify-code", request, {});
    JsonValue body;
    if (!json_answer(*this, r, "Backend returned an unreadable login response.", body, error)) return false;
    const std::string access = get_string(body, "access_token");
    const std::string refresh = get_string(body, "refresh_token");
    if (access.empty() || refresh.empty()) {
        return fail(error, ErrorCode::NOT_A_BACKEND, "Backend login response is missing tokens.");
    }
    {
        // Must come before store_tokens, which saves whatever email_ holds at that moment.
        std::lock_guard lock(session_mutex_);
        email_ = email;
    }
    return store_tokens(access, refresh, error);
}

// Exchanges a refresh token for a new pair without touching the session or the store, so
// refresh_session and adopt_refresh_token can each decide what a failure costs. The outputs are
// meant for use only when it returns true.
bool BackendClient::renew(const std::string& refresh, std::string& access, std::string& next_refresh,
                          bool& rejected, ErrorInfo& error) {
    rejected = false;
    const HttpResponse r = send(Method::Post, "/auth/refresh", "{\"refresh_token\":" + json_quote(refresh) + "}", {});
    if (r.status != 200) {
        // Tells a token the backend refused from a passing failure such as no connection or a 500,
        // after which the same token may still work.
        rejected = r.status == 401;
        error = map_http_error(r);
        return false;
    }
    JsonValue body;
    ErrorInfo parse_error;
    if (!parse_json(r.body, body, parse_error)) {
        return fail(error, ErrorCode::NOT_A_BACKEND, "Backend returned an unreadable refresh response.");
    }
    access = get_string(body, "access_token");
    next_refresh = get_string(body, "refresh_token");
    // The refresh token is replaced at each renewal, so an answer without a new one is refused as
    // incomplete rather than stored.
    if (access.empty() || next_refresh.empty()) {
        return fail(error, ErrorCode::NOT_A_BACKEND, "Backend refresh response is missing tokens.");
    }
    return true;
}

// Renews the stored session. Only a 401 from the backend ends it and clears the tokens; after a
// network or server failure they are kept, so a later call can try again.
bool BackendClient::refresh_session(ErrorInfo& error) {
    const std::string refresh = refresh_token();
    if (refresh.empty()) {
        return fail(error, ErrorCode::AUTH_OFFLINE, "No refresh token stored \xE2\x80\x94 please log in again.");
    }
    std::string access, next_refresh;
    bool rejected = false;
    if (!renew(refresh, access, next_refresh, rejected, error)) {
        if (rejected) {
            ErrorInfo not_cleared;  // the refresh failure is what the caller needs to hear
            (void)clear_session(not_cleared);
            std::lock_guard lock(session_mutex_);
            // Set after clearing, so that when send_authorized hands back its original 401,
            // map_http_error can report an ended session instead of a bare refusal.
            session_ended_ = true;
        }
        return false;
    }
    return store_tokens(access, next_refresh, error);
}

bool BackendClient::adopt_refresh_token(const std::string& refresh, const std::string& email, ErrorInfo& error) {
    // Checked with the backend before anything is replaced: a mistyped token
    // must not cost the session already stored.
    std::string access, next_refresh;
    bool rejected = false;
    if (!renew(refresh, access, next_refresh, rejected, error)) {
        // Only a refusal is worded as a bad token; an offline backend keeps its own message, since
        // the token may be fine.
        if (rejected) error.message = "The backend does not accept this token (" + error.message + ").";
        return false;
    }
    {
        std::lock_guard lock(session_mutex_);
        // Set before store_tokens for the same reason as in verify_code: the email is saved along
        // with the tokens.
        email_ = email;
    }
    return store_tokens(access, next_refresh, error);
}

// Signs out at the backend and then here. The request goes first because it needs the tokens that
// clear_session wipes. The local session is cleared whatever the backend answered, so a false
// return with a network error still leaves this machine signed out.
bool BackendClient::logout(ErrorInfo& error) {
    const HttpResponse r = send_authorized(Method::Post, "/auth/logout", "{}");
    if (!clear_session(error)) return false;
    // A 401 means the backend no longer accepts the session, which is the result that was asked
    // for.
    if (r.status == 200 || r.status == 401) return true;
    error = map_http_error(r);
    return false;
}

bool BackendClient::logout_all(std::int64_t& revoked, ErrorInfo& error) {
    const HttpResponse r = send_authorized(Method::Post, "/auth/logout-all", "{}");
    if (!clear_session(error)) return false;
    // With the session already refused there is no count to read, so this is a success with zero
    // devices.
    if (r.status == 401) {
        revoked = 0;
        return true;
    }
    if (r.status != 200) {
        error = map_http_error(r);
        return false;
    }
    revoked = 0;
    JsonValue body;
    ErrorInfo parse_error;
    // The 200 has already confirmed the sign-out; a body that cannot be read only loses the count,
    // which stays 0.
    if (parse_json(r.body, body, parse_error)) revoked = get_int64(body, "revoked_devices", 0);
    return true;
}

bool BackendClient::list_devices(std::vector<DeviceInfo>& devices, ErrorInfo& error) {
    const HttpResponse r = send_authorized(Method::Get, "/auth/devices", {});
    JsonValue body;
    if (!json_answer(*this, r, "Backend returned an unreadable devices response.", body, error)) return false;
    // Cleared only once the answer has parsed, so a failed call leaves the caller's list intact.
    // An answer without a "devices" array yields an empty list and still succeeds.
    devices.clear();
    if (const JsonValue* list = find_member(body, "devices"); list && list->is_array()) {
        for (const JsonValue& item : list->items) {
            if (!item.is_object()) continue;
            devices.push_back({get_string(item, "id"), get_string(item, "name"), get_string(item, "platform"),
                               get_string(item, "last_seen"), get_bool(item, "current", false)});
        }
    }
    return true;
}

bool BackendClient::revoke_device(const std::string& id, ErrorInfo& error) {
    // The id becomes part of the path, so it is encoded to remain a single segment.
    const HttpResponse r = send_authorized(Method::Delete, "/auth/devices/" + percent_encode_segment(id), {});
    if (r.status != 200) {
        error = map_http_error(r);
        return false;
    }
    return true;
}

// ---- downloads and reports ----

bool BackendClient::grant_download(const std::string& version, const std::string& platform, DownloadGrant& grant,
                                   ErrorInfo& error) {
    const HttpResponse r = send_authorized(
        Method::Post, "/downloads/grant",
        "{\"version\":" + json_quote(version) + ",\"platform\":" + json_quote(platform) + "}");
    JsonValue body;
    if (!json_answer(*this, r, "Backend returned an unreadable grant response.", body, error)) return false;
    // Built in a local and moved out at the end, so a failed call does not leave a half-filled
    // grant. The URL is the one field required here; a missing size is given as 0.
    DownloadGrant g{get_string(body, "url"), get_string(body, "expires_at"), get_string(body, "sha256"),
                    get_int64(body, "size_bytes", 0)};
    if (g.url.empty()) return fail(error, ErrorCode::NOT_A_BACKEND, "Backend grant response is missing the download URL.");
    grant = std::move(g);
    return true;
}

// Works as grant_download does, with the plugin's name in the request and its name and version
// read back from the answer.
bool BackendClient::grant_plugin(const std::string& version, const std::string& platform, const std::string& plugin,
                                 PluginGrant& grant, ErrorInfo& error) {
    const HttpResponse r = send_authorized(Method::Post, "/downloads/plugins/grant",
                                           "{\"version\":" + json_quote(version) + ",\"platform\":" +
                                               json_quote(platform) + ",\"plugin\":" + json_quote(plugin) + "}");
    JsonValue body;
    if (!json_answer(*this, r, "Backend returned an unreadable plugin-grant response.", body, error)) return false;
    PluginGrant g{get_string(body, "url"),   get_string(body, "expires_at"), get_string(body, "sha256"),
                  get_int64(body, "size_bytes", 0), get_string(body, "plugin"), get_string(body, "plugin_version")};
    if (g.url.empty()) {
        return fail(error, ErrorCode::NOT_A_BACKEND, "Backend plugin-grant response is missing the download URL.");
    }
    grant = std::move(g);
    return true;
}

bool BackendClient::report_installed(const std::string& version, const std::string& platform, ErrorInfo& error) {
    const HttpResponse r = send_authorized(
        Method::Post, "/downloads/installed",
        "{\"version\":" + json_quote(version) + ",\"platform\":" + json_quote(platform) + "}");
    // The status is the whole answer here; the body of a 200 is not read.
    if (r.status != 200) {
        error = map_http_error(r);
        return false;
    }
    return true;
}

bool BackendClient::report_error(const std::string& engine_version, const std::string& plugin,
                                 const std::string& message, const std::string& stack, std::string& report_id,
                                 ErrorInfo& error) {
    // An empty plugin or stack is sent as JSON null rather than as an empty string. The SendReport
    // job leaves both empty, so its reports carry two nulls.
    const std::string request = "{\"engine_version\":" + json_quote(engine_version) +
                                ",\"plugin\":" + (plugin.empty() ? std::string("null") : json_quote(plugin)) +
                                ",\"message\":" + json_quote(message) +
                                ",\"stack\":" + (stack.empty() ? std::string("null") : json_quote(stack)) + "}";
    const HttpResponse r = send_authorized(Method::Post, "/reports/error", request);
    JsonValue body;
    if (!json_answer(*this, r, "Backend returned an unreadable error-report response.", body, error)) return false;
    const std::string id = get_string(body, "report_id");
    // The report has already been accepted at this point, but the call still fails, because the
    // caller would have no ID to show.
    if (id.empty()) return fail(error, ErrorCode::NOT_A_BACKEND, "Backend accepted the report but returned no report ID.");
    report_id = id;
    return true;
}

// ---- manifest ----

bool BackendClient::fetch_manifest(const std::string& cache_file, Manifest& manifest, ErrorInfo& error) {
    // Sent without a token and without send_authorized, so the list can be fetched by a client
    // that has no session or store.
    const HttpResponse r = http_.get(make_url("/versions"), {});
    if (r.status != 200) {
        error = map_http_error(r);
        return false;
    }
    // Parsed before anything is written, so an unusable answer does not replace the last good copy
    // in the cache.
    if (ErrorInfo unreadable; !parse_manifest(r.body, manifest, unreadable)) {
        error = not_a_backend(r);
        error.message += " (" + unreadable.message + ")";
        return false;
    }
    if (cache_file.empty()) return true;
    // A cache that cannot be written only costs the offline list.
    const auto cut = cache_file.find_last_of('/');
    // A path without a slash has no folder to create. If the folder cannot be made, the write is
    // skipped and the fetch still succeeds.
    if (cut == std::string::npos || ensure_directory(cache_file.substr(0, cut))) {
        // The body is saved as received, so load_cached_manifest can read it with the same parser.
        ErrorInfo unwritten;
        (void)write_text_file_atomic(cache_file, r.body, unwritten);
    }
    return true;
}

// Reads the copy fetch_manifest saved. An unreadable file gives BACKEND_UNAVAILABLE, the code on
// which the RefreshManifest job joins this message to the fetch error; a damaged copy fails with
// the parser's error instead.
bool BackendClient::load_cached_manifest(const std::string& cache_file, Manifest& manifest, ErrorInfo& error) {
    FileBytes text;
    if (!read_file_bytes(cache_file, text)) {
        return fail(error, ErrorCode::BACKEND_UNAVAILABLE,
                    "No cached manifest \xE2\x80\x94 the backend has never been reached.");
    }
    return parse_manifest(text.view(), manifest, error);
}

// Opens the default token store and hands it to the overload below; when there is none,
// store_reason says why and the result is null.
std::shared_ptr<BackendClient> create_backend_client(const LauncherConfig& config, const HttpClient& http,
                                                     ErrorInfo& store_reason) {
    return create_backend_client(config, http, create_token_store(store_reason));
}

std::shared_ptr<BackendClient> create_backend_client(const LauncherConfig& config, const HttpClient& http,
                                                     std::unique_ptr<TokenStore> store) {
    // A null client is how the rest of the program sees that sign-in is unavailable, so callers
    // must test the pointer before using it.
    if (!store) return nullptr;
    return std::make_shared<BackendClient>(config, http, std::move(store));
}

}  // namespace vantle
