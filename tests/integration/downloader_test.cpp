// The downloader against real servers: nginx as the file host, and the
// development backend where a fault has to be injected.
#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <thread>

#include "core/json.h"
#include "core/sha256.h"
#include "core/system.h"
#include "install/downloader.h"
#include "install/resume_record.h"
#include "support/dev_backend.h"
#include "support/nginx.h"
#include "support/temp_dir.h"

using namespace vantle;
using vantle::test::DevBackend;
using vantle::test::Nginx;
using vantle::test::TempDir;
using S = DownloadState;

namespace {

std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
}

std::string sha_of(const std::string& data) {
    Sha256 h;
    h.update(data.data(), data.size());
    return hex_lower(h.finish());
}

std::vector<std::string> ranges_in(const std::string& log, const std::string& uri) {
    std::vector<std::string> out;
    const std::regex line("GET " + uri + " \\[bytes=([0-9-]+)\\] (\\d+)");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it) {
        out.push_back((*it)[1].str());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// A request for the development backend's demo build, placed at `dest`;
// `content` receives its bytes.
DownloadRequest demo_build_request(const DevBackend& backend, const std::string& dest, std::string& content,
                                   std::int32_t max_retries) {
    const std::string name = "vantle-1.0.0-linux-x64.zip";
    content = test::read_file(backend.files_dir() + "/" + name);
    DownloadRequest r;
    r.url = backend.url() + "/files/" + name;
    r.dest_path = dest;
    r.sha256 = sha_of(content);
    r.expected_size = static_cast<std::int64_t>(content.size());
    r.max_retries = max_retries;
    return r;
}

class DownloaderTest : public ::testing::Test {
protected:
    TempDir files;
    TempDir data;
    std::string downloads = data / "downloads";
    HttpClient http;

    std::string put(const std::string& name, const std::string& content) {
        test::write_file(files / name, content);
        return content;
    }
    DownloadRequest request(const std::string& base_url, const std::string& name, const std::string& content) {
        DownloadRequest r;
        r.url = base_url + "/" + name;
        r.dest_path = data / ("placed/" + name);
        r.sha256 = sha_of(content);
        r.expected_size = static_cast<std::int64_t>(content.size());
        return r;
    }
};

}  // namespace

TEST_F(DownloaderTest, ChunkedDownloadPlacesVerifiedFile) {
    const std::string content = put("a.zip", random_bytes(1000, 1));
    Nginx nginx(files.path());
    ASSERT_TRUE(nginx.running());
    Downloader d(DataLayout(data.path()), http);
    std::vector<DownloadProgress> reports;
    std::mutex m;
    ErrorInfo e;
    const S state = d.run(request(nginx.url(), "a.zip", content), [&](const DownloadProgress& p) {
        std::lock_guard lock(m);
        reports.push_back(p);
    }, e);
    ASSERT_EQ(state, S::Verifying) << e.message;
    EXPECT_EQ(test::read_file(data / "placed/a.zip"), content);
    const auto got = ranges_in(nginx.access_log(), "/a.zip");
    EXPECT_EQ(got, (std::vector<std::string>{"0-166", "167-333", "334-500", "501-667", "668-834", "835-999"}));
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().downloaded_bytes, 1000);
    EXPECT_EQ(reports.back().total_bytes, 1000);
    // Nothing partial is left behind.
    EXPECT_TRUE(std::filesystem::is_empty(downloads)) << "downloads folder should be clean";
}

