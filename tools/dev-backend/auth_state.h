#pragma once
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace vantle::devbackend {

using Clock = std::chrono::steady_clock;

struct Device {
    std::string id, email, name, platform, last_seen;
    bool revoked = false;
};

struct VerifyResult {
    std::string error;  // backend error string; empty on success
    std::string message;
    std::string access_token, refresh_token;
    int status = 200;
};

// Accounts, codes, devices and tokens, with the rules a real backend applies.
// Every method locks; the server calls them from its worker threads.
// With a state file, devices and the digests of live refresh tokens are kept
// there (written after each change) so a sign-in survives a restart of the
// server; access tokens and pending codes are not kept, as a client renews
// the former.
class AuthState {
public:
    AuthState(std::chrono::seconds access_ttl, std::chrono::seconds code_ttl, bool print_codes,
              std::string state_file = {});

    // Returns an empty error and the code, or "rate_limited".
    std::string request_code(const std::string& email, std::string& code_out, std::int64_t& retry_after);
    VerifyResult verify_code(const std::string& email, const std::string& code, const std::string& device_name,
                             const std::string& device_platform);
    VerifyResult refresh(const std::string& refresh_token);
    // The device id an access token belongs to, when valid.
    std::optional<Device> authenticate(const std::string& access_token);
    void revoke_device(const std::string& device_id);
    std::int64_t revoke_all(const std::string& email);
    std::vector<Device> devices_of(const std::string& email);
    std::optional<std::string> last_code(const std::string& email);
    void expire_access_tokens();
    std::string next_report_id();

private:
    struct PendingCode {
        std::string code;
        Clock::time_point expires;
        int failures = 0;
    };
    struct AccessToken {
        std::string device_id;
        Clock::time_point expires;
    };

    std::string random_token(std::size_t bytes);
    std::pair<std::string, std::string> issue_tokens(const std::string& device_id);
    void load();   // caller holds mutex_ (or the object is being built)
    void save();   // caller holds mutex_

    std::string state_file_;

    std::mutex mutex_;
    std::mt19937_64 rng_;
    std::chrono::seconds access_ttl_;
    std::chrono::seconds code_ttl_;
    bool print_codes_;
    std::map<std::string, PendingCode> pending_;                    // email -> newest code
    std::map<std::string, std::vector<Clock::time_point>> sent_;    // email -> send times in the last hour
    std::map<std::string, std::string> last_code_;                  // email -> newest code ever sent
    std::map<std::string, Device> devices_;                         // id -> device
    std::map<std::string, AccessToken> access_;                     // token -> device
    std::map<std::string, std::string> refresh_;                    // SHA-256 of a token -> device (live ones only)
    std::uint64_t report_counter_ = 0;
};

}  // namespace vantle::devbackend
