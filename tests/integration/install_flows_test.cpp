// The install flows end to end: the development backend grants, nginx serves
// the archives, a private keyring holds the session (runs in scripts/with-keyring).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <random>
#include <regex>
#include <thread>

#include "app/app_core.h"
#include "app/install_flows.h"
#include "core/json.h"
#include "core/sha256.h"
#include "core/system.h"
#include "install/downloader.h"
#include "install/engine_installer.h"
#include "state/plugin_list.h"
#include "install/engine_launch.h"
#include "install/plugin_manager.h"
#include "support/dev_backend.h"
#include "support/nginx.h"
#include "support/temp_dir.h"
#include "zip_writer.h"

using namespace vantle;
using vantle::test::DevBackend;
using vantle::test::Nginx;
using vantle::test::ScopedEnv;
using vantle::test::TempDir;
using S = DownloadState;

namespace {

AppCore::Options options_for(const std::string& data_root, const std::string& backend_url) {
    AppCore::Options options;
    options.data_root = data_root;
    options.backend_url = backend_url;
    return options;
}

constexpr const char* kEmail = "flows@example.com";

// Members are built in the order they are declared, and that order matters. The temporary home and
// XDG_DATA_HOME come before the app, nginx needs backend_data for its folder, and the backend's
// arguments read nginx.url(). Destruction runs backwards, so the app goes first and the
// directories outlive the servers that use them.
class FlowsTest : public ::testing::Test {
protected:
    explicit FlowsTest(const std::string& nginx_extra = {}, const std::vector<std::string>& backend_extra = {})
        : nginx(backend_data / "files", nginx_extra), backend([&] {
              // The backend keeps its files under backend_data and hands out nginx addresses for
              // them, so archive requests show up in nginx's access log, which the tests count.
              std::vector<std::string> args = {"--data", backend_data.path(), "--files-url", nginx.url()};
              args.insert(args.end(), backend_extra.begin(), backend_extra.end());
              return args;
          }()) {}

    void SetUp() override {
        ASSERT_TRUE(nginx.running());
        ASSERT_TRUE(backend.running());
        app.initialise(options_for(data.path(), backend.url()));
        ASSERT_TRUE(app.backend_client()) << app.startup_warning();
        ErrorInfo e;
        // The keyring outlives a single test, so a session stored by an earlier one is dropped
        // here and every test starts signed out.
        ASSERT_TRUE(app.backend_client()->clear_session(e)) << e.message;
    }
    void TearDown() override { app.shutdown(); }

    // Signs in the way a user would: the backend issues a code, which is read back through
    // last_code instead of from a mail, and verify_code turns it into a stored session. A failed
    // ASSERT leaves only this helper; the test that called it goes on with the failure recorded.
    void sign_in() {
        auto client = app.backend_client();
        std::int64_t retry = 0;
        ErrorInfo e;
        ASSERT_TRUE(client->request_code(kEmail, retry, e)) << e.message;
        ASSERT_TRUE(client->verify_code(kEmail, backend.last_code(kEmail), device_name(), e)) << e.message;
    }
    // Refreshes the manifest first, then looks the version up for this platform in the app's
    // snapshot. An unknown version gives an empty ManifestVersion, which a caller can tell by its
    // empty version field.
    ManifestVersion manifest_entry(const std::string& version) {
        const JobResult r = run_job(app, jobs::RefreshManifest{});
        EXPECT_TRUE(r.ok) << r.error.message;
        return find_version(app.manifest_snapshot().manifest(), version, platform_id()).value_or(ManifestVersion{});
    }
    JobResult install(const ManifestVersion& v, bool telemetry) {
        return run_job(app, jobs::InstallEngine{v, telemetry});
    }
    // Counts the grant requests the backend has served so far, over all apps that talk to it. A
    // missing requests object or entry counts as zero.
    int grants() {
        JsonValue stats;
        ErrorInfo error;
        EXPECT_TRUE(parse_json(backend.stats(), stats, error)) << error.message;
        const JsonValue* requests = find_member(stats, "requests");
        return requests ? static_cast<int>(get_int64(*requests, "POST /downloads/grant", 0)) : 0;
    }