TEST_F(DownloaderTest, ResumesFromATrustedRecordOnly) {
    const std::string content = put("r.zip", random_bytes(6000, 2));
    Nginx nginx(files.path());
    ASSERT_TRUE(nginx.running());
    const DownloadRequest req = request(nginx.url(), "r.zip", content);
    std::filesystem::create_directories(downloads);
    const std::string part = downloads + "/r.zip.part";
    const std::string record = downloads + "/r.zip.resume.json";
    const std::string validator = http.head(req.url).etag;
    ASSERT_FALSE(validator.empty()) << "nginx names its files' versions";
    const std::vector<std::string> rest{"3400-3999", "4000-4999", "5000-5999"};

    // Left by an earlier version, a file per chunk: chunks 0 and 2 finished;
    // chunk 1 complete but never flagged; chunk 3 half done; chunk 4 too long
    // (garbage); chunk 5 absent.
    test::write_file(part + ".0", content.substr(0, 1000));
    test::write_file(part + ".1", content.substr(1000, 1000));
    test::write_file(part + ".2", content.substr(2000, 1000));
    test::write_file(part + ".3", content.substr(3000, 400));
    test::write_file(part + ".4", std::string(1500, 'g'));
    ASSERT_TRUE(save_resume_record(record, {req.url, 6000, validator, {true, false, true, false, false, false}, std::nullopt}));
    Downloader earlier(DataLayout(data.path()), http);
    ErrorInfo e;
    ASSERT_EQ(earlier.run(req, nullptr, e), S::Verifying) << e.message;
    EXPECT_EQ(test::read_file(req.dest_path), content);
    EXPECT_EQ(ranges_in(nginx.access_log(), "/r.zip"), rest);
    EXPECT_TRUE(std::filesystem::is_empty(downloads));

    // The same in one file, the record saying how far each chunk got (chunk 4's
    // garbage is not counted).
    test::write_file(part, content.substr(0, 3400) + std::string(600, 'g') + std::string(1000, 'g'));
    ASSERT_TRUE(save_resume_record(record, {req.url, 6000, validator, {true, false, true, false, false, false},
                                            std::vector<std::int64_t>{1000, 1000, 1000, 400, 0, 0}}));
    Downloader d(DataLayout(data.path()), http);
    ASSERT_EQ(d.run(req, nullptr, e), S::Verifying) << e.message;
    EXPECT_EQ(test::read_file(req.dest_path), content);
    EXPECT_EQ(ranges_in(nginx.access_log(), "/r.zip").size(), 6u) << "the same three ranges again";

    // The same file under a record for another URL: everything is fetched again.
    test::write_file(part, std::string(6000, 'x'));
    ASSERT_TRUE(save_resume_record(record, {"http://elsewhere/r.zip", 6000, "", {true, true, true, true, true, true},
                                            std::vector<std::int64_t>(6, 1000)}));
    Downloader again(DataLayout(data.path()), http);
    ASSERT_EQ(again.run(req, nullptr, e), S::Verifying) << e.message;
    EXPECT_EQ(test::read_file(req.dest_path), content);
    EXPECT_EQ(ranges_in(nginx.access_log(), "/r.zip").size(), 6u + 6u);

    // The file changed on the server under the same URL and size: bytes of the
    // old one are never mixed in; the download starts over from the new one.
    const std::string changed(6000, 'n');
    test::write_file(files / "r.zip", changed);
    std::filesystem::last_write_time(files / "r.zip",
                                     std::filesystem::last_write_time(files / "r.zip") + std::chrono::hours(1));
    test::write_file(part, content.substr(0, 1500));
    ASSERT_TRUE(save_resume_record(record, {req.url, 6000, validator, {true, false, false, false, false, false},
                                            std::vector<std::int64_t>{1000, 500, 0, 0, 0, 0}}));
    DownloadRequest fresh = req;
    fresh.sha256 = sha_of(changed);
    Downloader third(DataLayout(data.path()), http);
    ASSERT_EQ(third.run(fresh, nullptr, e), S::Verifying) << e.message;
    EXPECT_EQ(test::read_file(req.dest_path), changed);
}

