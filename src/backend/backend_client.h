#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "backend/http_client.h"
#include "backend/token_store.h"
#include "core/error.h"
#include "state/config.h"
#include "state/manifest.h"

namespace vantle {

struct DeviceInfo {
    std::string id;
    std::string name;
    std::string platform;
    std::string last_seen;
    bool current = false;
};

struct DownloadGrant {
    std::string url;
    std::string expires_at;
    std::string sha256;
    std::int64_t size_bytes = 0;
};

struct PluginGrant {
    std::string url;
    std::string expires_at;
    std::string sha256;
    std::int64_t size_bytes = 0;
    std::string plugin;
    std::string plugin_version;
};

inline constexpr const char* kSecureStorageUnavailable =
    "Secure token storage is unavailable on this machine, so sign-in is disabled.";

// The launcher's view of the backend REST API and the sign-in session it holds.
// Backend calls run on one thread at a time (the worker); the session fields
// are guarded so any thread may ask whether the user is signed in and as whom.
class BackendClient {
public:
    BackendClient(LauncherConfig config, const HttpClient& http, std::unique_ptr<TokenStore> store);

    const LauncherConfig& config() const { return config_; }

    // Session
    [[nodiscard]] bool load_session(ErrorInfo& error);
    [[nodiscard]] bool store_tokens(const std::string& access, const std::string& refresh, ErrorInfo& error);
    // Forgets the session here and in the token store.
    [[nodiscard]] bool clear_session(ErrorInfo& error);
    bool signed_in() const;
    std::string email() const;
    TokenSet session() const;

    // Sign-in and account
    [[nodiscard]] bool request_code(const std::string& email, std::int64_t& retry_after, ErrorInfo& error);
    [[nodiscard]] bool verify_code(const std::string& email, const std::string& code, const std::string& device_name,
                     ErrorInfo& error);
    [[nodiscard]] bool refresh_session(ErrorInfo& error);
    // Takes over the session a refresh token stands for (handed over from
    // another machine): renewed at once, which checks it, then stored with
    // `email` as the account's name (the token does not say).
    [[nodiscard]] bool adopt_refresh_token(const std::string& refresh, const std::string& email, ErrorInfo& error);
    [[nodiscard]] bool logout(ErrorInfo& error);
    [[nodiscard]] bool logout_all(std::int64_t& revoked, ErrorInfo& error);
    [[nodiscard]] bool list_devices(std::vector<DeviceInfo>& devices, ErrorInfo& error);
    [[nodiscard]] bool revoke_device(const std::string& id, ErrorInfo& error);

    // Downloads and reports
    [[nodiscard]] bool grant_download(const std::string& version, const std::string& platform, DownloadGrant& grant,
                        ErrorInfo& error);
    [[nodiscard]] bool grant_plugin(const std::string& version, const std::string& platform, const std::string& plugin,
                      PluginGrant& grant, ErrorInfo& error);
    [[nodiscard]] bool report_installed(const std::string& version, const std::string& platform, ErrorInfo& error);
    [[nodiscard]] bool report_error(const std::string& engine_version, const std::string& plugin, const std::string& message,
                      const std::string& stack, std::string& report_id, ErrorInfo& error);

    // Manifest
    // The version list; a good answer is also kept, byte for byte, in
    // `cache_file` (none when empty) for use offline.
    [[nodiscard]] bool fetch_manifest(const std::string& cache_file, Manifest& manifest, ErrorInfo& error);
    [[nodiscard]] bool load_cached_manifest(const std::string& cache_file, Manifest& manifest, ErrorInfo& error);

    std::string make_url(const std::string& path) const;
    ErrorInfo map_http_error(const HttpResponse& response) const;
    // The answer of something at the backend URL that is no Vantle backend.
    ErrorInfo not_a_backend(const HttpResponse& response) const;

private:
    enum class Method { Get, Post, Delete };
    HttpResponse send(Method method, const std::string& path, const std::string& body, const std::string& token);
    HttpResponse send_authorized(Method method, const std::string& path, const std::string& body);
    // POST /auth/refresh; `rejected` when the backend refused the token (401).
    [[nodiscard]] bool renew(const std::string& refresh, std::string& access, std::string& next_refresh, bool& rejected,
                             ErrorInfo& error);
    std::string access_token() const;
    std::string refresh_token() const;

    LauncherConfig config_;
    const HttpClient& http_;
    std::unique_ptr<TokenStore> store_;
    mutable std::mutex session_mutex_;
    std::string access_token_;
    std::string refresh_token_;
    std::string email_;
    // The backend refused to renew the session, so it was cleared here: the
    // refusals that follow say the session ended rather than name a token.
    bool session_ended_ = false;  // guarded by session_mutex_
};

// A client with the platform's token store, or none (sign-in disabled) with
// `store_reason` saying why. Shared, so a job that still uses a replaced
// client keeps it alive until it finishes.
std::shared_ptr<BackendClient> create_backend_client(const LauncherConfig& config, const HttpClient& http,
                                                     ErrorInfo& store_reason);
// The same over a given store (none: no client).
std::shared_ptr<BackendClient> create_backend_client(const LauncherConfig& config, const HttpClient& http,
                                                     std::unique_ptr<TokenStore> store);

// Percent-encodes everything but unreserved characters, for one path segment.
std::string percent_encode_segment(const std::string& text);

}  // namespace vantle