    TempDir home;
    ScopedEnv xdg{"XDG_DATA_HOME", home.path().c_str()};
    ScopedEnv appdata{"APPDATA", nullptr};
    TempDir backend_data;
    TempDir data;
    Nginx nginx;
    DevBackend backend;
    AppCore app;
};

class SlowFlowsTest : public FlowsTest {
protected:
    // nginx applies limit_rate to each connection, so a chunk arrives at about 40 KB/s and the
    // download lasts long enough to be caught while it runs.
    SlowFlowsTest() : FlowsTest("    limit_rate 40k;\n") {}
};

// Archives the install refuses, each about 3 MB of data that does not
// compress (far more than their tail), offered as their own versions.
std::vector<std::string> refused_versions() {
    // Static because the returned arguments hold only paths: the archives must still be there when
    // the backend reads them, after this function has returned.
    static const TempDir made;
    std::mt19937 random(7);
    const auto filler = [&random] {
        std::string bytes(300'000, '\0');
        for (char& c : bytes) c = static_cast<char>(random());
        return bytes;
    };
    const auto entry = [&](const std::string& name, std::int32_t method = -1) {
        devbackend::ZipEntry e;
        e.name = name;
        e.content = filler();
        e.deflate = false;
        e.declared_method = method;
        return e;
    };
    // Each archive gets ten entries of 300,000 bytes, about 3,000,000 in all: this one has the two
    // here plus eight paks, the other README.txt, eight paks and z.pak.
    std::vector<devbackend::ZipEntry> wrapped = {entry("MyEngine/bin/VantleEngine"), entry("MyEngine/README.txt")};
    std::vector<devbackend::ZipEntry> bzip2 = {entry("README.txt")};
    for (const char* pak : {"a", "b", "c", "d", "e", "f", "g", "h"}) {
        wrapped.push_back(entry("MyEngine/data/" + std::string(pak) + ".pak"));
        bzip2.push_back(entry("data/" + std::string(pak) + ".pak"));
    }
    // 12 is the ZIP method number for BZip2. The content under that label is plain random bytes,
    // so the refusal can rest only on what the archive declares.
    bzip2.push_back(entry("data/z.pak", 12));
    test::write_file(made / "wrapped.zip", devbackend::build_zip(wrapped));
    test::write_file(made / "bzip2.zip", devbackend::build_zip(bzip2));
    return {"--add-version", "9.0.0=" + (made / "wrapped.zip"), "--add-version", "9.0.1=" + (made / "bzip2.zip")};
}

class RefusedArchiveFlowsTest : public FlowsTest {
protected:
    RefusedArchiveFlowsTest() : FlowsTest("    limit_rate 40k;\n", refused_versions()) {}
};

}  // namespace

// An archive that is no engine, or holds an entry the launcher cannot
// unpack, is refused from its directory: long before its body has arrived,
// and nothing of it stays on disk.
TEST_F(RefusedArchiveFlowsTest, RefusedFromTheDirectoryBeforeTheBody) {
    sign_in();
    const struct {
        const char* version;
        ErrorCode code;
        const char* says;
    } cases[] = {
        {"9.0.0", ErrorCode::ARCHIVE_LAYOUT,
         "The archive holds everything inside one folder, MyEngine/; an engine archive must have the engine's files "
         "at its top level."},
        {"9.0.1", ErrorCode::ARCHIVE_UNSUPPORTED, "compresses data/z.pak with BZip2"},
    };
    app.start_worker();
    for (const auto& c : cases) {
        const ManifestVersion v = manifest_entry(c.version);
        ASSERT_EQ(v.version, c.version);
        app.post_job(jobs::InstallEngine{v, false});
        const std::vector<JobResult> results = app.wait_for_results(std::chrono::seconds(30));
        ASSERT_EQ(results.size(), 1u) << c.version;
        EXPECT_EQ(results[0].error.code, c.code) << results[0].error.message;
        EXPECT_NE(results[0].error.message.find(c.says), std::string::npos) << results[0].error.message;
        const auto jobs = app.jobs_snapshot();
        ASSERT_FALSE(jobs.empty());
        // Half of about 3 MB is 1.5 MB: staying below it shows that the transfer stopped well
        // before the body was through. The newest job's card is at the back.
        EXPECT_LT(jobs.back().progress.downloaded_bytes, v.size_bytes / 2) << c.version << ": refused early";
        for (const auto& left : std::filesystem::directory_iterator(data / "downloads"))
            if (left.path().extension() != ".lock") ADD_FAILURE() << c.version << ": nothing is kept to retry, but " << left.path() << " is";
        EXPECT_FALSE(std::filesystem::exists(data / ("engines/" + std::string(c.version))));
        // rfind(".tmp-", 0) gives 0 only for a name that starts with .tmp-, the prefix of staging
        // folders, so other names pass.
        for (const auto& entry : std::filesystem::directory_iterator(data / "engines"))
            EXPECT_NE(entry.path().filename().string().rfind(".tmp-", 0), 0u) << entry.path();
    }
}

TEST_F(FlowsTest, SignedOutInstallFailsWithoutAskingTheBackend) {
    const ManifestVersion v = manifest_entry("1.0.0");
    const JobResult r = install(v, false);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error.code, ErrorCode::NOT_SIGNED_IN);
    EXPECT_EQ(r.error.message, kSignInBeforeDownloading);
    // A job refused before any transfer still gets a card, which ends as Failed.
    const auto jobs = app.jobs_snapshot();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].id, "engine:1.0.0");
    EXPECT_EQ(jobs[0].state, S::Failed);
    EXPECT_EQ(grants(), 0);
}