TEST_F(DownloaderTest, LeftWhereItWasWrittenWhenNotPlaced) {
    const std::string content = put("c.zip", random_bytes(6000, 4));
    Nginx nginx(files.path());
    ASSERT_TRUE(nginx.running());
    DownloadRequest req = request(nginx.url(), "c.zip", content);
    req.place = false;
    Downloader d(DataLayout(data.path()), http);
    ErrorInfo e;
    ASSERT_EQ(d.run(req, nullptr, e), S::Verifying) << e.message;
    EXPECT_FALSE(std::filesystem::exists(req.dest_path));
    ASSERT_TRUE(d.left_in_part());
    EXPECT_EQ(test::read_file(d.left_in_part()->part), content);

    // Left there, it is a download with nothing left to fetch.
    Downloader again(DataLayout(data.path()), http);
    ASSERT_EQ(again.run(req, nullptr, e), S::Verifying) << e.message;
    EXPECT_EQ(ranges_in(nginx.access_log(), "/c.zip").size(), 6u) << "nothing fetched twice";
    ASSERT_TRUE(again.left_in_part());

    // Changed meanwhile: verified again, thrown away.
    {
        std::string bytes = test::read_file(downloads + "/c.zip.part");
        bytes[3010] = static_cast<char>(bytes[3010] ^ 1);
        test::write_file(downloads + "/c.zip.part", bytes);
    }
    Downloader changed(DataLayout(data.path()), http);
    ASSERT_EQ(changed.run(req, nullptr, e), S::Failed);
    EXPECT_EQ(e.code, ErrorCode::HASH_MISMATCH);
    EXPECT_FALSE(changed.left_in_part());
    EXPECT_TRUE(std::filesystem::is_empty(downloads)) << "known-bad bytes go";

    // Taken away before verification.
    Downloader quarantined(DataLayout(data.path()), http);
    quarantined.before_verify = [&] { std::filesystem::remove(downloads + "/c.zip.part"); };
    ASSERT_EQ(quarantined.run(req, nullptr, e), S::Failed);
    EXPECT_EQ(e.code, ErrorCode::AV_QUARANTINED);

    // Without a hash to check there is nothing to read it against: placed.
    req.sha256.clear();
    Downloader unchecked(DataLayout(data.path()), http);
    ASSERT_EQ(unchecked.run(req, nullptr, e), S::Verifying) << e.message;
    EXPECT_FALSE(unchecked.left_in_part());
    EXPECT_EQ(test::read_file(req.dest_path), content);
}

TEST_F(DownloaderTest, HashMismatchAndDisappearance) {
    const std::string content = put("h.zip", random_bytes(5000, 3));
    Nginx nginx(files.path());
    ASSERT_TRUE(nginx.running());
    DownloadRequest req = request(nginx.url(), "h.zip", content);
    req.sha256 = std::string(64, 'A');
    Downloader d(DataLayout(data.path()), http);
    ErrorInfo e;
    ASSERT_EQ(d.run(req, nullptr, e), S::Failed);
    EXPECT_EQ(e.code, ErrorCode::HASH_MISMATCH);
    EXPECT_EQ(e.message, "Downloaded file failed SHA-256 verification (expected " + std::string(64, 'a') + ", got " +
                             sha_of(content) + "). Its bytes were thrown away; the next try downloads it afresh.");
    EXPECT_FALSE(std::filesystem::exists(downloads + "/h.zip.part"));
    EXPECT_FALSE(std::filesystem::exists(downloads + "/h.zip.part.0")) << "known-bad chunks go too";
    EXPECT_FALSE(std::filesystem::exists(downloads + "/h.zip.resume.json"));
    EXPECT_FALSE(std::filesystem::exists(req.dest_path));

    req.sha256 = sha_of(content);
    Downloader av(DataLayout(data.path()), http);
    av.before_verify = [&] { std::filesystem::remove(downloads + "/h.zip.part"); };
    ASSERT_EQ(av.run(req, nullptr, e), S::Failed);
    EXPECT_EQ(e.code, ErrorCode::AV_QUARANTINED);
}

