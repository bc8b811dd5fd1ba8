// kill -9 at random moments of a download, an install and an uninstall, then a
// restart: the engine is never lost or half-installed, and a download resumes.
// Several processes on one data root: every change lands.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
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

// Runs one child to its end and reports how it ended. A negative kill_after_ms lets it finish;
// zero or more sleeps that long and then sends SIGKILL. A child that finished earlier stays a
// zombie until waitpid, so the signal cannot reach another process that was given the same pid.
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
    // An exit code comes back as it is and a death by signal as a negative number, so SIGKILL
    // gives -9 and cannot be taken for the child's own 0, 1 or 2.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// An engine of many files whose every file names the build it belongs to.
std::string engine_archive(const TempDir& dir, const std::string& build, int files) {
    std::vector<devbackend::ZipEntry> entries;
    entries.push_back({"BUILD.txt", build, 0644, true});
    for (int i = 0; i < files; ++i) {
        // Each file starts with the build name and has its own length: file 0 of "old" is 3 +
        // 20000 bytes, file 1 one byte longer. A file from another build, a cut one or one under a
        // neighbour's name therefore shows. whole_build repeats this formula, so change both
        // together.
        entries.push_back({"data/f" + std::to_string(i) + ".bin", build + std::string(20'000 + i, 'd'), 0644, i % 2 == 0});
    }
    const std::string path = dir / (build + ".zip");
    test::write_file(path, devbackend::build_zip(entries));
    return path;
}

// The install folder holds exactly one whole build.
std::string whole_build(const std::string& dir, int files) {
    // BUILD.txt says which build to expect, and the data files are then held to it. A folder
    // mixing two builds fails at the first file of the other one.
    const std::string build = test::read_file(dir + "/BUILD.txt");
    for (int i = 0; i < files; ++i) {
        const std::string content = test::read_file(dir + "/data/f" + std::to_string(i) + ".bin");
        // The text returned here equals none of the build names used in the tests, so callers need
        // only compare the result with the names they accept.
        if (content != build + std::string(20'000 + i, 'd')) return "torn at file " + std::to_string(i);
    }
    return build;
}

}  // namespace

TEST(CrashSafety, KilledInstallNeverLeavesAHalfEngine) {
    TempDir dir;
    const std::string root = dir / "data";
    // 1500 files of 20,000 bytes or more make about 31 MB to unpack, which gives a kill time to
    // land in the middle.
    constexpr int kFiles = 1500;
    const std::string old_zip = engine_archive(dir, "old", kFiles);
    const std::string new_zip = engine_archive(dir, "new", kFiles);
    // This install runs to its end, so from the first round on there is a whole engine that a
    // killed replacement could lose.
    ASSERT_EQ(run_child({"install", old_zip, "2.0", root}, -1), 0);

    // The fixed seed repeats the same delays on each run; where they fall within the install still
    // depends on the machine's speed.
    std::mt19937 rng(7);
    int saw_old = 0, saw_new = 0;
    for (int round = 0; round < 12; ++round) {
        // Even rounds install "new" and odd rounds "old", both as version 2.0, so each goes to the
        // same folder. The kill comes after 0 to 599 ms, and the result is ignored because the
        // child may be cut short or may have finished.
        run_child({"install", round % 2 ? old_zip : new_zip, "2.0", root}, static_cast<int>(rng() % 600));
        // Restart: recovery, then the registry and the folder must agree.
        EngineInstaller::recover(root);
        const std::string build = whole_build(root + "/engines/2.0", kFiles);
        // Either build is right, since the kill may come before or after the swap. A mixture or a
        // missing file is not.
        ASSERT_TRUE(build == "old" || build == "new") << "round " << round << ": " << build;
        (build == "old" ? saw_old : saw_new)++;
        for (const auto& e : std::filesystem::directory_iterator(root + "/engines")) {
            const std::string name = e.path().filename();
            // rfind with position 0 matches only at the start of the name, so a result other than
            // 0 means the name lacks that prefix.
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
    // The throttled host keeps the transfer running past the longest delay below, 549 ms. Were it
    // faster, a child could finish before its kill and the check that out.zip is absent would
    // fail.
    test::DevBackend backend({"--slow-kbps", "60"});
    ASSERT_TRUE(backend.running());
    const std::string name = "vantle-1.1.0-linux-x64.zip";
    const std::string content = test::read_file(backend.files_dir() + "/" + name);
    Sha256 h;
    h.update(content.data(), content.size());
    const std::string sha = hex_lower(h.finish());
    // The operands follow the child's order: URL, hash, size, data root, destination. Every round
    // reuses the same root, so a later run finds what a killed one left there.
    const std::vector<std::string> args = {"download", backend.url() + "/files/" + name, sha,
                                           std::to_string(content.size()), dir.path(), dir / "out.zip"};
    std::mt19937 rng(11);
    for (int round = 0; round < 3; ++round) {
        run_child(args, 150 + static_cast<int>(rng() % 400));
        EXPECT_FALSE(std::filesystem::exists(dir / "out.zip")) << "nothing unverified is placed";
    }
    // Exit code 0 means this run, the only one not killed, reached Verifying with the hash
    // checked; the comparison below then covers the placed bytes as well.
    ASSERT_EQ(run_child(args, -1), 0);
    EXPECT_EQ(test::read_file(dir / "out.zip"), content);
}

namespace {

// Reads the registry from disk on each call, so a test sees what child processes and recovery
// saved, not an older copy in memory. A failed load is recorded with EXPECT because ASSERT cannot
// be used in a function that returns a value.
EngineRegistry registry_of(const std::string& root) {
    EngineRegistry registry;
    registry.layout = root;
    ErrorInfo e;
    EXPECT_TRUE(registry.load(e)) << e.message;
    return registry;
}

}  // namespace

TEST(CrashSafety, KilledUninstallLeavesTheEngineWholeOrGone) {
    TempDir dir;
    const std::string root = dir / "data";
    constexpr int kFiles = 1500;
    const std::string zip = engine_archive(dir, "only", kFiles);
    std::mt19937 rng(5);
    int kept = 0, gone = 0;
    for (int round = 0; round < 8; ++round) {
        // Only a round that follows a completed removal needs a new install; an engine that
        // survived its kill is used again.
        if (!registry_of(root).contains("2.0", "linux-x64")) {
            ASSERT_EQ(run_child({"install", zip, "2.0", root}, -1), 0);
        }
        // Early kills land between setting the folder aside and the registry save.
        run_child({"uninstall", "2.0", root}, static_cast<int>(rng() % 25));
        // Recovery has to come before the checks, because a kill can leave the folder set aside
        // while the registry still lists the engine.
        EngineInstaller::recover(root);
        // Registered means whole; otherwise there is no folder to launch.
        if (registry_of(root).contains("2.0", "linux-x64")) {
            EXPECT_EQ(whole_build(root + "/engines/2.0", kFiles), "only") << "round " << round;
            ++kept;
        } else {
            EXPECT_FALSE(std::filesystem::exists(root + "/engines/2.0")) << "round " << round;
            ++gone;
        }
        for (const auto& e : std::filesystem::directory_iterator(root + "/engines"))
            EXPECT_NE(e.path().filename().string().rfind(".del-", 0), 0u) << "recovery finishes a removal";
    }
    EXPECT_GT(kept + gone, 0);
    std::printf("uninstall rounds: %d kept, %d gone\n", kept, gone);
}

// A move to another file system (/dev/shm) killed anywhere: after both roots'
// recovery the engine is listed in one of them at least, whole wherever it is
// listed, and the move asked again finishes with one copy.
TEST(CrashSafety, KilledMoveKeepsTheEngineWholeWhereItIsListed) {
    TempDir dir;
    // A rename cannot cross file systems, so this move has to copy the files, and a kill can land
    // while the copy is incomplete.
    TempDir other("/dev/shm");
    constexpr int kFiles = 1500;
    const std::string zip = engine_archive(dir, "moved", kFiles);
    std::mt19937 rng(3);
    for (int round = 0; round < 6; ++round) {
        // Each round gets its own pair of roots, so nothing left by an earlier kill can affect it.
        const std::string from = dir / ("old-" + std::to_string(round));
        const std::string to = other / ("new-" + std::to_string(round));
        ASSERT_EQ(run_child({"install", zip, "2.0", from}, -1), 0);
        run_child({"move", "2.0", from, to}, static_cast<int>(rng() % 300));
        // Each root is recovered on its own, as the kill may have left unfinished work in either.
        EngineInstaller::recover(from);
        EngineInstaller::recover(to);
        const bool in_old = registry_of(from).contains("2.0", "linux-x64");
        const bool in_new = registry_of(to).contains("2.0", "linux-x64");
        // Both may be true when the kill lands after the new root lists the engine and before the
        // old one drops it. Neither being true would mean the engine is lost.
        ASSERT_TRUE(in_old || in_new) << "round " << round;
        if (in_old) {
            EXPECT_EQ(whole_build(from + "/engines/2.0", kFiles), "moved") << "round " << round;
        }
        // This is not an else branch: when both roots list the engine, both copies must be whole.
        if (in_new) {
            EXPECT_EQ(whole_build(to + "/engines/2.0", kFiles), "moved") << "round " << round;
        }
        // An early kill can come before the new root has an engines folder, and directory_iterator
        // would throw on a missing one.
        if (std::filesystem::exists(to + "/engines")) {
            for (const auto& e : std::filesystem::directory_iterator(to + "/engines")) {
                EXPECT_EQ(e.path().filename(), "2.0") << "round " << round << ": recovery removes a cut-short copy";
            }
        }

        // The repeated move must succeed from any of the states above, even when only the new root
        // still lists the engine.
        ASSERT_EQ(run_child({"move", "2.0", from, to}, -1), 0) << "round " << round;
        EXPECT_FALSE(registry_of(from).contains("2.0", "linux-x64"));
        EXPECT_FALSE(std::filesystem::exists(from + "/engines/2.0"));
        EXPECT_EQ(whole_build(to + "/engines/2.0", kFiles), "moved");
        // in_old and in_new were read before the second move, so this prints where the kill had
        // left the engine.
        std::printf("move round %d: killed with the engine in %s\n", round,
                    in_old && in_new ? "both roots" : in_new ? "the new root" : "the old root");
    }
}

TEST(ConcurrentWriters, InstallsUninstallsAndRecoveryOnOneRoot) {
    TempDir dir;
    const std::string root = dir / "data";
    constexpr int kFiles = 1200;
    const std::string a = engine_archive(dir, "a", kFiles);
    const std::string b = engine_archive(dir, "b", kFiles);
    // Version 1.0 is put in place first so that the uninstall below has something to remove.
    ASSERT_EQ(run_child({"install", a, "1.0", root}, -1), 0);

    // Two installs and an uninstall at once, while start-up recovery runs again
    // and again: every change lands and no live staging folder is taken away.
    std::vector<pid_t> children = {
        test::spawn_child({VANTLE_CRASH_CHILD_PATH, "install", a, "2.0", root}),
        test::spawn_child({VANTLE_CRASH_CHILD_PATH, "install", b, "3.0", root}),
        test::spawn_child({VANTLE_CRASH_CHILD_PATH, "uninstall", "1.0", root}),
    };
    // Written by this thread and read by the recovery thread, hence atomic.
    std::atomic<bool> done{false};
    std::thread recovering([&] {
        while (!done) {
            EngineInstaller::recover(root);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    for (const pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        // EXPECT lets the loop go on to wait for the other children. An ASSERT would return here
        // with the recovery thread still joinable, and destroying it would end the whole test
        // program.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child " << pid;
    }
    // Set only after the last child has been waited for, so recovery keeps running for as long as
    // any of them works.
    done = true;
    recovering.join();

    // Loaded once nothing writes any more. Had one child saved over another's change, 2.0 or 3.0
    // would be missing here or 1.0 would be back.
    const EngineRegistry registry = registry_of(root);
    EXPECT_FALSE(registry.contains("1.0", "linux-x64"));
    EXPECT_FALSE(std::filesystem::exists(root + "/engines/1.0"));
    EXPECT_TRUE(registry.contains("2.0", "linux-x64"));
    EXPECT_TRUE(registry.contains("3.0", "linux-x64"));
    // The two installs use different builds, so files that strayed from one into the other would
    // show as torn.
    EXPECT_EQ(whole_build(root + "/engines/2.0", kFiles), "a");
    EXPECT_EQ(whole_build(root + "/engines/3.0", kFiles), "b");
}

TEST(Recovery, RegistryRebuiltFromWholeEngines) {
    TempDir dir;
    const std::string root = dir / "data";
    const std::string zip = engine_archive(dir, "x", 3);
    ASSERT_EQ(run_child({"install", zip, "1.0", root}, -1), 0);
    ASSERT_EQ(run_child({"install", zip, "2.0", root}, -1), 0);
    // A folder some other tool left, without the launcher's completion marker.
    std::filesystem::create_directories(root + "/engines/9.9");
    test::write_file(root + "/engines/9.9/README.txt", "not ours");

    // Killed between the swap and the registry save: the engine is whole but unknown.
    EngineRegistry registry = registry_of(root);
    // Only the registry entry goes; the folder engines/2.0 stays on disk, which is the state such
    // a kill leaves.
    ASSERT_TRUE(registry.remove("2.0", "linux-x64"));
    ErrorInfo e;
    ASSERT_TRUE(registry.save(e));
    auto notes = EngineInstaller::recover(root);
    EXPECT_TRUE(registry_of(root).contains("2.0", "linux-x64")) << "registered from its completion marker";
    EXPECT_FALSE(registry_of(root).contains("9.9", "")) << "an unmarked folder is not taken for an engine";
    EXPECT_TRUE(std::filesystem::exists(root + "/engines/9.9/README.txt")) << "nor removed";

    // A truncated registry is kept beside it and rebuilt, never silently emptied.
    const std::string text = test::read_file(root + "/registry.json");
    // Half of the text lacks the closing brace, so it cannot parse as JSON.
    test::write_file(root + "/registry.json", text.substr(0, text.size() / 2));
    notes = EngineInstaller::recover(root);
    // The size must hold before notes[0] is read, so this one is an ASSERT.
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_EQ(notes[0].rfind("registry.json could not be read", 0), 0u) << notes[0];
    // Read again from disk, because the object in memory still lacks the 2.0 entry removed above.
    registry = registry_of(root);
    EXPECT_TRUE(registry.contains("1.0", "linux-x64"));
    EXPECT_TRUE(registry.contains("2.0", "linux-x64"));
    int kept = 0;
    for (const auto& f : std::filesystem::directory_iterator(root)) {
        // The damaged copy is found by its prefix alone, as the test does not fix the rest of its
        // name. Exactly one must exist, holding the same half that was written.
        if (f.path().filename().string().rfind("registry.json.damaged-", 0) != 0) continue;
        EXPECT_EQ(test::read_file(f.path()), text.substr(0, text.size() / 2));
        ++kept;
    }
    EXPECT_EQ(kept, 1);
}