TEST_F(FlowsTest, EngineWithTelemetryPluginThenLaunchPluginsAndUninstall) {
    sign_in();
    const ManifestVersion v = manifest_entry("1.0.0");
    ASSERT_FALSE(v.version.empty());
    const JobResult r = install(v, true);
    ASSERT_TRUE(r.ok) << r.error.message;

    const auto jobs = app.jobs_snapshot();
    // One install job with telemetry makes two cards, the engine's first and then the plugin's.
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0].id, "engine:1.0.0");
    EXPECT_EQ(jobs[0].title, "Vantle 1.0.0");
    EXPECT_EQ(jobs[0].state, S::Complete);
    EXPECT_EQ(jobs[0].progress.downloaded_bytes, v.size_bytes);
    EXPECT_EQ(jobs[1].id, "plugin:telemetry@1.0.0");
    EXPECT_EQ(jobs[1].title, "Telemetry plugin 1.0.0 (for Vantle 1.0.0)");
    EXPECT_EQ(jobs[1].state, S::Complete);

    const std::string root = data.path();
    EXPECT_TRUE(app.installed().contains("1.0.0", "linux-x64"));
    EXPECT_TRUE(is_regular_file(root + "/downloads/vantle-1.0.0.zip")) << "the archive stays";
    EXPECT_TRUE(is_regular_file(root + "/engines/1.0.0/plugins/telemetry/plugin.json"));
    PluginList plugins;
    ErrorInfo e;
    ASSERT_TRUE(load_plugin_list(root, "1.0.0", plugins, e));
    ASSERT_EQ(plugins.size(), 1u);
    EXPECT_TRUE(plugins[0].enabled);
    EXPECT_NE(backend.stats().find("1.0.0/linux-x64"), std::string::npos) << "install reported";
    // The archive came from nginx in ranged chunks.
    const std::string log = nginx.access_log();
    // nginx logs one line per request and the archive is fetched in six chunks, so fewer than six
    // lines would mean that it came in larger pieces.
    EXPECT_GE(std::count(log.begin(), log.end(), '\n'), 6);

    // Launch: the demo engine writes its marker.
    const std::string marker = data / "marker.txt";
    {
        ScopedEnv m("VANTLE_ENGINE_MARKER", marker.c_str());
        ASSERT_TRUE(launch_engine(root, "1.0.0", {}, e)) << e.message;
    }
    // launch_engine may return before the engine has written its marker, so the loop polls for it,
    // up to 100 x 50 ms = 5 seconds.
    for (int i = 0; i < 100 && !is_regular_file(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_NE(test::read_file(marker).find("version 1.0.0"), std::string::npos);

    // A plugin job on its own: reinstalling keeps the entry in place and enabled.
    const jobs::InstallPlugin pj{"1.0.0", v.plugins[0]};
    // Disabled first, so that finding the plugin enabled afterwards proves that the reinstall
    // turned it on again.
    ASSERT_TRUE(set_plugin_enabled(root, "1.0.0", "telemetry", false, e)) << e.message;
    const JobResult pr = run_job(app, pj);
    ASSERT_TRUE(pr.ok) << pr.error.message;
    ASSERT_TRUE(load_plugin_list(root, "1.0.0", plugins, e));
    ASSERT_EQ(plugins.size(), 1u);
    EXPECT_TRUE(plugins[0].enabled);

    ErrorInfo ue;
    EngineRegistry registry = app.reload_installed();
    ASSERT_TRUE(EngineInstaller::uninstall(root, "1.0.0", "linux-x64", registry, ue)) << ue.message;
    EXPECT_FALSE(is_directory(root + "/engines/1.0.0"));
}

// Two launchers install the same version at once: one downloads and
// installs, the other waits for it and finds the engine installed; they never
// share chunk files.
TEST_F(FlowsTest, SameVersionTwiceAtOnce) {
    sign_in();
    const ManifestVersion v = manifest_entry("1.1.0");
    // A second AppCore in the same process plays the second launcher: it has its own state but
    // shares the data root, the keyring and the backend with the first.
    AppCore other;
    other.initialise(options_for(data.path(), backend.url()));
    ASSERT_TRUE(other.signed_in()) << "the second launcher shares the stored session";
    JobResult first, second;
    std::thread a([&] { first = run_job(app, jobs::InstallEngine{v, false}); });
    std::thread b([&] { second = run_job(other, jobs::InstallEngine{v, false}); });
    a.join();
    b.join();
    EXPECT_TRUE(first.ok) << first.error.message;
    EXPECT_TRUE(second.ok) << second.error.message;
    const EngineRegistry registry = app.reload_installed();
    EXPECT_EQ(registry.engines.size(), 1u);
    EXPECT_TRUE(is_regular_file(data / "engines/1.1.0/README.txt"));
    EXPECT_EQ(grants(), 2) << "each asked for its grant";
    // One of the two downloaded; the archive's chunks were fetched once.
    const std::string log = nginx.access_log();
    // An archive of this version comes in six chunks, so two full downloads would log at least 12
    // requests. Eight leaves room for one download and two extra requests, such as one for the
    // archive's tail.
    EXPECT_LE(std::count(log.begin(), log.end(), '\n'), 8) << log;
}

TEST_F(FlowsTest, ANewDataRootTakesEveryPathWithIt) {
    sign_in();
    TempDir moved;
    ErrorInfo error;
    // The new root applies at once, without another initialise, so the manifest refresh that
    // follows already writes there.
    ASSERT_TRUE(app.save_download_settings(0, moved.path(), error)) << error.message;
    EXPECT_EQ(app.layout().root(), moved.path());
    const ManifestVersion v = manifest_entry("1.0.0");
    EXPECT_TRUE(is_regular_file(moved / "cache/manifest.json")) << "the manifest cache follows the new root";

    const JobResult r = install(v, false);
    ASSERT_TRUE(r.ok) << r.error.message;
    EXPECT_TRUE(is_regular_file(moved / "engines/1.0.0/README.txt"));
    EXPECT_TRUE(is_regular_file(moved / "downloads/vantle-1.0.0.zip"));
    EXPECT_TRUE(app.installed().contains("1.0.0", platform_id()));
    EXPECT_FALSE(std::filesystem::exists(data / "engines/1.0.0")) << "nothing lands in the old root";
}

TEST_F(FlowsTest, GrantMismatchesDownloadNothing) {
    sign_in();
    const ManifestVersion v = manifest_entry("1.1.0");
    backend.faults("wrong_grant_hash=1");
    JobResult r = install(v, false);
    EXPECT_EQ(r.error.code, ErrorCode::HASH_MISMATCH);
    EXPECT_EQ(r.error.message,
              "The backend granted a download whose hash does not match the manifest. Nothing was downloaded.");

    jobs::InstallPlugin pj{"1.1.0", v.plugins.at(0)};
    r = run_job(app, pj);
    EXPECT_EQ(r.error.code, ErrorCode::HASH_MISMATCH);
    EXPECT_EQ(r.error.message, "The plugin grant did not match the plugin in the version list. Nothing was downloaded.");

    // The right hash but another size is refused too.
    backend.faults("reset=1");
    // With the fault cleared the grant carries the true size, so one byte more in this copy of the
    // plugin entry is the only difference left.
    pj.plugin.size_bytes += 1;
    r = run_job(app, pj);
    EXPECT_EQ(r.error.code, ErrorCode::HASH_MISMATCH);
    // Version lists and grants come from the backend, not from nginx, so even one line here would
    // be a request for a file.
    EXPECT_TRUE(nginx.access_log().empty()) << "nothing was downloaded";

    // A version the backend does not know.
    ManifestVersion unknown = v;
    // Everything else is copied from a real version, so only the name can cause the refusal.
    unknown.version = "9.9.9";
    r = install(unknown, false);
    EXPECT_EQ(r.error.code, ErrorCode::VERSION_NOT_FOUND);

    // A manifest version that is not a safe folder name never reaches the disk.
    ManifestVersion evil = v;
    evil.version = "../../escape";
    r = install(evil, false);
    EXPECT_EQ(r.error.code, ErrorCode::INSTALL_FAILED);
    EXPECT_FALSE(std::filesystem::exists(data / "escape"));
    const auto jobs = app.jobs_snapshot();
    for (const auto& j : jobs) EXPECT_EQ(j.state, S::Failed) << j.id;
}

TEST_F(SlowFlowsTest, PauseThenResumeContinuesFromSavedChunks) {
    sign_in();
    const ManifestVersion v = manifest_entry("1.1.0");
    // The worker takes posted jobs off this thread, which leaves the test free to watch the
    // progress and pause.
    app.start_worker();
    const jobs::InstallEngine job{v, false};
    app.post_job(job);
    // Wait for real progress, then pause through the running download.
    for (int i = 0; i < 400; ++i) {
        const auto jobs = app.jobs_snapshot();
        // Pausing only after 150,000 bytes makes sure there is something on disk to continue from.
        // The loop gives up after 400 x 25 ms, about 10 seconds, and the assertion on pause_active
        // then reports what happened.
        if (!jobs.empty() && jobs[0].progress.downloaded_bytes > 150'000) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    // The text after << is built only when the assertion fails. That matters because its
    // take_results would otherwise take the result that the wait below expects.
    ASSERT_TRUE(app.pause_active()) << [&] {
        std::string text;
        for (const auto& r : app.take_results()) text += r.error.message + "; ";
        for (const auto& j : app.jobs_snapshot()) text += j.id + " " + state_name(j.state) + " " + std::to_string(j.progress.downloaded_bytes) + "; ";
        return text;
    }();
    std::vector<JobResult> results = app.wait_for_results(std::chrono::seconds(10));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0].ok);
    EXPECT_EQ(results[0].end, JobEnd::Paused);
    EXPECT_EQ(results[0].error.message, "Download paused.");
    EXPECT_EQ(app.jobs_snapshot()[0].state, S::Paused);
    EXPECT_FALSE(app.pause_active()) << "no transfer is left running";

    // Resume: a new job, a new grant, and only the missing bytes are fetched.
    app.post_job(job);
    results = app.wait_for_results(std::chrono::seconds(20));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].ok) << results[0].error.message;
    const auto jobs = app.jobs_snapshot();
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0].state, S::Paused) << "the paused card keeps its state";
    EXPECT_EQ(jobs[1].state, S::Complete);
    // Some request of the second run starts inside a chunk: it continued a saved chunk file.
    const std::int64_t chunk = (v.size_bytes + 5) / 6;
    const std::string log = nginx.access_log();
    // Reads the first and last byte out of each logged range request that was answered with 206;
    // the log holds both runs.
    const std::regex ranged(R"(GET \S+ \[bytes=(\d+)-(\d+)\] 206)");
    bool continued = false;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), ranged); it != std::sregex_iterator(); ++it) {
        // (Requests that end at the last byte may be the archive's tail, asked for apart.)
        if (std::stoll((*it)[2].str()) == v.size_bytes - 1) continue;
        // Chunks start at multiples of chunk, the size divided by six and rounded up. For 600,001
        // bytes that is (600,001 + 5) / 6 = 100,001, so a request from byte 130,000 leaves 29,999
        // and must continue a chunk begun earlier, while a fresh one leaves 0.
        if (std::stoll((*it)[1].str()) % chunk != 0) continued = true;
    }
    EXPECT_TRUE(continued) << log;
    EXPECT_TRUE(is_regular_file(data / "engines/1.1.0/README.txt"));
}