TEST_F(DownloaderTest, DiskFullMessage) {
    put("big.zip", "tiny");
    Nginx nginx(files.path());
    DownloadRequest req;
    req.url = nginx.url() + "/big.zip";
    req.dest_path = data / "big.zip";
    req.expected_size = 1'073'741'824;
    Downloader d(DataLayout(data.path()), http);
    d.free_space_probe = [](const std::string&) { return std::int64_t{1000} * 1'048'576; };
    ErrorInfo e;
    ASSERT_EQ(d.run(req, nullptr, e), S::Failed);
    EXPECT_EQ(e.code, ErrorCode::DISK_FULL);
    EXPECT_EQ(e.message, "Not enough disk space: the download needs about 1.0 GiB in " +
                             DataLayout(data.path()).downloads() + ", but only 1000.0 MiB is free.");
    EXPECT_EQ(ranges_in(nginx.access_log(), "/big.zip").size(), 0u) << "nothing downloaded";
}

TEST(DownloaderFaults, SingleStreamWhenSizeUnknownAndServersWithoutRanges) {
    TempDir data;
    HttpClient http;
    const struct {
        std::string faults;
        std::int64_t expected_size;
    } cases[] = {
        {"no_length=1", -1},           // no Content-Length anywhere: one stream, size from the bytes
        {"ignore_range=1", -1},        // ranges ignored and not announced: one stream
        {"refuse_head=1", 0},          // HEAD refused, 0-0 honoured, size known: chunked
        {"refuse_ranges=1", 0},        // ranges announced, every one answered 416: one stream
    };
    for (const auto& c : cases) {
        DevBackend backend;
        ASSERT_TRUE(backend.running());
        backend.faults(c.faults);
        const std::string content = test::read_file(backend.files_dir() + "/vantle-1.0.0-linux-x64.zip");
        DownloadRequest req;
        req.url = backend.url() + "/files/vantle-1.0.0-linux-x64.zip";
        req.dest_path = data / "out.zip";
        req.sha256 = sha_of(content);
        req.expected_size = c.expected_size == 0 ? static_cast<std::int64_t>(content.size()) : c.expected_size;
        Downloader d(DataLayout(data.path()), http);
        ErrorInfo e;
        DownloadProgress last;
        ASSERT_EQ(d.run(req, [&](const DownloadProgress& p) { last = p; }, e), S::Verifying) << c.faults << ": " << e.message;
        EXPECT_EQ(test::read_file(req.dest_path), content) << c.faults;
        EXPECT_EQ(last.total_bytes, static_cast<std::int64_t>(content.size())) << c.faults;
        // Told why when the server is the reason, not for a size that is unknown.
        EXPECT_EQ(last.one_stream, c.faults == "ignore_range=1" || c.faults == "refuse_ranges=1") << c.faults;
    }
}

// A proxy that wants credentials is named, with what it asks for and where
// they go, and never with the password given; asking again would not help.
TEST(DownloaderFaults, AProxyThatWantsCredentials) {
    TempDir data;
    HttpClient http;
    DevBackend backend;
    DevBackend proxy({"--proxy-auth"});
    ASSERT_TRUE(backend.running() && proxy.running());
    std::string content;
    const DownloadRequest req = demo_build_request(backend, data / "out.zip", content, 3);
    const std::string at = proxy.url().substr(std::string("http://").size());
    const test::ScopedEnv no_exceptions("no_proxy", nullptr), no_exceptions_upper("NO_PROXY", nullptr);
    const struct {
        std::string setting;
        std::string says;
    } cases[] = {
        {proxy.url(), "The proxy at http://" + at + " (from http_proxy) asks for a user name and password (it asks "
                      "for Basic realm=\"Studio proxy\"). Give them in its address: http_proxy=http://user:password@" +
                      at + "."},
        {"http://studio:hunter2@" + at, "The proxy at http://" + at + " refused the user name and password in "
                                         "http_proxy (it asks for Basic realm=\"Studio proxy\"). Check them in "
                                         "http_proxy=http://user:password@" + at + "."},
    };
    for (const auto& c : cases) {
        const test::ScopedEnv through("http_proxy", c.setting.c_str());
        Downloader d(DataLayout(data.path()), http);
        ErrorInfo e;
        EXPECT_EQ(d.run(req, nullptr, e), S::Failed);
        EXPECT_EQ(e.code, ErrorCode::PROXY_AUTH_REQUIRED);
        EXPECT_EQ(e.message, c.says);
        EXPECT_EQ(e.message.find("hunter2"), std::string::npos);
        EXPECT_EQ(d.state(), S::Failed);
    }
    // HEAD, the one-byte probe and one attempt, for each: no retries.
    JsonValue stats;
    ErrorInfo parse_error;
    ASSERT_TRUE(parse_json(proxy.stats(), stats, parse_error));
    int asked = 0;
    if (const JsonValue* requests = find_member(stats, "requests"); requests && requests->is_object())
        for (const auto& [path, count] : requests->members)
            if (path.find("/_dev/") == std::string::npos) asked += static_cast<int>(as_int64(count, 0));
    EXPECT_LE(asked, 6);
}

