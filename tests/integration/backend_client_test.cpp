// Every BackendClient operation against the real development backend over
// loopback, with the real keyring (runs inside scripts/with-keyring).
#include <gtest/gtest.h>

#include <functional>

#include "backend/backend_client.h"
#include "core/files.h"
#include "state/data_layout.h"
#include "core/json.h"
#include "core/system.h"
#include "support/dev_backend.h"
#include "support/json.h"
#include "support/temp_dir.h"

using namespace vantle;
using vantle::test::DevBackend;
using vantle::test::ScopedEnv;
using vantle::test::TempDir;
using vantle::test::json_of;

namespace {

// Most tests sign in with this one address, and the backend counts codes per address, so each code
// asked for here uses up part of that test's hourly allowance of five.
constexpr const char* kEmail = "dev@example.com";

// Reads the statistics afresh on each call. The key is method and path, as in "POST
// /auth/refresh". A key that is absent gives 0, so a misspelt one looks the same as a request that
// was not made.
int request_count(const DevBackend& backend, const std::string& key) {
    const JsonValue stats = json_of(backend.stats());
    const JsonValue* requests = find_member(stats, "requests");
    return requests ? static_cast<int>(get_int64(*requests, key, 0)) : 0;
}

// A store whose every write fails, standing in for a keyring that refuses the
// write (a real one cannot be made to refuse without prompting).
class RefusingStore final : public TokenStore {
public:
    // The text given here comes back at the end of verify_code's own message, which is how
    // DevicesRevokeAndSignOutEverywhere recognises a failed save.
    bool save(const TokenSet&, ErrorInfo& error) override {
        return fail(error, ErrorCode::UNKNOWN, "the keyring refused the write");
    }
    // Nothing stored is a success with found set to false, not an error: a client on this store
    // simply starts signed out.
    bool load(TokenSet&, bool& found, ErrorInfo&) override {
        found = false;
        return true;
    }
    bool clear(ErrorInfo&) override { return true; }
};

// GoogleTest builds a new fixture for each test, so request counts, code limits and the data
// folder start from nothing. The keyring is the one piece of state that outlives a test.
class BackendClientTest : public ::testing::Test {
protected:
    // Clears the keyring because a session left by an earlier test would otherwise be picked up by
    // load_session. A fatal failure here keeps the test body from running.
    void SetUp() override {
        ASSERT_TRUE(backend.running());
        ErrorInfo error;
        std::unique_ptr<TokenStore> store = create_token_store(error);
        ASSERT_TRUE(store) << error.message;
        ASSERT_TRUE(store->clear(error)) << error.message;
    }

    // Clients made here share the HTTP client, the data folder and the keyring, so a second call
    // within a test acts as a restart of the launcher. An empty url means the fixture's backend.
    // The check is an EXPECT because ASSERT cannot be used in a function that returns a value; on
    // failure the caller gets a null pointer.
    std::shared_ptr<BackendClient> make_client(const std::string& url = {}) {
        LauncherConfig config;
        config.backend_url = url.empty() ? backend.url() : url;
        config.data_root = data.path();
        ErrorInfo reason;
        auto client = create_backend_client(config, http, reason);
        EXPECT_TRUE(client) << reason.message;
        return client;
    }

    // Signs in by reading the code straight from the fixture's backend, so it does not suit a
    // client made for another one. A failed ASSERT leaves just this helper, and the calling test
    // carries on. Each call spends one code of the address's allowance.
    void sign_in(BackendClient& client, const std::string& email = kEmail) {
        std::int64_t retry = 0;
        ErrorInfo e;
        ASSERT_TRUE(client.request_code(email, retry, e)) << e.message;
        EXPECT_EQ(retry, 60);
        ASSERT_TRUE(client.verify_code(email, backend.last_code(email), "Vantle Launcher", e)) << e.message;
    }

    DevBackend backend;
    HttpClient http;
    TempDir data;
};

}  // namespace

