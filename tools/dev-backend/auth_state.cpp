/*
 * Keeps the sign-in state of the development backend: codes by email address, the devices they
 * sign in, and each device's access and refresh tokens. A requested code leaves a pending entry,
 * which verification consumes to create a device and its token pair; a refresh trades one refresh
 * token for a new pair, and authentication maps an access token back to its device. All of this
 * shares one non-recursive mutex, which save() and the token helpers expect to be held already.
 * Sign-in, refresh and revocation end by rewriting the state file.
 */
#include "auth_state.h"

#include <cstdio>

#include "core/files.h"
#include "core/json.h"
#include "core/sha256.h"
#include "core/system.h"

namespace vantle::devbackend {

namespace {
constexpr int kMaxCodesPerHour = 5;

// Refresh tokens are known by their SHA-256 only, in memory and in the state
// file, as a backend keeps them: its files give no one a session.
std::string token_digest(const std::string& token) {
    Sha256 digest;
    digest.update(token.data(), token.size());
    return hex_lower(digest.finish());
}
// Wrong guesses allowed for one code: the first four leave it usable, the fifth discards it.
constexpr int kMaxAttempts = 5;
}  // namespace

AuthState::AuthState(std::chrono::seconds access_ttl, std::chrono::seconds code_ttl, bool print_codes,
                     std::string state_file)
    : state_file_(std::move(state_file)),
      rng_(std::random_device{}()),
      access_ttl_(access_ttl),
      code_ttl_(code_ttl),
      print_codes_(print_codes) {
    load();
}

// Fills devices_ and refresh_ from the state file. A file that cannot be read, as on a first
// start, passes silently; one that does not parse is reported and leaves the state empty, to be
// overwritten by the next save().
void AuthState::load() {
    std::string text;
    if (state_file_.empty() || !read_text_file(state_file_, text)) return;
    JsonValue root;
    ErrorInfo error;
    if (!parse_json(text, root, error) || !root.is_object()) {
        std::fprintf(stderr, "vantle-dev-backend: ignoring unreadable %s\n", state_file_.c_str());
        return;
    }
    const auto text_of = [](const JsonValue& object, const char* key) {
        auto it = object.members.find(key);
        return it != object.members.end() && it->second.is_string() ? it->second.text : std::string();
    };
    if (auto it = root.members.find("devices"); it != root.members.end() && it->second.is_array()) {
        for (const JsonValue& item : it->second.items) {
            if (!item.is_object()) continue;
            Device d{text_of(item, "id"), text_of(item, "email"), text_of(item, "name"), text_of(item, "platform"),
                     text_of(item, "last_seen")};
            if (!d.id.empty() && !d.email.empty()) devices_[d.id] = d;
        }
    }
    if (auto it = root.members.find("refresh_token_digests"); it != root.members.end() && it->second.is_object()) {
        for (const auto& [token, device] : it->second.members) {
            // Devices are read first so that this test can drop a digest whose device did not
            // load; refresh() would otherwise create a blank device for it through operator[].
            if (device.is_string() && devices_.count(device.text)) refresh_[token] = device.text;  // digests
        }
    }
}

void AuthState::save() {
    if (state_file_.empty()) return;
    JsonValue root = JsonValue::object();
    JsonValue devices = JsonValue::array();
    for (const auto& [id, d] : devices_) {
        if (d.revoked) continue;
        JsonValue item = JsonValue::object();
        item.set("id", JsonValue::from_string(d.id));
        item.set("email", JsonValue::from_string(d.email));
        item.set("name", JsonValue::from_string(d.name));
        item.set("platform", JsonValue::from_string(d.platform));
        item.set("last_seen", JsonValue::from_string(d.last_seen));
        devices.push(std::move(item));
    }
    root.set("devices", std::move(devices));
    JsonValue tokens = JsonValue::object();
    for (const auto& [digest, device] : refresh_) tokens.set(digest, JsonValue::from_string(device));
    root.set("refresh_token_digests", std::move(tokens));
    ErrorInfo error;
    // A failed write is only reported: the sign-ins go on working from memory and the next change
    // tries the file again.
    if (!write_private_file_atomic(state_file_, to_json_text(root, 2), error)) {
        std::fprintf(stderr, "vantle-dev-backend: cannot keep the sign-ins in %s: %s\n", state_file_.c_str(),
                     error.message.c_str());
    }
}

std::string AuthState::random_token(std::size_t bytes) {
    std::string raw(bytes, '\0');
    // Each byte takes the low eight bits of one draw, and hex doubles the length: 24 bytes give a
    // 48-character token. rng_ is shared, so the caller must hold mutex_.
    for (char& c : raw) c = static_cast<char>(rng_());
    return hex_lower(raw.data(), raw.size());
}

std::string AuthState::request_code(const std::string& email, std::string& code_out, std::int64_t& retry_after) {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    auto& times = sent_[email];
    // Dropping old send times first also keeps the front the oldest one still counted, which the
    // wait below relies on.
    std::erase_if(times, [&](Clock::time_point t) { return now - t > std::chrono::hours(1); });
    if (static_cast<int>(times.size()) >= kMaxCodesPerHour) {
        // The wait lasts until the oldest counted request is an hour old. With sends at minutes 0,
        // 10, 20, 30 and 40 and a request at minute 50, that is 600 seconds.
        retry_after = std::chrono::duration_cast<std::chrono::seconds>(times.front() + std::chrono::hours(1) - now).count();
        return "rate_limited";
    }
    times.push_back(now);
    char digits[8];
    std::snprintf(digits, sizeof digits, "%06u", static_cast<unsigned>(rng_() % 1000000));
    code_out = digits;
    // Replaces any earlier code for the address, so only the newest one works, with a fresh
    // lifetime and no failures counted.
    pending_[email] = {code_out, now + code_ttl_, 0};
    last_code_[email] = code_out;
    if (print_codes_) {
        std::printf("code for %s: %s\n", email.c_str(), code_out.c_str());
        std::fflush(stdout);
    }
    retry_after = 60;
    return {};
}

std::pair<std::string, std::string> AuthState::issue_tokens(const std::string& device_id) {
    std::string access = random_token(24);
    std::string refresh = random_token(24);
    access_[access] = {device_id, Clock::now() + access_ttl_};
    refresh_[token_digest(refresh)] = device_id;
    return {access, refresh};
}

VerifyResult AuthState::verify_code(const std::string& email, const std::string& code, const std::string& device_name,
                                    const std::string& device_platform) {
    std::lock_guard lock(mutex_);
    VerifyResult r;
    auto it = pending_.find(email);
    if (it == pending_.end()) {
        r = {"invalid_code", "That code is not valid. Request a new one.", {}, {}, 400};
        return r;
    }
    PendingCode& pending = it->second;
    // Tested before the code itself, so a right code that comes too late is reported as expired,
    // not accepted.
    if (Clock::now() > pending.expires) {
        pending_.erase(it);
        return {"expired_code", "That code has expired. Request a new one.", {}, {}, 400};
    }
    if (pending.code != code) {
        if (++pending.failures >= kMaxAttempts) {
            pending_.erase(it);
            return {"too_many_attempts", "Too many wrong codes. Request a new one.", {}, {}, 400};
        }
        return {"invalid_code", "That code is not valid. Check it and try again.", {}, {}, 400};
    }
    pending_.erase(it);
    Device d;
    d.id = "dev-" + random_token(6);
    d.email = email;
    d.name = device_name;
    d.platform = device_platform;
    d.last_seen = utc_timestamp();
    devices_[d.id] = d;
    auto [access, refresh] = issue_tokens(d.id);
    save();
    r.access_token = access;
    r.refresh_token = refresh;
    return r;
}

VerifyResult AuthState::refresh(const std::string& refresh_token) {
    std::lock_guard lock(mutex_);
    auto it = refresh_.find(token_digest(refresh_token));
    if (it == refresh_.end() || devices_[it->second].revoked) {
        return {"invalid_token", "The session is no longer valid. Sign in again.", {}, {}, 401};
    }
    // Copied because the erase below destroys the string it->second refers to.
    const std::string device_id = it->second;
    refresh_.erase(it);  // rotation: a used refresh token is dead
    devices_[device_id].last_seen = utc_timestamp();
    auto [access, refresh] = issue_tokens(device_id);
    save();
    return {{}, {}, access, refresh, 200};
}

std::optional<Device> AuthState::authenticate(const std::string& access_token) {
    std::lock_guard lock(mutex_);
    auto it = access_.find(access_token);
    if (it == access_.end() || Clock::now() > it->second.expires) return std::nullopt;
    Device& d = devices_[it->second.device_id];
    if (d.revoked) return std::nullopt;
    // Changes memory only; the new time reaches the state file with the next save().
    d.last_seen = utc_timestamp();
    return d;
}

// Drops both kinds of tokens, so the device's next request fails at once instead of when its
// access token runs out. The entry stays in memory, marked, but save() leaves it out.
void AuthState::revoke_device(const std::string& device_id) {
    std::lock_guard lock(mutex_);
    if (auto it = devices_.find(device_id); it != devices_.end()) it->second.revoked = true;
    std::erase_if(access_, [&](const auto& kv) { return kv.second.device_id == device_id; });
    std::erase_if(refresh_, [&](const auto& kv) { return kv.second == device_id; });
    save();
}

std::int64_t AuthState::revoke_all(const std::string& email) {
    std::vector<std::string> ids;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [id, d] : devices_) {
            if (d.email == email && !d.revoked) ids.push_back(id);
        }
    }
    // revoke_device() takes mutex_ itself, so the ids are collected under the lock and revoked
    // after its release; calling it inside the block above would lock the same mutex twice.
    for (const auto& id : ids) revoke_device(id);
    return static_cast<std::int64_t>(ids.size());
}

std::vector<Device> AuthState::devices_of(const std::string& email) {
    std::lock_guard lock(mutex_);
    std::vector<Device> out;
    for (const auto& [id, d] : devices_) {
        if (d.email == email && !d.revoked) out.push_back(d);
    }
    return out;
}

// Reads a map of its own, so the code is still found after it was used or expired.
std::optional<std::string> AuthState::last_code(const std::string& email) {
    std::lock_guard lock(mutex_);
    auto it = last_code_.find(email);
    if (it == last_code_.end()) return std::nullopt;
    return it->second;
}

void AuthState::expire_access_tokens() {
    std::lock_guard lock(mutex_);
    // Refresh tokens stay, so a client's next call gets a refusal it can recover from with
    // refresh().
    access_.clear();
}

std::string AuthState::next_report_id() {
    std::lock_guard lock(mutex_);
    char buf[32];
    // Counts from rep-000001 and starts over with each run, since the counter is not saved.
    std::snprintf(buf, sizeof buf, "rep-%06llu", static_cast<unsigned long long>(++report_counter_));
    return buf;
}

}  // namespace vantle::devbackend