// keep_archives false: an install unpacks the verified chunk files instead of
// joining them into an archive it would delete.
class UnkeptArchiveFlowsTest : public FlowsTest {
protected:
    // The config has to exist before the base SetUp, because initialise runs there and picks up
    // the settings. It lies under home, where XDG_DATA_HOME points.
    void SetUp() override {
        std::filesystem::create_directories(home / "VantleLauncher");
        test::write_file(home / "VantleLauncher/config.json", "{\"keep_archives\": false}\n");
        FlowsTest::SetUp();
    }
};

// An install that fails after its download keeps the chunks as a download
// with nothing left to fetch; the next install takes them, and only then
// do they go.
TEST_F(UnkeptArchiveFlowsTest, AFailedInstallKeepsItsVerifiedChunksForTheNext) {
    sign_in();
    const ManifestVersion v = manifest_entry("1.0.0");
    ASSERT_FALSE(v.version.empty());
    // Broken only after the manifest is loaded, this file lets the download and its verification
    // succeed and makes the install fail afterwards.
    test::write_file(data / "registry.json", "{ not json");  // the engine cannot be listed
    JobResult r = install(v, false);
    ASSERT_FALSE(r.ok);
    EXPECT_FALSE(std::filesystem::exists(data / "downloads/vantle-1.0.0.zip")) << "never joined";
    EXPECT_TRUE(std::filesystem::exists(data / "downloads/vantle-1.0.0.zip.resume.json"));
    const auto gets = [this] {
        const std::string log = nginx.access_log();
        std::size_t n = 0;
        for (std::size_t at = log.find("GET "); at != std::string::npos; at = log.find("GET ", at + 1)) ++n;
        return n;
    };
    const std::size_t first = gets();
    EXPECT_GE(first, 6u);

    std::filesystem::remove(data / "registry.json");
    r = install(v, false);
    ASSERT_TRUE(r.ok) << r.error.message;
    EXPECT_LE(gets(), first + 1) << "at most the archive's directory is asked for again";
    EXPECT_TRUE(is_regular_file(data / "engines/1.0.0/README.txt"));
    // Success uses the chunks up: the resume file and the chunk files must be gone, and only lock
    // files may stay.
    for (const auto& left : std::filesystem::directory_iterator(data / "downloads"))
        EXPECT_EQ(left.path().extension(), ".lock") << left.path();
}