TEST_F(BackendClientTest, SignInPersistsAcrossClients) {
    auto client = make_client();
    EXPECT_FALSE(client->signed_in());
    sign_in(*client);
    EXPECT_TRUE(client->signed_in());
    EXPECT_EQ(client->email(), kEmail);

    // A new client (a restart) finds the session in the keyring without any network traffic.
    const int before = request_count(backend, "POST /auth/refresh") + request_count(backend, "GET /auth/devices");
    // No load has happened yet: the new client learns of the session when load_session is called
    // below.
    auto restarted = make_client();
    ErrorInfo e;
    ASSERT_TRUE(restarted->load_session(e));
    EXPECT_TRUE(restarted->signed_in());
    EXPECT_EQ(restarted->email(), kEmail);
    // The two counts are summed, so either a renewal or a device listing during the load would
    // show up as a difference.
    EXPECT_EQ(request_count(backend, "POST /auth/refresh") + request_count(backend, "GET /auth/devices"), before);

    // The load proved only that something was stored. This call proves the backend accepts it, and
    // a single device marked current shows the restart reused the old session instead of adding
    // one.
    std::vector<DeviceInfo> devices;
    ASSERT_TRUE(restarted->list_devices(devices, e)) << e.message;
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_TRUE(devices[0].current);
    EXPECT_EQ(devices[0].name, "Vantle Launcher");
    EXPECT_EQ(devices[0].platform, "linux-x64");
}

// The development backend keeps its sign-ins in its state folder: after a
// restart the stored session still works (its access token is renewed).
TEST_F(BackendClientTest, SignInSurvivesABackendRestart) {
    // Declared outside the block so that the folder outlives the first backend and is still there
    // for the second.
    TempDir state;
    {
        DevBackend first({"--data", state.path()});
        ASSERT_TRUE(first.running());
        // The sign-in is written out instead of using sign_in, which would look for the code in
        // the fixture's backend, where this client never asked for one.
        auto client = make_client(first.url());
        std::int64_t retry = 0;
        ErrorInfo e;
        ASSERT_TRUE(client->request_code(kEmail, retry, e)) << e.message;
        ASSERT_TRUE(client->verify_code(kEmail, first.last_code(kEmail), "Vantle Launcher", e)) << e.message;
    }
    // Starts only after the block has destroyed the first backend, so the two do not use the state
    // folder at the same time.
    DevBackend second({"--data", state.path()});
    ASSERT_TRUE(second.running());
    auto restarted = make_client(second.url());
    ErrorInfo e;
    ASSERT_TRUE(restarted->load_session(e)) << e.message;
    std::vector<DeviceInfo> devices;
    ASSERT_TRUE(restarted->list_devices(devices, e)) << e.message;
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_TRUE(devices[0].current);
    EXPECT_TRUE(restarted->signed_in());
}

TEST_F(BackendClientTest, CodeRules) {
    auto client = make_client();
    std::int64_t retry = 0;
    ErrorInfo e;
    ASSERT_TRUE(client->request_code(kEmail, retry, e));
    const std::string first = backend.last_code(kEmail);
    ASSERT_EQ(first.size(), 6u);
    ASSERT_TRUE(client->request_code(kEmail, retry, e));
    const std::string second = backend.last_code(kEmail);
    // Two codes can happen to be equal. The older text would then be the valid code and would sign
    // in, so the check is skipped.
    if (first != second) {
        EXPECT_FALSE(client->verify_code(kEmail, first, "Vantle Launcher", e)) << "only the newest code works";
        EXPECT_EQ(e.code, ErrorCode::AUTH_INVALID_CODE);
    }
    // Five wrong tries end the code.
    for (int i = 0; i < 5; ++i) {
        e = {};
        // The guess must be wrong on each round: it is 000000 unless that is the real code, in
        // which case 111111 is sent.
        EXPECT_FALSE(client->verify_code(kEmail, "000000" == second ? "111111" : "000000", "Vantle Launcher", e));
        EXPECT_EQ(e.code, ErrorCode::AUTH_INVALID_CODE);
    }
    // This is the right code, refused because the wrong tries have used it up.
    EXPECT_FALSE(client->verify_code(kEmail, second, "Vantle Launcher", e));
    EXPECT_EQ(e.code, ErrorCode::AUTH_INVALID_CODE);
    EXPECT_FALSE(client->signed_in());

    // At most five codes an hour per address, then rate limited with the backend's words.
    ASSERT_TRUE(client->request_code(kEmail, retry, e));
    ASSERT_TRUE(client->request_code(kEmail, retry, e));
    ASSERT_TRUE(client->request_code(kEmail, retry, e));
    // The sixth request within the hour: two at the top of the test and three just above were
    // granted.
    EXPECT_FALSE(client->request_code(kEmail, retry, e));
    EXPECT_EQ(e.code, ErrorCode::AUTH_RATE_LIMITED);
    EXPECT_EQ(e.message, "Too many codes requested for this address. Try again later. A new code can be asked for in "
                         "about 60 minutes.");
    // The wait is in seconds. A full hour is 3600, so the bound leaves about 100 seconds for the
    // time the test itself has taken.
    EXPECT_GT(retry, 3500) << "and the caller learns when";
    EXPECT_TRUE(client->request_code("other@example.com", retry, e)) << "the limit is per address";
}

