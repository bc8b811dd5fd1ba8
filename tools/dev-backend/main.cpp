// vantle-dev-backend: a development backend that speaks the launcher's REST
// API with realistic rules and serves real engine archives, on 127.0.0.1 only.
#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "auth_state.h"
#include "core/files.h"
#include "core/json.h"
#include "core/system.h"
#include "demo_content.h"
#include "faults.h"

using namespace vantle;
using namespace vantle::devbackend;

namespace {

// Printed to standard output for --help and to standard error after a mistake. This text is kept
// by hand: a fault added to VANTLE_DEV_FAULTS gets its switch and run-time parameter by itself,
// but its line here must be added.
constexpr const char* kUsage =
    "usage: vantle-dev-backend [options]\n"
    "  --port P               listen on 127.0.0.1:P (default 5000; 0 picks a free port)\n"
    "  --data DIR             state and archives (DIR/files/); default a new temporary folder\n"
    "  --add-version V=ZIP    offer an existing archive as linux-x64 version V (repeatable)\n"
    "  --no-demo              offer only the --add-version archives\n"
    "  --windows-engine EXE   ship EXE as bin/VantleEngine.exe in the windows-x64 demo build\n"
    "  --files-url BASE       grant URLs become BASE/<file> (e.g. nginx serving DIR/files/)\n"
    "  --access-ttl SECONDS   lifetime of access tokens (default 3600)\n"
    "  --code-ttl SECONDS     lifetime of sign-in codes (default 600)\n"
    "  --print-codes          print sign-in codes to standard output\n"
    "  --dev-endpoints        test-only: GET /_dev/last-code?email=, POST /_dev/faults, POST /_dev/expire-tokens,\n"
    "                         GET /_dev/stats, GET /_dev/echo, POST /_dev/shutdown\n"
    "  --tls-cert FILE --tls-key FILE   serve HTTPS instead of HTTP\n"
    "Fault switches (also settable at run time through POST /_dev/faults?name=value):\n"
    "  --fail-next N          answer the next N requests with --fail-status (default 503)\n"
    "  --fail-status S\n"
    "  --fail-path PATH       only requests to PATH count for --fail-next\n"
    "  --fail-chunks-only     only ranged requests (other than bytes=0-0) count for --fail-next\n"
    "  --empty-answers        answer every API request with 200 and an empty body\n"
    "  --ignore-range         answer ranged file requests with the whole file (200)\n"
    "  --no-accept-ranges     do not announce Accept-Ranges on file responses\n"
    "  --drop-after BYTES     close the connection after BYTES of a file body (--drop-count times, default 1)\n"
    "  --drop-count N\n"
    "  --slow-kbps K          pace file bodies at K KB/s\n"
    "  --stall-after N        send nothing more once N bytes of a file body went\n"
    "  --corrupt              flip one byte in the middle of every served file\n"
    "  --overlong-ranges N    answer the next N range requests with 100 bytes of junk past the range\n"
    "  --wrong-grant-hash     grants carry a digest that does not match the manifest\n"
    "  --refuse-head          answer HEAD on files with 405\n"
    "  --retry-after S        injected failures carry Retry-After: S\n"
    "  --redirect-api-port P  answer API calls with 307 to the same path on 127.0.0.1:P\n"
    "  --no-length            send file bodies chunked, without Content-Length\n"
    "  --announce-ranges      with --ignore-range: still claim Accept-Ranges: bytes\n"
    "  --refuse-ranges        announce ranges but answer every ranged file request with 416\n"
    "  --proxy-auth           act as a proxy that wants credentials: 407 to every request\n";

struct Stats {
    std::mutex mutex;
    std::map<std::string, int> by_path;
    std::vector<std::string> installed;
    std::string last_report;
};

// State the route handlers share by reference, so it must outlive the HTTP server. The folder,
// base URL, versions, manifest and auth pointer are set before listening starts and stay as they
// are, which is why handlers read them without a lock. AuthState and Faults guard themselves, and
// stats has its own mutex.
struct Server {
    std::string files_dir;
    std::string files_url;  // base for grant URLs
    std::vector<OfferedVersion> versions;
    std::string manifest;
    std::unique_ptr<AuthState> auth;
    Faults faults;
    Stats stats;
};

void send_json(httplib::Response& res, int status, const JsonValue& body) {
    res.status = status;
    res.set_content(to_json_text(body, -1), "application/json");
}

void send_error(httplib::Response& res, int status, const std::string& code, const std::string& message) {
    JsonValue body = JsonValue::object();
    body.set("error", JsonValue::from_string(code));
    body.set("message", JsonValue::from_string(message));
    send_json(res, status, body);
}

// On failure the 400 answer is already in res, so a caller just returns. An array or a bare value
// parses as JSON but is refused too, since the routes read named fields.
bool parse_body(const httplib::Request& req, httplib::Response& res, JsonValue& body) {
    ErrorInfo unreadable;
    if (!parse_json(req.body, body, unreadable) || !body.is_object()) {
        send_error(res, 400, "bad_request", "Request body must be a JSON object.");
        return false;
    }
    return true;
}

// Gives the token after the exact prefix "Bearer ", or an empty string for a missing header or
// another scheme. An empty string matches no session, because issued tokens are 48 characters
// long.
std::string bearer(const httplib::Request& req) {
    const std::string h = req.get_header_value("Authorization");
    const std::string prefix = "Bearer ";
    return h.rfind(prefix, 0) == 0 ? h.substr(prefix.size()) : std::string();
}

// Looks up the request's access token and, when there is no live session, writes the 401 itself; a
// handler that gets nullopt must return without touching res. The Device is a copy, so its email
// and id stay usable after the device is revoked.
std::optional<Device> require_auth(Server& s, const httplib::Request& req, httplib::Response& res) {
    auto device = s.auth->authenticate(bearer(req));
    if (!device) send_error(res, 401, "invalid_token", "The access token is missing, expired or revoked.");
    return device;
}

// Version and platform must both match exactly. The first entry wins, so a demo build hides an
// added archive of the same version and platform. The pointer goes into s.versions and holds
// because the list no longer changes once requests come in.
const OfferedVersion* find_offer(const Server& s, const std::string& version, const std::string& platform) {
    for (const auto& v : s.versions) {
        if (v.version == version && v.platform == platform) return &v;
    }
    return nullptr;
}

std::string expiry_text() {
    // Fifteen minutes from now, in UTC. gmtime_r fills a local tm, where gmtime would share one
    // buffer between handler threads.
    const std::time_t t = std::time(nullptr) + 900;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// The fault a command-line switch sets, or null.
const Faults::Entry* fault_switch(const std::string& arg) {
    for (const Faults::Entry& entry : Faults::kTable)
        if (arg == entry.flag) return &entry;
    return nullptr;
}

// files_url does not end in a slash, as main() strips it, so exactly one separates the base from
// the file name.
std::string file_url(const Server& s, const std::string& file) { return s.files_url + "/" + file; }

// Serves one archive, with the file faults applied in a fixed order: refused HEAD, no length,
// range handling, overlong range, then the streamed body with drop, pace, stall and corruption. An
// early return skips all the later ones. The library routes HEAD requests here as well as GET,
// which is why several steps test the method.
void serve_file(Server& s, const httplib::Request& req, httplib::Response& res) {
    const std::string name = req.matches[1];
    const std::string path = join_path(s.files_dir, name);
    // The name comes from the URL and is checked before the file system is asked; a rejected name
    // gets the same 404 as a missing file.
    if (!is_safe_path_component(name) || !is_regular_file(path)) {
        send_error(res, 404, "not_found", "No such file.");
        return;
    }
    if (req.method == "HEAD" && s.faults.on(Faults::refuse_head)) {
        res.status = 405;
        return;
    }
    const auto size = static_cast<std::size_t>(file_size(path));
    if (s.faults.on(Faults::no_length)) {
        // Streamed without a length, as some servers and proxies do; no ranges then.
        const_cast<httplib::Request&>(req).ranges.clear();
        res.status = 200;
        if (req.method == "HEAD") return;
        // The library calls this again with the offset reached until done() is called, and each
        // call opens the file anew, so no stream outlives a call. A file of 100000 bytes goes as
        // 65536, then 34464, then an empty read at its end that finishes the body.
        res.set_chunked_content_provider("application/zip", [path](std::size_t offset, httplib::DataSink& sink) {
            std::ifstream in(path, std::ios::binary);
            in.seekg(static_cast<std::streamoff>(offset));
            std::vector<char> buf(65536);
            in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
            const auto n = static_cast<std::size_t>(in.gcount());
            if (n == 0) {
                sink.done();
                return true;
            }
            return sink.write(buf.data(), n);
        });
        return;
    }
    if (s.faults.on(Faults::ignore_range)) {
        // The request object is the server's own; clearing its ranges makes the
        // library send the whole body with 200, as a range-unaware server would.
        const_cast<httplib::Request&>(req).ranges.clear();
        res.status = 200;
        res.set_header("Accept-Ranges", s.faults.on(Faults::announce_ranges) ? "bytes" : "none");
    } else {
        res.set_header("Accept-Ranges", s.faults.on(Faults::no_accept_ranges) ? "none" : "bytes");
        if (s.faults.on(Faults::refuse_ranges) && !req.ranges.empty()) {
            res.status = 416;
            res.set_header("Content-Range", "bytes */" + std::to_string(size));
            return;
        }
        if (req.ranges.size() == 1) {
            const auto first = req.ranges[0].first;
            // A range starting at or past the end cannot be met: for a 500-byte file, bytes=500-
            // is refused while bytes=499- gives the last byte. A negative first marks a suffix
            // range such as bytes=-100, which has no start to test.
            if (first >= 0 && static_cast<std::size_t>(first) >= size) {
                res.status = 416;
                res.set_header("Content-Range", "bytes */" + std::to_string(size));
                return;
            }
        }
    }
    // take() stands last so that a request this fault cannot apply to does not use up one of its
    // counts. With ignore_range on, the ranges were cleared above and this step is passed over.
    if (req.method != "HEAD" && req.ranges.size() == 1 && req.ranges[0].first >= 0 &&
        static_cast<std::size_t>(req.ranges[0].first) < size && s.faults.take(Faults::overlong_ranges)) {
        // The part asked for, then junk the Content-Range does not own up to.
        const auto first = static_cast<std::size_t>(req.ranges[0].first);
        // An open end (-1) or one past the file is cut to the last byte. For 1000 bytes, a request
        // for 200-299 sends 100 real bytes and 100 of junk under Content-Range 200-299/1000; a
        // request for 900- ends at 999.
        const std::size_t last = req.ranges[0].second < 0 || static_cast<std::size_t>(req.ranges[0].second) >= size
                                     ? size - 1
                                     : static_cast<std::size_t>(req.ranges[0].second);
        std::ifstream in(path, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(first));
        std::string body(last - first + 1, '\0');
        in.read(body.data(), static_cast<std::streamsize>(body.size()));
        body.append(100, 'J');
        // The body already is the requested part; with the ranges left in place the library would
        // cut it a second time.
        const_cast<httplib::Request&>(req).ranges.clear();
        res.status = 206;
        res.set_header("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size));
        res.set_content(body, "application/zip");
        return;
    }
    // The faults are read once per request and captured by value, since the provider runs after
    // this handler has returned; a change through /_dev/faults affects the next request, not a
    // transfer under way.
    const long long drop_after = s.faults.get(Faults::drop_after);
    // Uses up one drop_count when the answer is set up, whether or not the body turns out long
    // enough to reach drop_after. The earlier tests keep HEAD requests and a switched-off drop
    // from counting.
    const bool drop_this = drop_after >= 0 && req.method != "HEAD" && s.faults.take(Faults::drop_count);
    const long long kbps = s.faults.get(Faults::slow_kbps);
    const long long stall_after = req.method == "HEAD" ? -1 : s.faults.get(Faults::stall_after);
    const bool corrupt = s.faults.on(Faults::corrupt);
    // Counts the bytes sent in this response, not the position in the file, so the limits work the
    // same for a ranged request. It lives on the heap because the provider outlives this function
    // and may be called more than once.
    auto sent = std::make_shared<long long>(0);
    res.set_content_provider(
        size, "application/zip",
        [path, size, drop_this, drop_after, kbps, stall_after, corrupt, sent](std::size_t offset, std::size_t length,
                                                                              httplib::DataSink& sink) {
            std::ifstream in(path, std::ios::binary);
            in.seekg(static_cast<std::streamoff>(offset));
            std::vector<char> buf(kbps > 0 ? 16384 : 262144);
            std::size_t done = 0;
            while (done < length) {
                std::size_t n = std::min(buf.size(), length - done);
                // With drop_after at 100000 and 262144-byte pieces, the first piece is cut to
                // 100000 bytes, sent, and the transfer aborted. A body that ends at or before the
                // limit goes out complete.
                if (drop_this && *sent + static_cast<long long>(n) > drop_after) {
                    n = static_cast<std::size_t>(std::max(0LL, drop_after - *sent));
                    if (n > 0) {
                        in.read(buf.data(), static_cast<std::streamsize>(n));
                        sink.write(buf.data(), n);
                    }
                    return false;  // the connection closes mid-body
                }
                if (stall_after >= 0) {
                    if (*sent >= stall_after) {
                        // Sends nothing more while the connection lasts (up to a minute).
                        for (int i = 0; i < 600 && sink.is_writable(); ++i)
                            std::this_thread::sleep_for(std::chrono::milliseconds(100));
                        return false;
                    }
                    // Cuts the piece so that exactly stall_after bytes go out before the wait
                    // starts on the next turn.
                    n = std::min<std::size_t>(n, static_cast<std::size_t>(stall_after - *sent));
                }
                in.read(buf.data(), static_cast<std::streamsize>(n));
                if (corrupt) {
                    // The flipped byte has a fixed place in the file, so only a response that
                    // covers it is damaged. For a 1000-byte file and the range 400-599, the middle
                    // is 500 and its index in the first piece is 500 - 400 - 0 = 100. XOR with a
                    // nonzero value is sure to change it.
                    const std::size_t middle = size / 2;
                    if (middle >= offset + done && middle < offset + done + n) buf[middle - offset - done] ^= 0x5A;
                }
                if (!sink.write(buf.data(), n)) return false;
                done += n;
                *sent += static_cast<long long>(n);
                // The time this piece should take at the asked rate: 16384 bytes at 64 KB/s are
                // 250000 microseconds. The time spent sending is not subtracted, so the real rate
                // is somewhat lower.
                if (kbps > 0) std::this_thread::sleep_for(std::chrono::microseconds(n * 1000000 / (kbps * 1024)));
            }
            return true;
        });
}

// A sign-in's answer: its tokens, or the error it met.
void send_tokens(httplib::Response& res, const VerifyResult& r) {
    if (!r.error.empty()) return send_error(res, r.status, r.error, r.message);
    JsonValue out = JsonValue::object();
    out.set("access_token", JsonValue::from_string(r.access_token));
    out.set("refresh_token", JsonValue::from_string(r.refresh_token));
    send_json(res, 200, out);
}

// Counts every request, then plays the faults asked for through /_dev/faults.
void install_faults(httplib::Server& http, Server& s) {
    // Runs before the routes; Handled ends the request with the answer in res, Unhandled lets the
    // routes go on. The order of the tests matters: requests are counted before any fault, /_dev/
    // is let through so that faults can be switched off again, and fail_next is taken only once
    // the filters have passed, so requests it does not concern use up no count.
    http.set_pre_routing_handler([&s](const httplib::Request& req, httplib::Response& res) {
        {
            std::lock_guard lock(s.stats.mutex);
            ++s.stats.by_path[req.method + " " + req.path];
        }
        if (req.path.rfind("/_dev/", 0) == 0) return httplib::Server::HandlerResponse::Unhandled;
        if (s.faults.on(Faults::proxy_auth)) {
            // Whatever credentials came: the proxy wants others.
            res.status = 407;
            res.set_header("Proxy-Authenticate", "Basic realm=\"Studio proxy\"");
            res.set_content("Proxy authentication required.\n", "text/plain");
            return httplib::Server::HandlerResponse::Handled;
        }
        // With a path set, requests to other paths skip every fault still to come in this handler,
        // not fail_next alone. The faults in serve_file() are not affected.
        if (const std::string only = s.faults.path(); !only.empty() && only != req.path)
            return httplib::Server::HandlerResponse::Unhandled;
        if (s.faults.on(Faults::empty_answers) && req.path.rfind("/files/", 0) != 0) {
            res.status = 200;
            return httplib::Server::HandlerResponse::Handled;
        }
        if (s.faults.on(Faults::fail_chunks_only)) {
            // bytes=0-0 is a common one-byte request for learning whether ranges work, so it
            // passes like an unranged one.
            const std::string range = req.get_header_value("Range");
            if (range.empty() || range == "bytes=0-0") return httplib::Server::HandlerResponse::Unhandled;
        }
        if (s.faults.take(Faults::fail_next)) {
            // The error body goes out whole, whatever range was asked for.
            const_cast<httplib::Request&>(req).ranges.clear();
            if (const long long wait = s.faults.get(Faults::retry_after); wait > 0)
                res.set_header("Retry-After", std::to_string(wait));
            send_error(res, static_cast<int>(s.faults.get(Faults::fail_status)), "server_error", "Injected server error.");
            return httplib::Server::HandlerResponse::Handled;
        }
        // API calls sent on to another address, as a hostile or misconfigured backend might.
        if (const long long port = s.faults.get(Faults::redirect_api_port); port > 0 && req.path.rfind("/files/", 0) != 0) {
            // 307 makes the client repeat the same method and body at the new address, where after
            // a 302 many turn a POST into a GET. Files are left out, so downloads still come from
            // here.
            res.status = 307;
            res.set_header("Location", "http://127.0.0.1:" + std::to_string(port) + req.path);
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
}

// Signing in and out, and the account's devices.
void install_auth_routes(httplib::Server& http, Server& s) {
    // The answer does not carry the code; that shows through --print-codes or /_dev/last-code.
    // retry_after_seconds is in the success and the 429 answer alike: 60 after a code was made,
    // the remaining wait when the limit is reached.
    http.Post("/auth/request-code", [&s](const httplib::Request& req, httplib::Response& res) {
        JsonValue body;
        if (!parse_body(req, res, body)) return;
        const std::string email = get_string(body, "email");
        if (email.empty() || email.find('@') == std::string::npos) {
            send_error(res, 400, "invalid_email", "That does not look like an email address.");
            return;
        }
        std::string code;
        std::int64_t retry_after = 60;
        const std::string err = s.auth->request_code(email, code, retry_after);
        if (!err.empty()) {
            JsonValue out = JsonValue::object();
            out.set("error", JsonValue::from_string(err));
            out.set("message", JsonValue::from_string("Too many codes requested for this address. Try again later."));
            out.set("retry_after_seconds", JsonValue::from_int(retry_after));
            send_json(res, 429, out);
            return;
        }
        JsonValue out = JsonValue::object();
        out.set("retry_after_seconds", JsonValue::from_int(retry_after));
        send_json(res, 200, out);
    });

    http.Post("/auth/verify-code", [&s](const httplib::Request& req, httplib::Response& res) {
        JsonValue body;
        if (!parse_body(req, res, body)) return;
        const VerifyResult r = s.auth->verify_code(get_string(body, "email"), get_string(body, "code"),
                                                   get_string(body, "device_name"), get_string(body, "device_platform"));
        send_tokens(res, r);
    });

    // Asks for no access token: the route is for a client whose token has run out, and the refresh
    // token in the body is the credential. The answer carries a new refresh token the client must
    // keep, since the old one is used up.
    http.Post("/auth/refresh", [&s](const httplib::Request& req, httplib::Response& res) {
        JsonValue body;
        if (!parse_body(req, res, body)) return;
        const VerifyResult r = s.auth->refresh(get_string(body, "refresh_token"));
        send_tokens(res, r);
    });

    http.Post("/auth/logout", [&s](const httplib::Request& req, httplib::Response& res) {
        auto device = require_auth(s, req, res);
        if (!device) return;
        s.auth->revoke_device(device->id);
        send_json(res, 200, JsonValue::object());
    });

    http.Post("/auth/logout-all", [&s](const httplib::Request& req, httplib::Response& res) {
        auto device = require_auth(s, req, res);
        if (!device) return;
        JsonValue out = JsonValue::object();
        // The caller's own device is revoked and counted as well, so the token used for this
        // request stops working.
        out.set("revoked_devices", JsonValue::from_int(s.auth->revoke_all(device->email)));
        send_json(res, 200, out);
    });

    http.Get("/auth/devices", [&s](const httplib::Request& req, httplib::Response& res) {
        auto device = require_auth(s, req, res);
        if (!device) return;
        JsonValue out = JsonValue::object();
        JsonValue& list = out.set("devices", JsonValue::array());
        for (const Device& d : s.auth->devices_of(device->email)) {
            JsonValue o = JsonValue::object();
            o.set("id", JsonValue::from_string(d.id));
            o.set("name", JsonValue::from_string(d.name));
            o.set("platform", JsonValue::from_string(d.platform));
            o.set("last_seen", JsonValue::from_string(d.last_seen));
            o.set("current", JsonValue::from_bool(d.id == device->id));
            list.push(std::move(o));
        }
        send_json(res, 200, out);
    });

    // The library decodes the path before matching, so an id holding "/" still lands here.
    http.Delete(R"(/auth/devices/(.+))", [&s](const httplib::Request& req, httplib::Response& res) {
        auto device = require_auth(s, req, res);
        if (!device) return;
        const std::string id = req.matches[1];
        // Only the caller's live devices are searched, so an id of another account, or one already
        // revoked, gets the same 404 as one that does not exist. The loop runs over a copied list,
        // so revoking inside it does not disturb it.
        for (const Device& d : s.auth->devices_of(device->email)) {
            if (d.id == id) {
                s.auth->revoke_device(id);
                send_json(res, 200, JsonValue::object());
                return;
            }
        }
        send_error(res, 404, "device_not_found", "No such device on this account.");
    });
}

// Download grants for engines and plugins, and installs reported.
void install_download_routes(httplib::Server& http, Server& s) {
    http.Post("/downloads/grant", [&s](const httplib::Request& req, httplib::Response& res) {
        if (!require_auth(s, req, res)) return;
        JsonValue body;
        if (!parse_body(req, res, body)) return;
        const std::string version = get_string(body, "version");
        const std::string platform = get_string(body, "platform");
        const OfferedVersion* v = find_offer(s, version, platform);
        if (!v) {
            send_error(res, 404, "version_not_found", "Version " + version + " is not available for " + platform + ".");
            return;
        }
        JsonValue out = JsonValue::object();
        out.set("url", JsonValue::from_string(file_url(s, v->file)));
        out.set("expires_at", JsonValue::from_string(expiry_text()));
        // 64 characters like a real hex SHA-256, so the mismatch shows only when the digests are
        // compared; URL and size stay right.
        out.set("sha256", JsonValue::from_string(s.faults.on(Faults::wrong_grant_hash) ? std::string(64, '0') : v->sha256));
        out.set("size_bytes", JsonValue::from_int(v->size_bytes));
        send_json(res, 200, out);
    });

    http.Post("/downloads/plugins/grant", [&s](const httplib::Request& req, httplib::Response& res) {
        if (!require_auth(s, req, res)) return;
        JsonValue body;
        if (!parse_body(req, res, body)) return;
        const std::string version = get_string(body, "version");
        const std::string platform = get_string(body, "platform");
        const std::string plugin = get_string(body, "plugin");
        const OfferedVersion* v = find_offer(s, version, platform);
        if (!v) {
            send_error(res, 404, "version_not_found", "Version " + version + " is not available for " + platform + ".");
            return;
        }
        // A plugin is looked up within one engine version and platform, because each demo build
        // has its own plugin archive. The two 404 codes tell a client whether the build or only
        // the plugin is missing.
        for (const OfferedPlugin& p : v->plugins) {
            if (p.id != plugin) continue;
            JsonValue out = JsonValue::object();
            out.set("url", JsonValue::from_string(file_url(s, p.file)));
            out.set("expires_at", JsonValue::from_string(expiry_text()));
            out.set("sha256", JsonValue::from_string(s.faults.on(Faults::wrong_grant_hash) ? std::string(64, '0') : p.sha256));
            out.set("size_bytes", JsonValue::from_int(p.size_bytes));
            out.set("plugin", JsonValue::from_string(p.id));
            out.set("plugin_version", JsonValue::from_string(p.version));
            send_json(res, 200, out);
            return;
        }
        send_error(res, 404, "plugin_not_found", "Plugin " + plugin + " is not available for version " + version + ".");
    });

    http.Post("/downloads/installed", [&s](const httplib::Request& req, httplib::Response& res) {
        if (!require_auth(s, req, res)) return;
        JsonValue body;
        if (!parse_body(req, res, body)) return;
        {
            std::lock_guard lock(s.stats.mutex);
            s.stats.installed.push_back(get_string(body, "version") + "/" + get_string(body, "platform"));
        }
        send_json(res, 200, JsonValue::object());
    });
}

void install_report_routes(httplib::Server& http, Server& s) {
    http.Post("/reports/error", [&s](const httplib::Request& req, httplib::Response& res) {
        if (!require_auth(s, req, res)) return;
        JsonValue body;
        if (!parse_body(req, res, body)) return;
        {
            std::lock_guard lock(s.stats.mutex);
            // The raw body is kept before the message is checked, so /_dev/stats shows a refused
            // report too. Only the latest is held.
            s.stats.last_report = req.body;
        }
        if (get_string(body, "message").empty()) {
            send_error(res, 400, "invalid_report", "A report needs a message.");
            return;
        }
        JsonValue out = JsonValue::object();
        out.set("report_id", JsonValue::from_string(s.auth->next_report_id()));
        send_json(res, 200, out);
    });
}

// The manifest and the files it offers.
void install_file_routes(httplib::Server& http, Server& s) {
    // Needs no session. The text was rendered once at start, so updated_at is the start time and
    // each answer is the same.
    http.Get("/versions", [&s](const httplib::Request&, httplib::Response& res) {
        res.set_content(s.manifest, "application/json");
    });

    http.Get(R"(/files/([^/]+))", [&s](const httplib::Request& req, httplib::Response& res) { serve_file(s, req, res); });
}

// What tests use to look inside and to steer the server; only with --dev.
void install_dev_routes(httplib::Server& http, Server& s) {
    http.Get("/_dev/last-code", [&s](const httplib::Request& req, httplib::Response& res) {
        const auto code = s.auth->last_code(req.get_param_value("email"));
        if (!code) {
            res.status = 404;
            res.set_content("no code for that address\n", "text/plain");
            return;
        }
        res.set_content(*code, "text/plain");
    });
    // For tests that cannot signal the process (a Windows program under Wine).
    http.Post("/_dev/shutdown", [](const httplib::Request&, httplib::Response& res) {
        // The signal goes to the whole process, where all threads block it, and is picked up by
        // the waiting thread main() started; shutdown thus takes the same way as Ctrl+C.
        res.set_content("stopping\n", "text/plain");
        ::kill(::getpid(), SIGTERM);
    });
    http.Post("/_dev/expire-tokens", [&s](const httplib::Request&, httplib::Response& res) {
        s.auth->expire_access_tokens();
        res.set_content("ok\n", "text/plain");
    });
    http.Post("/_dev/faults", [&s](const httplib::Request& req, httplib::Response& res) {
        Faults& f = s.faults;
        // Applied before the other parameters, so a request with reset and fail_next=2 leaves that
        // one count set and the other faults at their off values.
        if (req.has_param("reset")) f.reset();
        if (req.has_param("fail_path")) f.set_path(req.get_param_value("fail_path"));
        // Goes through the same table as the switches, by name instead of flag. Parameters not in
        // it are ignored, and text that is not a number sets 0.
        for (std::size_t id = 0; id < Faults::count; ++id) {
            const char* name = Faults::kTable[id].name;
            if (req.has_param(name))
                f.set(static_cast<Faults::Id>(id), std::atoll(req.get_param_value(name).c_str()));
        }
        res.set_content("ok\n", "text/plain");
    });
    http.Get("/_dev/echo", [](const httplib::Request& req, httplib::Response& res) {
        JsonValue out = JsonValue::object();
        out.set("authorization", JsonValue::from_string(req.get_header_value("Authorization")));
        // Tells a missing header from an empty one, which the value alone cannot.
        out.set("has_authorization", JsonValue::from_bool(req.has_header("Authorization")));
        out.set("user_agent", JsonValue::from_string(req.get_header_value("User-Agent")));
        out.set("content_type", JsonValue::from_string(req.get_header_value("Content-Type")));
        out.set("method", JsonValue::from_string(req.method));
        out.set("body", JsonValue::from_string(req.body));
        send_json(res, 200, out);
    });
    http.Post("/_dev/echo", [](const httplib::Request& req, httplib::Response& res) {
        JsonValue out = JsonValue::object();
        out.set("authorization", JsonValue::from_string(req.get_header_value("Authorization")));
        out.set("has_authorization", JsonValue::from_bool(req.has_header("Authorization")));
        out.set("content_type", JsonValue::from_string(req.get_header_value("Content-Type")));
        out.set("body", JsonValue::from_string(req.body));
        send_json(res, 200, out);
    });
    http.Delete("/_dev/echo", [](const httplib::Request& req, httplib::Response& res) {
        JsonValue out = JsonValue::object();
        out.set("method", JsonValue::from_string(req.method));
        out.set("authorization", JsonValue::from_string(req.get_header_value("Authorization")));
        send_json(res, 200, out);
    });
    http.Get("/_dev/stats", [&s](const httplib::Request&, httplib::Response& res) {
        JsonValue out = JsonValue::object();
        JsonValue& paths = out.set("requests", JsonValue::object());
        JsonValue& installed = out.set("installed", JsonValue::array());
        {
            std::lock_guard lock(s.stats.mutex);
            for (const auto& [path, n] : s.stats.by_path) paths.set(path, JsonValue::from_int(n));
            for (const auto& i : s.stats.installed) installed.push(JsonValue::from_string(i));
            out.set("last_report", JsonValue::from_string(s.stats.last_report));
        }
        send_json(res, 200, out);
    });
}

void install_routes(httplib::Server& http, Server& s, bool dev_endpoints) {
    install_faults(http, s);
    install_auth_routes(http, s);
    install_download_routes(http, s);
    install_report_routes(http, s);
    install_file_routes(http, s);
    if (dev_endpoints) install_dev_routes(http, s);
}

}  // namespace

namespace {

// What the command line asks for.
struct Options {
    int port = 5000;
    std::string data_dir, files_url, tls_cert, tls_key, windows_engine_path;
    std::vector<std::pair<std::string, std::string>> added;  // VERSION, ZIP
    bool print_codes = false, dev_endpoints = false, demo = true;
    long long access_ttl = 3600;
    long long code_ttl = 600;
};

// Reads the command line into `options` (faults go straight to `s`); an exit
// code when the program is to stop here (help, or a mistake), else none.
std::optional<int> parse_options(int argc, char** argv, Options& o, Server& s) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the next argument as the value and steps i past it, so the loop does not read it
        // as an option. Whatever follows counts, even text that starts with two dashes.
        const auto need = [&]() -> std::optional<std::string> {
            if (i + 1 < argc) return std::string(argv[++i]);
            std::fprintf(stderr, "vantle-dev-backend: %s needs a value\n%s", a.c_str(), kUsage);
            return std::nullopt;
        };
        const bool valued = a == "--port" || a == "--data" || a == "--files-url" || a == "--access-ttl" ||
                            a == "--code-ttl" || a == "--fail-path" || a == "--windows-engine" || a == "--tls-cert" ||
                            a == "--tls-key" || a == "--add-version";
        // Only a name that is not one of the valued options is looked up as a fault. The value is
        // fetched in one place, before the chain below, which can then rely on value being set.
        const Faults::Entry* fault = valued ? nullptr : fault_switch(a);
        std::string value;
        if (valued || (fault && fault->valued)) {
            std::optional<std::string> given = need();
            if (!given) return 2;
            value = std::move(*given);
        }
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--port") o.port = std::atoi(value.c_str());
        else if (a == "--data") o.data_dir = value;
        else if (a == "--files-url") o.files_url = value;
        else if (a == "--access-ttl") o.access_ttl = std::atoll(value.c_str());
        else if (a == "--code-ttl") o.code_ttl = std::atoll(value.c_str());
        else if (a == "--fail-path") s.faults.set_path(value);
        else if (a == "--print-codes") o.print_codes = true;
        else if (a == "--dev-endpoints") o.dev_endpoints = true;
        else if (a == "--no-demo") o.demo = false;
        else if (a == "--windows-engine") o.windows_engine_path = value;
        else if (a == "--tls-cert") o.tls_cert = value;
        else if (a == "--tls-key") o.tls_key = value;
        else if (a == "--add-version") {
            // Split at the first =, so the path may hold more of them: 1.3.0=/tmp/a=b.zip gives
            // 1.3.0 and /tmp/a=b.zip. An empty version is refused here; a missing archive shows up
            // in prepare_content().
            const auto eq = value.find('=');
            if (eq == std::string::npos || eq == 0) {
                std::fprintf(stderr, "vantle-dev-backend: --add-version wants VERSION=ZIP\n");
                return 2;
            }
            o.added.emplace_back(value.substr(0, eq), value.substr(eq + 1));
        } else if (fault) {
            // The table and the Id enum come from the same macro list, so an entry's position is
            // its Id: --fail-status is second in both, at 1.
            const auto id = static_cast<Faults::Id>(fault - Faults::kTable.data());
            s.faults.set(id, fault->valued ? std::atoll(value.c_str()) : 1);
        } else {
            std::fprintf(stderr, "vantle-dev-backend: unknown option %s\n%s", a.c_str(), kUsage);
            return 2;
        }
    }
    return std::nullopt;
}

// The data folder, the builds offered and the manifest; an exit code on failure.
std::optional<int> prepare_content(Options& o, Server& s) {
    // mkdtemp() replaces the X's in the string it is given, which is why pattern is a writable
    // copy and becomes the folder name. A fresh folder each run also means no earlier sign-ins are
    // found.
    if (o.data_dir.empty()) {
        std::string pattern = (std::filesystem::temp_directory_path() / "vantle-dev-backend-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            return 1;
        }
        o.data_dir = pattern;
    }
    s.files_dir = join_path(o.data_dir, "files");
    if (!ensure_directory(s.files_dir)) {
        std::fprintf(stderr, "vantle-dev-backend: cannot create %s\n", s.files_dir.c_str());
        return 1;
    }
    std::string error;
    std::string windows_engine;
    if (!o.windows_engine_path.empty() && !read_text_file(o.windows_engine_path, windows_engine)) {
        std::fprintf(stderr, "vantle-dev-backend: cannot read %s\n", o.windows_engine_path.c_str());
        return 2;
    }
    if (o.demo && !build_demo_content(s.files_dir, s.versions, error, windows_engine)) {
        std::fprintf(stderr, "vantle-dev-backend: %s\n", error.c_str());
        return 1;
    }
    for (const auto& [version, zip] : o.added) {
        if (!add_archive_version(s.files_dir, version, zip, s.versions, error)) {
            std::fprintf(stderr, "vantle-dev-backend: %s\n", error.c_str());
            return 1;
        }
    }
    // Rendered once the demo builds and the added archives are all in versions; later additions
    // would not show.
    s.manifest = manifest_json(s.versions);
    // sessions.json sits beside files/, not among the served archives. With the same --data folder
    // the sign-ins carry over to the next run.
    s.auth = std::make_unique<AuthState>(std::chrono::seconds(o.access_ttl), std::chrono::seconds(o.code_ttl),
                                         o.print_codes, join_path(o.data_dir, "sessions.json"));
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    // SIGINT and SIGTERM are taken by a thread of their own (below), not by a handler:
    // stopping the server is not something a signal handler may do.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    // Has to happen before any thread exists: new threads inherit the mask, so neither signal can
    // end the process through a worker and both stay pending for sigwait().
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    Options o;
    Server s;
    if (const std::optional<int> stop = parse_options(argc, argv, o, s)) return *stop;
    if (const std::optional<int> failed = prepare_content(o, s)) return *failed;

    std::unique_ptr<httplib::Server> http;
    if (!o.tls_cert.empty()) http = std::make_unique<httplib::SSLServer>(o.tls_cert.c_str(), o.tls_key.c_str());
    else http = std::make_unique<httplib::Server>();
    if (!http->is_valid()) {
        std::fprintf(stderr, "vantle-dev-backend: cannot set up the server (TLS files?)\n");
        return 1;
    }
    install_routes(*http, s, o.dev_endpoints);
    int port = o.port;
    // bind_to_any_port() returns the port it got or a negative number; the other call returns a
    // bool, so its failure is turned into -1 and one test covers both.
    if (port == 0) {
        port = http->bind_to_any_port("127.0.0.1");
    } else if (!http->bind_to_port("127.0.0.1", port)) {
        port = -1;
    }
    if (port <= 0) {
        std::fprintf(stderr, "vantle-dev-backend: cannot listen on 127.0.0.1\n");
        return 1;
    }
    const std::string scheme = o.tls_cert.empty() ? "http" : "https";
    const std::string base = scheme + "://127.0.0.1:" + std::to_string(port);
    // Only now is the port known, which matters with --port 0. The base must be set before
    // listening, since grants read it without a lock. Trailing slashes go because file_url() adds
    // its own.
    s.files_url = o.files_url.empty() ? base + "/files" : o.files_url;
    while (!s.files_url.empty() && s.files_url.back() == '/') s.files_url.pop_back();
    // sigwait() returns in an ordinary thread, where http->stop() may be called;
    // listen_after_bind() then returns and main() ends with 0. The thread is detached because no
    // signal may ever come, and joining it would then hang.
    std::thread([&http, stop_signals] {
        int signal_number = 0;
        sigwait(&stop_signals, &signal_number);
        http->stop();
    }).detach();
    std::printf("listening on %s\n", base.c_str());
    std::printf("data %s\n", o.data_dir.c_str());
    // Output to a pipe is held back until the buffer fills, so without the flush a script waiting
    // for the address would not see it while the server runs.
    std::fflush(stdout);
    http->listen_after_bind();
    return 0;
}
