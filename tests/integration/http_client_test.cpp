/*
 * Checks HttpClient over real connections to a development backend. A request goes out through the
 * client, and the test judges it by the HttpResponse, by the byte count in written and by the file
 * on disk compared with the backend's own copy. Faults set on the backend make it misbehave on
 * purpose and stay on within a test until reset=1. Status and error split the outcomes: a plain
 * 404, 416 or 307 fills status and leaves error empty, while a broken transfer gives status 0 and
 * an error text.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "backend/http_client.h"
#include "core/files.h"
#include "core/json.h"
#include "core/system.h"
#include "support/dev_backend.h"
#include "support/json.h"
#include "support/temp_dir.h"

using namespace vantle;
using vantle::test::DevBackend;
using vantle::test::TempDir;
using vantle::test::json_of;

namespace {

// GoogleTest builds a new fixture object for every test, so a fault or a stopped backend in one
// test can't reach the next.
class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(backend.running()); }
    std::string file_url() const { return backend.url() + "/files/vantle-1.0.0-linux-x64.zip"; }
    std::string file_path() const { return backend.files_dir() + "/vantle-1.0.0-linux-x64.zip"; }
    DevBackend backend;
    HttpClient http;
    TempDir dir;
};

}  // namespace

TEST_F(HttpClientTest, JsonRequestsAndHeaders) {
    HttpResponse r = http.get(backend.url() + "/_dev/echo", "");
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.error.empty());
    JsonValue echo = json_of(r.body);
    // The fallback is true so that an echo without this field fails the check instead of passing
    // as false.
    EXPECT_FALSE(get_bool(echo, "has_authorization", true)) << "an empty token sends no header";
    EXPECT_EQ(get_string(echo, "user_agent"), "VantleLauncher/0.1.0");

    r = http.post_json(backend.url() + "/_dev/echo", R"({"a":1})", "tok");
    echo = json_of(r.body);
    EXPECT_EQ(get_string(echo, "authorization"), "Bearer tok");
    EXPECT_EQ(get_string(echo, "content_type"), "application/json");
    EXPECT_EQ(get_string(echo, "body"), R"({"a":1})");

    r = http.delete_resource(backend.url() + "/_dev/echo", "t2");
    echo = json_of(r.body);
    EXPECT_EQ(get_string(echo, "method"), "DELETE");
    EXPECT_EQ(get_string(echo, "authorization"), "Bearer t2");

    r = http.get(backend.url() + "/no/such/path", "");
    EXPECT_EQ(r.status, 404);
    EXPECT_TRUE(r.error.empty());
}

TEST_F(HttpClientTest, HeadAnnouncesLengthAndRanges) {
    HttpResponse r = http.head(file_url());
    EXPECT_EQ(r.status, 200);
    // The body of a HEAD answer is empty, so the length can only come from its headers; it must
    // equal the size of the file on disk.
    EXPECT_EQ(r.content_length, file_size(file_path()));
    EXPECT_TRUE(r.accept_ranges);
    EXPECT_TRUE(r.body.empty());
    backend.faults("no_accept_ranges=1");
    r = http.head(file_url());
    EXPECT_FALSE(r.accept_ranges);
}

TEST_F(HttpClientTest, RangeAndWholeDownloads) {
    const std::string whole = test::read_file(file_path());
    std::FILE* f = std::fopen((dir / "part").c_str(), "wb");
    std::int64_t written = 0;
    HttpResponse r;
    // Both offsets are inclusive: 100 to 1099 asks for 1099 - 100 + 1 = 1000 bytes, which is
    // whole.substr(100, 1000).
    EXPECT_TRUE(http.download_range(file_url(), 100, 1099, f, written, r, nullptr));
    std::fclose(f);
    EXPECT_EQ(r.status, 206);
    EXPECT_EQ(written, 1000);
    EXPECT_EQ(test::read_file(dir / "part"), whole.substr(100, 1000));

    // Beyond the end: 416, not a success, and no transport error.
    f = std::fopen((dir / "bad").c_str(), "wb");
    // Cleared so that the 206 of the previous call can't stand in for this call's result.
    r = {};
    EXPECT_FALSE(http.download_range(file_url(), 10'000'000, 10'000'010, f, written, r, nullptr));
    std::fclose(f);
    EXPECT_EQ(r.status, 416);
    EXPECT_TRUE(r.error.empty());

    // A server that ignores ranges answers 200 with everything: stopped before
    // any of it lands where a part belongs.
    backend.faults("ignore_range=1");
    f = std::fopen((dir / "all").c_str(), "wb");
    r = {};
    EXPECT_FALSE(http.download_range(file_url(), 100, 1099, f, written, r, nullptr));
    std::fclose(f);
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.range_ignored);
    EXPECT_EQ(test::read_file(dir / "all"), "");

    // A body longer than the part asked for is cut at the part's end: what
    // follows never lands where the next part belongs.
    backend.faults("reset=1&overlong_ranges=1");
    // The faults call above starts with reset=1 because ignore_range would otherwise still be on
    // and the server would answer 200 with the whole file.
    f = std::fopen((dir / "over").c_str(), "wb");
    r = {};
    EXPECT_FALSE(http.download_range(file_url(), 100, 1099, f, written, r, nullptr));
    std::fclose(f);
    // The 1000 bytes asked for are on disk, yet the call returns false; this flag tells the case
    // from a short or refused transfer.
    EXPECT_TRUE(r.sent_too_much);
    EXPECT_EQ(written, 1000);
    EXPECT_EQ(test::read_file(dir / "over"), whole.substr(100, 1000));

    f = std::fopen((dir / "whole").c_str(), "wb");
    r = {};
    EXPECT_TRUE(http.download_whole(file_url(), f, written, r, nullptr));
    std::fclose(f);
    EXPECT_EQ(written, static_cast<std::int64_t>(whole.size()));
}

TEST_F(HttpClientTest, ProgressAbortAndDroppedConnection) {
    std::FILE* f = std::fopen((dir / "abort").c_str(), "wb");
    // Starts at -1, so the comparison with the file size below also proves that an aborted call
    // sets the count.
    std::int64_t written = -1;
    HttpResponse r;
    int calls = 0;
    // The callback answers false at its first call, which aborts the transfer; the client reports
    // that like a lost connection, with status 0 and an error.
    EXPECT_FALSE(http.download_whole(file_url(), f, written, r, [&](std::int64_t) { return ++calls > 1 ? false : false; }));
    std::fclose(f);
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(r.error.empty());
    EXPECT_EQ(written, file_size(dir / "abort"));

    // The server cuts the connection after 5000 bytes, and written must count exactly what arrived
    // before the cut.
    backend.faults("drop_after=5000");
    f = std::fopen((dir / "dropped").c_str(), "wb");
    r = {};
    EXPECT_FALSE(http.download_whole(file_url(), f, written, r, nullptr));
    std::fclose(f);
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(r.error.empty());
    EXPECT_EQ(written, 5000);
}

// A token never travels to another address: API calls report the redirect
// instead of following it.
TEST_F(HttpClientTest, ApiCallsFollowNoRedirect) {
    backend.faults("redirect_api_port=9");
    const HttpResponse r = http.get(backend.url() + "/versions", "secret-token");
    EXPECT_EQ(r.status, 307);
    EXPECT_TRUE(r.error.empty()) << r.error;
    EXPECT_EQ(r.location, "http://127.0.0.1:9/versions");
}

TEST_F(HttpClientTest, UnreachableHost) {
    // Copied before the stop, so the request goes to the address where the backend was listening a
    // moment ago.
    const std::string url = backend.url();
    backend.stop();
    const HttpResponse r = http.get(url + "/versions", "");
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(r.error.empty());
}

// A receive cap holds for small transfers too (libcurl alone lets a few
// megabytes through at full speed), and a stop request cuts its waits short.
TEST_F(HttpClientTest, ReceiveCapPacesSmallDownloads) {
    const std::int64_t size = file_size(file_path());
    // The stop check below needs a long transfer: at 20 KB/s, 600,000 bytes would take about 30
    // seconds, so ending within 5 has to be the stop request's doing.
    ASSERT_GT(size, 600'000);
    std::FILE* f = std::fopen((dir / "capped").c_str(), "wb");
    std::int64_t written = 0;
    HttpResponse r;
    RateLimiter budget;
    budget.set_rate_kbps(200);
    const auto start = std::chrono::steady_clock::now();
    // 200,000 bytes at 200 KB/s take about one second; the bound of 0.8 checked below leaves some
    // slack under that.
    EXPECT_TRUE(http.download_range(file_url(), 0, 199'999, f, written, r, nullptr, &budget));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fclose(f);
    EXPECT_EQ(written, 200'000);
    EXPECT_GE(seconds, 0.8) << "200 kB at 200 KB/s";

    f = std::fopen((dir / "stopped").c_str(), "wb");
    std::atomic<bool> stop{false};
    const auto begun = std::chrono::steady_clock::now();
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop = true;
    });
    budget.set_rate_kbps(20);
    EXPECT_FALSE(http.download_whole(file_url(), f, written, r, [&](std::int64_t) { return !stop; }, &budget));
    stopper.join();
    std::fclose(f);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count(), 5.0)
        << "a stop request ends a paced transfer promptly";
}

// A backend or grant that names another scheme is refused before the
// transport sees it, whichever kind of request.
TEST_F(HttpClientTest, OnlyHttpAndHttpsAreFetched) {
    // Skips the three characters of :// and keeps host and port, so the addresses below name a
    // port that really answers.
    const std::string where = backend.url().substr(backend.url().find("://") + 3);
    for (const std::string scheme : {"gopher", "dict", "ftp", "telnet", "file", "GOPHER"}) {
        const std::string url = scheme + "://" + where + "/_SET%20pwned%201";
        const HttpResponse got = http.get(url, "token");
        EXPECT_TRUE(got.refused_address) << url;
        EXPECT_EQ(got.status, 0);
        EXPECT_NE(got.error.find("only http:// and https://"), std::string::npos) << got.error;
        EXPECT_TRUE(http.head(url).refused_address) << url;
        const FilePtr file = open_stream(dir / "range", "wb");
        std::int64_t written = 0;
        HttpResponse ranged;
        EXPECT_FALSE(http.download_range(url, 0, 9, file.get(), written, ranged, nullptr));
        EXPECT_TRUE(ranged.refused_address) << url;
    }
    EXPECT_TRUE(http.get("http://[::1/versions", "").refused_address) << "an address that is not whole";
}