TEST(DownloaderFaults, RangeIgnoredOnChunksAndRetries) {
    TempDir data;
    HttpClient http;
    DevBackend backend;
    ASSERT_TRUE(backend.running());
    std::string content;
    DownloadRequest req = demo_build_request(backend, data / "out.zip", content, 0);

    // A server that claims ranges but sends everything: at its first whole
    // answer the download goes on as one stream, and finishes.
    backend.faults("ignore_range=1&announce_ranges=1");
    Downloader liar(DataLayout(data.path()), http);
    ErrorInfo e;
    ASSERT_EQ(liar.run(req, nullptr, e), S::Verifying) << e.message;
    EXPECT_EQ(test::read_file(req.dest_path), content);
    std::filesystem::remove(req.dest_path);

    // Three failing chunk requests, then success on the second attempt after a 1 s wait.
    backend.faults("reset=1&fail_chunks_only=1&fail_next=3&fail_status=503");
    req.max_retries = 3;
    Downloader flaky(DataLayout(data.path()), http);
    std::vector<S> seen;
    std::mutex m;
    ASSERT_EQ(flaky.run(req, [&](const DownloadProgress&) {
        std::lock_guard lock(m);
        seen.push_back(flaky.state());
    }, e), S::Verifying) << e.message;
    EXPECT_EQ(test::read_file(req.dest_path), content);
    EXPECT_NE(std::find(seen.begin(), seen.end(), S::Downloading), seen.end());

    // With no retries a failure fails the run at once.
    backend.faults("reset=1&fail_chunks_only=1&fail_next=1&fail_status=500");
    req.max_retries = 0;
    Downloader once(DataLayout(data.path()), http);
    ASSERT_EQ(once.run(req, nullptr, e), S::Failed);
    EXPECT_EQ(e.code, ErrorCode::DOWNLOAD_FAILED);
    EXPECT_TRUE(std::regex_match(e.message, std::regex(R"(The file host answered HTTP 500\.)"))) << e.message;
}

// What a hostile or broken file host can do, and what the downloader makes of it.
TEST(DownloaderFaults, HostileServers) {
    TempDir data;
    test::DevBackend backend({"--dev-endpoints"});
    ASSERT_TRUE(backend.running());
    HttpClient http;
    std::string content;
    DownloadRequest base = demo_build_request(backend, data / "out.zip", content, 1);
    const struct {
        const char* what;
        std::string faults;
        std::int64_t size;  // the size the manifest claims
        S state;
        std::string message;  // the start of the error, when the run fails
        double at_least_seconds = 0;
    } cases[] = {
        {"an impossible size", "reset=1", std::int64_t{9223372036854775807}, S::Failed,
         "The server gave an impossible size for this download"},
        {"a negative size", "reset=1", std::int64_t{-5}, S::Verifying, ""},
        {"429 with Retry-After is waited out", "reset=1&fail_chunks_only=1&fail_next=6&fail_status=429&retry_after=2",
         base.expected_size, S::Verifying, "", 2.0},
        {"a range answered with more than it asked for: that chunk again", "reset=1&overlong_ranges=1",
         base.expected_size, S::Verifying, ""},
        {"every range answered with more", "reset=1&overlong_ranges=1000", base.expected_size, S::Failed, "chunk "},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(base.dest_path);
        backend.faults(c.faults);
        DownloadRequest req = base;
        req.expected_size = c.size;
        Downloader d(DataLayout(data.path()), http);
        ErrorInfo e;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(d.run(req, nullptr, e), c.state) << c.what << ": " << e.message;
        EXPECT_EQ(e.message.rfind(c.message, 0), 0u) << c.what << ": " << e.message;
        if (c.state == S::Verifying) {
            EXPECT_EQ(test::read_file(base.dest_path), content) << c.what;
        }
        EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), c.at_least_seconds)
            << c.what;
    }
}