// The archive's files reach the staging folder while its last bytes are
// still on their way; the engine is in place only once all of it verified.
TEST_F(SlowFlowsTest, TheEngineUnpacksWhileItsArchiveArrives) {
    sign_in();
    const ManifestVersion v = manifest_entry("1.1.0");
    app.start_worker();
    app.post_job(jobs::InstallEngine{v, false});
    // Counts the regular files in this version's staging folders, leaving out names that begin
    // with a dot. It reads the disk while the worker writes, so a count is only a momentary view.
    auto unpacked_files = [&] {
        std::size_t files = 0;
        std::error_code ec;
        // The error_code overload gives an empty range when the folder doesn't exist yet, where
        // the other would throw; the count is then zero.
        for (const auto& folder : std::filesystem::directory_iterator(data / "engines", ec)) {
            if (folder.path().filename().string().rfind(".tmp-1.1.0-", 0) != 0) continue;
            for (const auto& f : std::filesystem::recursive_directory_iterator(folder.path(), ec))
                files += f.is_regular_file() && f.path().filename().string()[0] != '.';
        }
        return files;
    };
    bool early = false;
    std::vector<JobResult> results;
    // Samples about every 25 ms until the result comes in; 1200 rounds, 30 seconds or a little
    // more, are the limit.
    for (int i = 0; i < 1200 && results.empty(); ++i) {
        const auto jobs = app.jobs_snapshot();
        // Both must hold in the same round: less than three quarters of the archive counted as
        // downloaded, and files already unpacked. For 800,000 bytes the bound is 600,000.
        if (!jobs.empty() && jobs[0].state == S::Downloading && jobs[0].progress.downloaded_bytes < v.size_bytes * 3 / 4 &&
            unpacked_files() > 0) {
            early = true;
            EXPECT_FALSE(std::filesystem::exists(data / "engines/1.1.0")) << "nothing is in place before it verified";
        }
        results = app.take_results();
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_TRUE(early) << "files were unpacked before three quarters of the archive had arrived";
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].ok) << results[0].error.message;
    EXPECT_EQ(test::read_file(data / "engines/1.1.0/README.txt"), "Vantle Engine 1.1.0 (linux-x64)\n");
    EXPECT_EQ(unpacked_files(), 0u) << "no staging folder is left";
}

