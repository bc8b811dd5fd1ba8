// kill -9 at random moments of a download and of an install, then a restart:
// the engine is never lost or half-installed, and a download resumes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <random>
#include <thread>

#include "core/sha256.h"
#include "core/system.h"
#include "install/engine_installer.h"
#include "state/plugin_list.h"
#include "support/dev_backend.h"
#include "support/spawn.h"
#include "support/temp_dir.h"
#include "zip_writer.h"

using namespace vantle;
using vantle::test::TempDir;

namespace {

int run_child(const std::vector<std::string>& args, int kill_after_ms) {
    std::vector<std::string> full = {VANTLE_CRASH_CHILD_PATH};
    full.insert(full.end(), args.begin(), args.end());
    const pid_t pid = test::spawn_child(full);
    if (kill_after_ms >= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kill_after_ms));
        ::kill(pid, SIGKILL);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// An engine of many files whose every file names the build it belongs to.
std::string engine_archive(const TempDir& dir, const std::string& build, int files) {
    std::vector<devbackend::ZipEntry> entries;
    entries.push_back({"BUILD.txt", build, 0644, true});
    for (int i = 0; i < files; ++i) {
        entries.push_back({"data/f" + std::to_string(i) + ".bin", build + std::string(20'000 + i, 'd'), 0644, i % 2 == 0});
    }
    const std::string path = dir / (build + ".zip");
    test::write_file(path, devbackend::build_zip(entries));
    return path;
}

// The install folder holds exactly one whole build.
std::string whole_build(const std::string& dir, int files) {
    const std::string build = test::read_file(dir + "/BUILD.txt");
    for (int i = 0; i < files; ++i) {
        const std::string content = test::read_file(dir + "/data/f" + std::to_string(i) + ".bin");
        if (content != build + std::string(20'000 + i, 'd')) return "torn at file " + std::to_string(i);
    }
    return build;
}

}  // namespace

TEST(CrashSafety, KilledInstallNeverLeavesAHalfEngine) {
    TempDir dir;
    const std::string root = dir / "data";
    constexpr int kFiles = 1500;
    const std::string old_zip = engine_archive(dir, "old", kFiles);
    const std::string new_zip = engine_archive(dir, "new", kFiles);
    ASSERT_EQ(run_child({"install", old_zip, "2.0", root}, -1), 0);

    std::mt19937 rng(7);
    int saw_old = 0, saw_new = 0;
    for (int round = 0; round < 12; ++round) {
        run_child({"install", round % 2 ? old_zip : new_zip, "2.0", root}, static_cast<int>(rng() % 600));
        // Restart: recovery, then the registry and the folder must agree.
        EngineInstaller::recover(root);
        const std::string build = whole_build(root + "/engines/2.0", kFiles);
        ASSERT_TRUE(build == "old" || build == "new") << "round " << round << ": " << build;
        (build == "old" ? saw_old : saw_new)++;
        for (const auto& e : std::filesystem::directory_iterator(root + "/engines")) {
            const std::string name = e.path().filename();
            EXPECT_TRUE(name.rfind(".tmp-", 0) != 0 && name.rfind(".old-", 0) != 0) << name;
        }
        EngineRegistry registry;
        registry.layout = root;
        ErrorInfo e;
        ASSERT_TRUE(registry.load(e)) << e.message;
        EXPECT_TRUE(registry.contains("2.0", "linux-x64"));
    }
    EXPECT_GT(saw_old + saw_new, 0);
}

TEST(CrashSafety, KilledDownloadResumesAndVerifies) {
    TempDir dir;
    test::DevBackend backend({"--slow-kbps", "60"});
    ASSERT_TRUE(backend.running());
    const std::string name = "vantle-1.1.0-linux-x64.zip";
    const std::string content = test::read_file(backend.files_dir() + "/" + name);
    Sha256 h;
    h.update(content.data(), content.size());
    const std::string sha = hex_lower(h.finish());
    const std::vector<std::string> args = {"download", backend.url() + "/files/" + name, sha,
                                           std::to_string(content.size()), dir.path(), dir / "out.zip"};
    std::mt19937 rng(11);
    for (int round = 0; round < 3; ++round) {
        run_child(args, 150 + static_cast<int>(rng() % 400));
        EXPECT_FALSE(std::filesystem::exists(dir / "out.zip")) << "nothing unverified is placed";
    }
    ASSERT_EQ(run_child(args, -1), 0);
    EXPECT_EQ(test::read_file(dir / "out.zip"), content);
}