// A file host that stops sending ends the attempt within the stall limit
// (then the retry, or the file host after a mirror); a grant that names
// another scheme is refused before anything is sent.
TEST(DownloaderFaults, StallsAndOtherSchemesEndTheRun) {
    TempDir data;
    test::DevBackend backend({"--dev-endpoints"});
    ASSERT_TRUE(backend.running());
    HttpClient http;
    std::string content;
    DownloadRequest req = demo_build_request(backend, data / "out.zip", content, 0);

    backend.faults("reset=1&stall_after=1000");
    Downloader stalled(DataLayout(data.path()), http);
    ErrorInfo e;
    ASSERT_EQ(stalled.run(req, nullptr, e), S::Failed);
    EXPECT_EQ(e.code, ErrorCode::DOWNLOAD_FAILED);
    EXPECT_NE(e.message.find("the server sent nothing for 20 seconds"), std::string::npos) << "[" << e.message << "]";

    backend.faults("reset=1");
    for (const std::string other : {"file:///etc/passwd", "gopher://127.0.0.1:6379/_SET%20pwned%201"}) {
        req.url = other;
        Downloader refused(DataLayout(data.path()), http);
        ASSERT_EQ(refused.run(req, nullptr, e), S::Failed) << other;
        EXPECT_EQ(e.code, ErrorCode::UNSUPPORTED_URL) << other;
        EXPECT_NE(e.message.find("only http:// and https:// addresses are used"), std::string::npos) << e.message;
    }
}

TEST(DownloaderFaults, PauseKeepsChunksAndResumeContinues) {
    TempDir data;
    HttpClient http;
    DevBackend backend;
    ASSERT_TRUE(backend.running());
    const std::string name = "vantle-1.1.0-linux-x64.zip";
    const std::string content = test::read_file(backend.files_dir() + "/" + name);
    DownloadRequest req;
    req.url = backend.url() + "/files/" + name;
    req.dest_path = data / "out.zip";
    req.sha256 = sha_of(content);
    req.expected_size = static_cast<std::int64_t>(content.size());
    backend.faults("slow_kbps=200");

    Downloader d(DataLayout(data.path()), http);
    ErrorInfo e;
    std::atomic<std::int64_t> seen{0};
    std::thread pauser([&] {
        while (seen.load() < 100'000) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        d.request_pause();
    });
    const S state = d.run(req, [&](const DownloadProgress& p) { seen = p.downloaded_bytes; }, e);
    pauser.join();
    ASSERT_EQ(state, S::Paused);
    EXPECT_EQ(e.message, "Download paused.");
    EXPECT_EQ(d.state(), S::Paused);
    ResumeRecord record;
    ASSERT_TRUE(load_resume_record(data / "downloads/out.zip.resume.json", record));
    ASSERT_TRUE(record.bytes_in_part);
    std::int64_t kept = 0;
    for (const std::int64_t bytes : *record.bytes_in_part) kept += bytes;
    EXPECT_GT(kept, 0) << "what the chunks received is written down for the next run";

    backend.faults("reset=1");
    Downloader resumed(DataLayout(data.path()), http);
    ASSERT_EQ(resumed.run(req, nullptr, e), S::Verifying) << e.message;
    EXPECT_EQ(test::read_file(req.dest_path), content);

    // Cancel during a pass.
    backend.faults("slow_kbps=200");
    std::filesystem::remove(req.dest_path);
    Downloader c(DataLayout(data.path()), http);
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        c.request_cancel();
    });
    EXPECT_EQ(c.run(req, nullptr, e), S::Cancelled);
    canceller.join();
    EXPECT_EQ(c.state(), S::Cancelled);
    EXPECT_FALSE(std::filesystem::exists(req.dest_path));
}