// Stands outside the fixture because it needs a backend with its own option. With RefusingStore
// the client does not touch the keyring, so no clearing is needed.
TEST(BackendCodeExpiry, ExpiredCode) {
    DevBackend backend({"--code-ttl", "1"});
    ASSERT_TRUE(backend.running());
    HttpClient http;
    LauncherConfig config;
    config.backend_url = backend.url();
    BackendClient client(config, http, std::make_unique<RefusingStore>());
    std::int64_t retry = 0;
    ErrorInfo e;
    ASSERT_TRUE(client.request_code(kEmail, retry, e));
    const std::string code = backend.last_code(kEmail);
    // Half a second more than the one-second life of the code, so that it has surely run out.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_FALSE(client.verify_code(kEmail, code, "Vantle Launcher", e));
    // This is the check that decides. With RefusingStore an accepted code would make verify_code
    // return false too, but with UNKNOWN as the error.
    EXPECT_EQ(e.code, ErrorCode::AUTH_EXPIRED_CODE);
}

TEST_F(BackendClientTest, RenewalOn401RotatesAndResendsOnce) {
    auto client = make_client();
    sign_in(*client);
    const TokenSet before = client->session();
    // From here the backend answers the old access token with 401, while the refresh token can
    // still be exchanged.
    backend.expire_tokens();
    std::vector<DeviceInfo> devices;
    ErrorInfo e;
    ASSERT_TRUE(client->list_devices(devices, e)) << e.message;
    EXPECT_EQ(request_count(backend, "POST /auth/refresh"), 1);
    // One request was refused with 401 and one was sent again after the renewal. A third would
    // mean the client repeats more than once.
    EXPECT_EQ(request_count(backend, "GET /auth/devices"), 2);
    const TokenSet after = client->session();
    EXPECT_NE(after.access_token, before.access_token);
    EXPECT_NE(after.refresh_token, before.refresh_token);

    // The keyring holds the rotated pair.
    auto restarted = make_client();
    ASSERT_TRUE(restarted->load_session(e));
    // Rotation makes the old refresh token useless, so a client that renewed without saving the
    // new pair would lose its session at the next start.
    EXPECT_EQ(restarted->session().refresh_token, after.refresh_token);
}

TEST_F(BackendClientTest, RenewalAnswered401SignsOutAndErases) {
    auto client = make_client();
    sign_in(*client);
    // Another instance renews first; rotation makes our refresh token stale.
    auto other = make_client();
    ErrorInfo e;
    ASSERT_TRUE(other->load_session(e));
    ASSERT_TRUE(other->refresh_session(e)) << e.message;
    // Without this the first client's next call might not need a renewal, and its stale refresh
    // token would go unused.
    backend.expire_tokens();

    std::vector<DeviceInfo> devices;
    EXPECT_FALSE(client->list_devices(devices, e));
    EXPECT_EQ(e.code, ErrorCode::SESSION_ENDED);
    EXPECT_EQ(e.message, "Your session has ended: it was signed out from another device, or it expired. Sign in again.");
    EXPECT_FALSE(client->signed_in());
    // One renewal by the other client, which succeeded, and one by this client, which was refused
    // and not tried again.
    EXPECT_EQ(request_count(backend, "POST /auth/refresh"), 2);

    auto restarted = make_client();
    ASSERT_TRUE(restarted->load_session(e));
    EXPECT_FALSE(restarted->signed_in()) << "the stored credential is gone";
}

TEST_F(BackendClientTest, RenewalAnswered503KeepsTokens) {
    auto client = make_client();
    sign_in(*client);
    const TokenSet before = client->session();
    backend.expire_tokens();
    // The fault is tied to the refresh path and lasts for one request, so the device listing still
    // gets its genuine 401 and the renewal that follows gets the 503.
    backend.faults("fail_path=/auth/refresh&fail_next=1&fail_status=503");
    ErrorInfo e;
    std::vector<DeviceInfo> devices;
    EXPECT_FALSE(client->list_devices(devices, e));
    EXPECT_EQ(e.code, ErrorCode::AUTH_OFFLINE) << "the first 401 is what is reported";
    EXPECT_TRUE(client->signed_in());
    // A 503 says nothing about whether the refresh token is still good, so it stays both in memory
    // and, as the restart below shows, in the keyring.
    EXPECT_EQ(client->session().refresh_token, before.refresh_token);
    auto restarted = make_client();
    ASSERT_TRUE(restarted->load_session(e));
    EXPECT_EQ(restarted->session().refresh_token, before.refresh_token);
}