// An archive that fails its SHA-256 leaves no engine and the installed one as it was,
// whatever was unpacked from it before its last byte arrived.
TEST_F(FlowsTest, AnArchiveThatFailsVerificationChangesNothing) {
    sign_in();
    const ManifestVersion v = manifest_entry("1.1.0");
    ASSERT_TRUE(install(v, false).ok);
    // This file isn't part of the archive, so finding it unchanged later shows that the installed
    // folder was not replaced by a fresh one.
    test::write_file(data / "engines/1.1.0/saved-game.txt", "mine");
    // The file host now serves other bytes: one flipped in the middle of the archive.
    std::string served_path;
    for (const auto& f : std::filesystem::recursive_directory_iterator(backend.files_dir())) {
        // Size is compared first and is cheap; the hash is worked out only for files of the right
        // length, and it settles which of them is the archive.
        if (f.is_regular_file() && static_cast<std::int64_t>(f.file_size()) == v.size_bytes &&
            [&] {
                ErrorInfo unreadable;
                return sha256_file(f.path().string(), unreadable) == v.sha256;
            }())
            served_path = f.path().string();
    }
    ASSERT_FALSE(served_path.empty());
    std::string bytes = test::read_file(served_path);
    // XOR with a value other than zero always changes the byte and keeps the length. Size and
    // grant therefore still match the manifest, and the mismatch has to come from the received
    // bytes themselves.
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x5A);
    test::write_file(served_path, bytes);

    const JobResult r = install(v, false);
    EXPECT_EQ(r.error.code, ErrorCode::HASH_MISMATCH) << r.error.message;
    EXPECT_EQ(test::read_file(data / "engines/1.1.0/saved-game.txt"), "mine");
    EXPECT_EQ(test::read_file(data / "engines/1.1.0/README.txt"), "Vantle Engine 1.1.0 (linux-x64)\n");
    for (const auto& entry : std::filesystem::directory_iterator(data / "engines"))
        EXPECT_NE(entry.path().filename().string().rfind(".tmp-", 0), 0u) << entry.path();
    EXPECT_TRUE(app.reload_installed().contains("1.1.0", platform_id()));
}