// A pause or a cancel during a long Retry-After ends the wait there, and a
// paused download keeps what it had.
TEST(DownloaderFaults, PauseOrCancelCutsTheRetryWaitShort) {
    TempDir data;
    HttpClient http;
    test::DevBackend backend({"--dev-endpoints"});
    ASSERT_TRUE(backend.running());
    std::string content;
    DownloadRequest req = demo_build_request(backend, data / "out.zip", content, 1);
    for (const bool pause : {true, false}) {
        backend.faults("reset=1&fail_chunks_only=1&fail_next=6&fail_status=503&retry_after=60");
        Downloader d(DataLayout(data.path()), http);
        std::thread stopper([&] {
            while (d.state() != S::Retrying) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            pause ? d.request_pause() : d.request_cancel();
        });
        ErrorInfo e;
        const auto start = std::chrono::steady_clock::now();
        const S state = d.run(req, nullptr, e);
        stopper.join();
        EXPECT_EQ(state, pause ? S::Paused : S::Cancelled);
        EXPECT_EQ(d.state(), state);
        EXPECT_EQ(e.message, pause ? "Download paused." : "Download cancelled.");
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 30.0)
            << "the minute's wait was not waited out";
    }
}

// A large download is fetched in more chunks than connections, handed out
// front to back: paused a little past the first round (17 of 48 MiB), a
// front chunk is whole and the last ones never started; the joined front is
// not kept meanwhile; the resumed download joins every chunk in order (the
// hash says so).
TEST_F(DownloaderTest, LargeDownloadsArriveFrontToBack) {
    constexpr std::size_t MiB = 1 << 20;
    const std::string content = put("big.zip", random_bytes(48 * MiB, 9));
    Nginx nginx(files.path());
    ASSERT_TRUE(nginx.running());
    RateLimiter limiter;
    limiter.set_rate_kbps(16 * 1024);
    DownloadRequest req = request(nginx.url(), "big.zip", content);
    req.chunk_count = 2;  // connections: six chunks of 8 MiB

    Downloader d(DataLayout(data.path()), http, &limiter);
    ErrorInfo e;
    std::atomic<std::int64_t> seen{0};
    std::thread pauser([&] {
        while (seen.load() < static_cast<std::int64_t>(17 * MiB)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        d.request_pause();
    });
    ASSERT_EQ(d.run(req, [&](const DownloadProgress& p) { seen = p.downloaded_bytes; }, e), S::Paused) << e.message;
    pauser.join();
    const DataLayout::Partial partial = DataLayout(data.path()).partial(req.dest_path);
    ResumeRecord record;
    ASSERT_TRUE(load_resume_record(partial.resume, record));
    ASSERT_EQ(record.chunks_done.size(), 6u);
    // Two connections share the budget unevenly, so either front chunk may be
    // the first whole; chunk 4 needs three whole chunks (24 MiB) before it.
    EXPECT_TRUE(record.chunks_done[0] || record.chunks_done[1]);
    ASSERT_TRUE(record.bytes_in_part);
    EXPECT_EQ((*record.bytes_in_part)[4], 0) << "chunk 4 waits for a connection";
    EXPECT_EQ((*record.bytes_in_part)[5], 0);

    limiter.set_rate_kbps(0);
    Downloader resumed(DataLayout(data.path()), http, &limiter);
    ASSERT_EQ(resumed.run(req, nullptr, e), S::Verifying) << e.message;
    EXPECT_EQ(test::read_file(req.dest_path), content);
    for (int i = 0; i < 6; ++i) EXPECT_FALSE(std::filesystem::exists(partial.chunk(i)));
}