TEST_F(BackendClientTest, NoRefreshTokenMeansNoRetry) {
    auto client = make_client();
    ErrorInfo e;
    EXPECT_FALSE(client->refresh_session(e));
    EXPECT_EQ(e.code, ErrorCode::AUTH_OFFLINE);
    // The escaped bytes are the UTF-8 form of a long dash.
    EXPECT_EQ(e.message, "No refresh token stored \xE2\x80\x94 please log in again.");
    std::vector<DeviceInfo> devices;
    e = {};
    EXPECT_FALSE(client->list_devices(devices, e));
    EXPECT_EQ(e.code, ErrorCode::AUTH_OFFLINE);
    // Neither the direct renewal nor the one a 401 would set off reaches the network when there is
    // no refresh token to send.
    EXPECT_EQ(request_count(backend, "POST /auth/refresh"), 0);
}

TEST_F(BackendClientTest, DevicesRevokeAndSignOutEverywhere) {
    auto laptop = make_client();
    sign_in(*laptop);
    // A second device of the same account (its own session, not stored).
    LauncherConfig config;
    config.backend_url = backend.url();
    // Built directly with its own store, since make_client would share the keyring and this
    // sign-in would replace the laptop's stored session.
    BackendClient desktop(config, http, std::make_unique<RefusingStore>());
    std::int64_t retry = 0;
    ErrorInfo e;
    ASSERT_TRUE(desktop.request_code(kEmail, retry, e));
    // The result is false although the backend accepted the code: it reports the failed save.
    // Callers must look at signed_in to learn whether the session exists.
    EXPECT_FALSE(desktop.verify_code(kEmail, backend.last_code(kEmail), "Desktop", e));
    EXPECT_EQ(e.code, ErrorCode::UNKNOWN);
    EXPECT_EQ(e.message, "Logged in, but tokens could not be saved securely: the keyring refused the write");
    EXPECT_TRUE(desktop.signed_in()) << "signed in for this run all the same";

    std::vector<DeviceInfo> devices;
    ASSERT_TRUE(laptop->list_devices(devices, e));
    ASSERT_EQ(devices.size(), 2u);
    // The order of the list is not relied on; the entry not marked current is the other device.
    const DeviceInfo other = devices[0].current ? devices[1] : devices[0];
    EXPECT_EQ(other.name, "Desktop");
    EXPECT_FALSE(laptop->revoke_device("no/such device", e));
    EXPECT_EQ(e.message, "No such device on this account.");
    ASSERT_TRUE(laptop->revoke_device(other.id, e)) << e.message;
    ASSERT_TRUE(laptop->list_devices(devices, e));
    EXPECT_EQ(devices.size(), 1u);

    std::int64_t revoked = -1;
    ASSERT_TRUE(laptop->logout_all(revoked, e));
    // The desktop was revoked above, so the laptop's own session is the one left to count. The
    // start value of -1 shows that the call wrote the result.
    EXPECT_EQ(revoked, 1);
    EXPECT_FALSE(laptop->signed_in());
}

TEST_F(BackendClientTest, LogoutOfflineStillSignsOut) {
    auto client = make_client();
    sign_in(*client);
    ErrorInfo e;
    ASSERT_TRUE(client->logout(e)) << e.message;
    EXPECT_FALSE(client->signed_in());

    sign_in(*client);
    const std::string url = backend.url();
    backend.stop();
    e = {};
    EXPECT_FALSE(client->logout(e));
    EXPECT_EQ(e.code, ErrorCode::NET_OFFLINE);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    // The part in brackets is left open, as it gives the cause of the failure.
    EXPECT_EQ(e.message.rfind("Could not reach the backend at " + url + " (", 0), 0u) << e.message;
    EXPECT_FALSE(client->signed_in());
    // Loading needs no backend, so a stopped one does not hide a credential that was left in the
    // keyring.
    auto restarted = make_client(url);
    ASSERT_TRUE(restarted->load_session(e));
    EXPECT_FALSE(restarted->signed_in());
}

TEST_F(BackendClientTest, GrantsAndReports) {
    auto client = make_client();
    sign_in(*client);
    ErrorInfo e;
    DownloadGrant grant;
    ASSERT_TRUE(client->grant_download("1.0.0", "linux-x64", grant, e)) << e.message;
    EXPECT_EQ(grant.url, backend.url() + "/files/vantle-1.0.0-linux-x64.zip");
    // Compared with the file on disk, so the test holds whatever size the development package has.
    EXPECT_EQ(grant.size_bytes, file_size(backend.files_dir() + "/vantle-1.0.0-linux-x64.zip"));
    // A SHA-256 digest is 32 bytes, which makes 64 hexadecimal digits.
    EXPECT_EQ(grant.sha256.size(), 64u);
    EXPECT_FALSE(grant.expires_at.empty());

    EXPECT_FALSE(client->grant_download("9.9.9", "linux-x64", grant, e));
    EXPECT_EQ(e.code, ErrorCode::VERSION_NOT_FOUND);
    EXPECT_EQ(e.message, "Version 9.9.9 is not available for linux-x64.");

    PluginGrant plugin;
    ASSERT_TRUE(client->grant_plugin("1.0.0", "linux-x64", "telemetry", plugin, e)) << e.message;
    EXPECT_EQ(plugin.plugin, "telemetry");
    EXPECT_EQ(plugin.plugin_version, "1.0.0");
    EXPECT_FALSE(client->grant_plugin("1.0.0", "linux-x64", "nope", plugin, e));
    EXPECT_EQ(e.code, ErrorCode::UNKNOWN);

    ASSERT_TRUE(client->report_installed("1.0.0", "linux-x64", e));
    EXPECT_NE(backend.stats().find("1.0.0/linux-x64"), std::string::npos);

    std::string id;
    ASSERT_TRUE(client->report_error("1.0.0", "", "It broke \"badly\"", "", id, e)) << e.message;
    EXPECT_EQ(id, "rep-000001");
    // An empty plugin or stack is sent as null, not as an empty string, and quotes in the message
    // are escaped. The second report below shows both fields filled.
    EXPECT_EQ(get_string(json_of(backend.stats()), "last_report"),
              R"({"engine_version":"1.0.0","plugin":null,"message":"It broke \"badly\"","stack":null})");
    ASSERT_TRUE(client->report_error("1.0.0", "telemetry", "m", "at x", id, e));
    EXPECT_EQ(get_string(json_of(backend.stats()), "last_report"),
              R"({"engine_version":"1.0.0","plugin":"telemetry","message":"m","stack":"at x"})");

    // The backend's own statuses and server errors.
    backend.faults("fail_next=1&fail_status=503");
    EXPECT_FALSE(client->grant_download("1.0.0", "linux-x64", grant, e));
    EXPECT_EQ(e.code, ErrorCode::BACKEND_UNAVAILABLE);
    EXPECT_EQ(e.message, "The backend returned an error (HTTP 503). Try again shortly.");
}

TEST_F(BackendClientTest, NonJsonErrorBody) {
    // The extra path makes each call land on an address the backend does not serve, which gives a
    // 404 without the JSON error body the client expects.
    auto client = make_client(backend.url() + "/not-an-api");
    std::int64_t retry = 0;
    ErrorInfo e;
    EXPECT_FALSE(client->request_code(kEmail, retry, e));
    EXPECT_EQ(e.code, ErrorCode::NOT_A_BACKEND);
    EXPECT_EQ(e.message.rfind("The backend URL " + backend.url() +
                                  "/not-an-api answered, but not as a Vantle backend does (HTTP 404",
                              0), 0u) << e.message;
}

TEST_F(BackendClientTest, ManifestCachedAndUsedOffline) {
    auto client = make_client();
    // The same file as cache/manifest.json under the data folder, which the test reads and
    // overwrites directly further down.
    const std::string cache = DataLayout(data.path()).manifest_cache();
    Manifest m;
    ErrorInfo e;
    EXPECT_FALSE(client->load_cached_manifest(cache, m, e));
    EXPECT_EQ(e.code, ErrorCode::BACKEND_UNAVAILABLE);
    EXPECT_EQ(e.message, "No cached manifest \xE2\x80\x94 the backend has never been reached.");

    ASSERT_TRUE(client->fetch_manifest(cache, m, e)) << e.message;
    EXPECT_EQ(m.versions.size(), 4u);
    const HttpResponse raw = http.get(backend.url() + "/versions", "");
    EXPECT_EQ(test::read_file(data / "cache/manifest.json"), raw.body) << "cached byte for byte";

    backend.stop();
    Manifest offline;
    e = {};
    // A failed fetch does not fall back to the cache by itself: the caller has to load it. That
    // the load then succeeds shows the failed fetch left the file alone.
    EXPECT_FALSE(client->fetch_manifest(cache, offline, e));
    EXPECT_EQ(e.code, ErrorCode::NET_OFFLINE);
    ASSERT_TRUE(client->load_cached_manifest(cache, offline, e)) << e.message;
    EXPECT_EQ(offline.versions.size(), 4u);

    // Well-formed JSON with an empty version list, so the schema number is what gets it refused.
    test::write_file(data / "cache/manifest.json", "{\"schema_version\":3,\"versions\":[]}");
    EXPECT_FALSE(client->load_cached_manifest(cache, offline, e));
    EXPECT_EQ(e.message, "Unsupported manifest schema_version 3 (expected 1)");
}

// A backend that sends its API calls on to another address: nothing is
// followed, so no token or refresh token travels there, and the message says why.
TEST_F(BackendClientTest, RedirectsAreNotFollowed) {
    auto client = make_client();
    sign_in(*client);
    backend.faults("redirect_api_port=9");
    Manifest m;
    ErrorInfo e;
    EXPECT_FALSE(client->fetch_manifest("", m, e));
    EXPECT_EQ(e.code, ErrorCode::BACKEND_UNAVAILABLE);
    EXPECT_NE(e.message.find("sent this request on to http://127.0.0.1:9/versions"), std::string::npos) << e.message;
    std::vector<DeviceInfo> devices;
    // Cleared so that the next check cannot pass on text left by the previous call. Other tests
    // reset the error for the same reason.
    e = {};
    EXPECT_FALSE(client->list_devices(devices, e));
    EXPECT_NE(e.message.find("does not follow redirects"), std::string::npos) << e.message;
    EXPECT_TRUE(client->signed_in()) << "a redirect is not a sign-out";
}

TEST_F(BackendClientTest, UnreadableAnswers) {
    auto client = make_client();
    sign_in(*client);
    backend.faults("empty_answers=1");
    ErrorInfo e;
    // An arbitrary starting value that shows whether the call writes to it.
    std::int64_t retry = 42;
    EXPECT_TRUE(client->request_code(kEmail, retry, e)) << "an empty 200 is accepted";
    EXPECT_EQ(retry, 42) << "and leaves the caller's value";
    // Each entry pairs a call that needs data from the answer with the text its error must
    // contain. The entries run in order on one signed-in client, so none of these failures may end
    // the session for those after it.
    const struct {
        std::function<bool(ErrorInfo&)> call;
        std::string message;
    } cases[] = {
        {[&](ErrorInfo& err) { return client->verify_code(kEmail, "123456", "x", err); },
         "Backend returned an unreadable login response."},
        {[&](ErrorInfo& err) { std::vector<DeviceInfo> d; return client->list_devices(d, err); },
         "Backend returned an unreadable devices response."},
        {[&](ErrorInfo& err) { DownloadGrant g; return client->grant_download("1.0.0", "linux-x64", g, err); },
         "Backend returned an unreadable grant response."},
        {[&](ErrorInfo& err) { PluginGrant g; return client->grant_plugin("1.0.0", "linux-x64", "telemetry", g, err); },
         "Backend returned an unreadable plugin-grant response."},
        {[&](ErrorInfo& err) { std::string id; return client->report_error("1.0.0", "", "m", "", id, err); },
         "Backend returned an unreadable error-report response."},
        {[&](ErrorInfo& err) { return client->refresh_session(err); }, "Backend returned an unreadable refresh response."},
    };
    for (const auto& c : cases) {
        e = {};
        EXPECT_FALSE(c.call(e)) << c.message;
        EXPECT_EQ(e.code, ErrorCode::NOT_A_BACKEND) << c.message;
        EXPECT_NE(e.message.find(c.message), std::string::npos) << e.message;
    }
    EXPECT_TRUE(client->signed_in()) << "a failed renewal of this kind keeps the session";
    // These two calls succeed on an empty answer. Unlike the retry time above, the revoked count
    // is overwritten: it goes from -1 to 0.
    EXPECT_TRUE(client->report_installed("1.0.0", "linux-x64", e));
    std::int64_t revoked = -1;
    EXPECT_TRUE(client->logout_all(revoked, e));
    EXPECT_EQ(revoked, 0);
    EXPECT_FALSE(client->signed_in());
}
