// Moving installed engines between data roots on one file system, and what a
// move cut short leaves for the next one.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/system.h"
#include "core/tree_copy.h"
#include "install/engine_installer.h"
#include "install/engine_mover.h"
#include "core/file_lock.h"
#include "state/download_cache.h"
#include "state/registry.h"
#include "support/temp_dir.h"
#include "zip_writer.h"

using namespace vantle;
using vantle::test::TempDir;

namespace {

namespace fs = std::filesystem;

// Gives each test an old and a new data root in one temporary folder, and so on one file system.
// The helpers look at the disk afresh on each call, so the tests see what a move really saved and
// not what some object still remembers.
class EngineMoverTest : public ::testing::Test {
protected:
    // Installs `version` into `root` from a small archive, with a plugin beside it.
    InstalledEngine install(const std::string& root, const std::string& version, const std::string& text) {
        // The text is part of the name because one test installs the same version twice with
        // different content.
        const std::string zip = dir / ("engine-" + version + "-" + text + ".zip");
        test::write_file(zip, devbackend::build_zip({{"README.txt", text, 0644, true},
                                                     {"bin/VantleEngine", "#!/bin/sh\n", 0755, true}}));
        ManifestVersion entry;
        entry.version = version;
        entry.channel = "stable";
        entry.size_bytes = 321;
        EngineRegistry registry;
        registry.layout = root;
        ErrorInfo e;
        EXPECT_TRUE(EngineInstaller::install(root, zip, entry, "linux-x64", registry, nullptr, e)) << e.message;
        // Written after the install and not part of the archive, so it only arrives if the move
        // takes the engine's folder as it stands.
        fs::create_directories(root + "/engines/" + version + "/plugins/telemetry");
        test::write_file(root + "/engines/" + version + "/plugins/telemetry/plugin.bin", "plugin of " + version);
        // Handed back as a copy, since the registry it was found in ends with this function.
        return *registry.find(version, "");
    }
    // Keeps the order of the registry, which the tests compare as well.
    static std::vector<std::string> listed(const std::string& root) {
        EngineRegistry registry;
        registry.layout = root;
        ErrorInfo e;
        EXPECT_TRUE(registry.load(e)) << e.message;
        std::vector<std::string> versions;
        for (const InstalledEngine& engine : registry.engines) versions.push_back(engine.version);
        return versions;
    }
    // Folders of the launcher's own (staging, set aside) left under engines/.
    static std::vector<std::string> leftovers(const std::string& root) {
        std::vector<std::string> names;
        // With an error code, a root that has no engines folder gives an empty list instead of an
        // exception.
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(root + "/engines", ec))
            if (entry.path().filename().string().front() == '.') names.push_back(entry.path().filename().string());
        return names;
    }

    TempDir dir;
    std::string from = dir / "old";
    std::string to = dir / "new";
};

TEST_F(EngineMoverTest, MovesEachEngineWithItsPluginsAndInstallDate) {
    // Kept to compare the install date after the move, which must not become the date of the move.
    const InstalledEngine first = install(from, "1.0.0", "one");
    install(from, "2.0.0", "two");
    install(to, "3.0.0", "three");

    ErrorInfo e;
    ASSERT_TRUE(EngineMover::move(from, to, "1.0.0", nullptr, e)) << e.message;
    ASSERT_TRUE(EngineMover::move(from, to, "2.0.0", nullptr, e)) << e.message;

    EXPECT_EQ(listed(from), std::vector<std::string>{});
    // 3.0.0 was there first; the moved engines follow in the order they were moved.
    EXPECT_EQ(listed(to), (std::vector<std::string>{"3.0.0", "1.0.0", "2.0.0"}));
    EXPECT_EQ(test::read_file(to + "/engines/1.0.0/README.txt"), "one");
    EXPECT_EQ(test::read_file(to + "/engines/2.0.0/plugins/telemetry/plugin.bin"), "plugin of 2.0.0");
    EXPECT_FALSE(fs::exists(from + "/engines/1.0.0"));
    EngineRegistry arrived;
    arrived.layout = to;
    ASSERT_TRUE(arrived.load(e));
    EXPECT_EQ(arrived.find("1.0.0", "")->installed_at, first.installed_at);
    // The path is relative to the data root, so the entry is right in the new root without naming
    // the old one.
    EXPECT_EQ(arrived.find("1.0.0", "")->path, "engines/1.0.0");
    EXPECT_TRUE(leftovers(from).empty());
    EXPECT_TRUE(leftovers(to).empty());
    // Gone already: nothing to do.
    EXPECT_TRUE(EngineMover::move(from, to, "1.0.0", nullptr, e)) << e.message;
}

TEST_F(EngineMoverTest, AnotherInstallOfTheSameVersionIsNeverReplaced) {
    // The two installs differ in their text, so the checks below can tell whose files are where.
    install(from, "1.0.0", "old root's");
    install(to, "1.0.0", "new root's");
    ErrorInfo e;
    EXPECT_FALSE(EngineMover::move(from, to, "1.0.0", nullptr, e));
    // The refusal names the root that already has this version. Both folders must keep their own
    // files, and the old root must still list its engine.
    EXPECT_NE(e.message.find("already installed in " + to), std::string::npos) << e.message;
    EXPECT_EQ(test::read_file(from + "/engines/1.0.0/README.txt"), "old root's");
    EXPECT_EQ(test::read_file(to + "/engines/1.0.0/README.txt"), "new root's");
    EXPECT_EQ(listed(from), std::vector<std::string>{"1.0.0"});
}

// A move cut short after the copy arrived (and maybe before it was listed)
// only removes the old copy when it is asked again.
TEST_F(EngineMoverTest, AnEngineThatArrivedBeforeACrashIsNotCopiedAgain) {
    install(from, "1.0.0", "one");
    fs::create_directories(to + "/engines");
    // Rebuilds by hand what such a stop leaves: the copy is in place, but nothing has been written
    // to the new root's registry.
    fs::copy(from + "/engines/1.0.0", to + "/engines/1.0.0", fs::copy_options::recursive);
    test::write_file(to + "/engines/1.0.0/README.txt", "the copy");  // to tell them apart
    // The marker names the folder the copy came from. Without one, the same version in the new
    // root counts as another install and the move is refused, as in the test above.
    test::write_file(DataLayout::moved_from_marker(to + "/engines/1.0.0"), DataLayout(from).engine("1.0.0"));

    ErrorInfo e;
    ASSERT_TRUE(EngineMover::move(from, to, "1.0.0", nullptr, e)) << e.message;
    EXPECT_EQ(listed(to), std::vector<std::string>{"1.0.0"});
    // A second copy would have brought back the text "one".
    EXPECT_EQ(test::read_file(to + "/engines/1.0.0/README.txt"), "the copy");
    EXPECT_EQ(listed(from), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(from + "/engines/1.0.0"));
    // The marker goes at the end as well, so the engine is an ordinary install from here on.
    EXPECT_FALSE(fs::exists(DataLayout::moved_from_marker(to + "/engines/1.0.0")));
}

// Taken off the old list but not yet renamed when the process died: the
// folder carries its entry, so the old root's recovery lists it again.
TEST_F(EngineMoverTest, AnEngineTakenOffTheListBeforeItsRenameIsListedAgain) {
    const InstalledEngine engine = install(from, "1.0.0", "one");
    EngineRegistry registry;
    registry.layout = from;
    ErrorInfo e;
    ASSERT_TRUE(registry.load(e));
    // Only the entry goes; the engine's folder stays where it is under the old root.
    registry.remove("1.0.0", "");
    ASSERT_TRUE(registry.save(e));

    // Recovery has to run before the move here, so that the engine is on the old list again and
    // moves like any other.
    EngineInstaller::recover(from);
    EXPECT_EQ(listed(from), std::vector<std::string>{"1.0.0"});
    ASSERT_TRUE(EngineMover::move(from, to, "1.0.0", nullptr, e)) << e.message;
    EXPECT_EQ(listed(to), std::vector<std::string>{"1.0.0"});
}

TEST_F(EngineMoverTest, TheMoveRecordSaysWhereEnginesComeFrom) {
    ErrorInfo e;
    EXPECT_FALSE(read_move_record(to).has_value());
    fs::create_directories(to);
    ASSERT_TRUE(write_move_record(to, from, e)) << e.message;
    // The record lies in the new root and holds the path of the old one. With value_or a missing
    // record fails the comparison instead of throwing.
    EXPECT_EQ(read_move_record(to).value_or(""), from);
    remove_move_record(to);
    EXPECT_FALSE(read_move_record(to).has_value());
    // A record that cannot be parsed reads the same as none at all.
    test::write_file(DataLayout(to).move_record(), "{ not json");
    EXPECT_FALSE(read_move_record(to).has_value());
}

TEST(TreeCopy, CopiesAndVerifiesEveryFileAndStopsWhenAsked) {
    TempDir dir;
    fs::create_directories(dir / "src/a/b");
    fs::create_directories(dir / "src/empty");
    test::write_file(dir / "src/top.txt", "top");
    test::write_file(dir / "src/a/b/deep.bin", std::string(3 << 20, 'x'));  // more than one block
    test::write_file(dir / "src/a/none", "");

    ErrorInfo e;
    std::int64_t last = 0;
    // The callback gets the bytes copied so far, not the size of the last block, so `last` ends up
    // as the total.
    ASSERT_TRUE(copy_tree_verified(dir / "src", dir / "dst", [&](std::int64_t n) { return (last = n), true; }, e))
        << e.message;
    // 3 MiB for deep.bin and 3 bytes for top.txt, 3,145,731 in all.
    EXPECT_EQ(last, (3 << 20) + 3);
    EXPECT_EQ(tree_size(dir / "dst"), (3 << 20) + 3);
    EXPECT_EQ(test::read_file(dir / "dst/a/b/deep.bin"), std::string(3 << 20, 'x'));
    EXPECT_EQ(test::read_file(dir / "dst/top.txt"), "top");
    // The empty file and the empty folder add nothing to the byte count, so they have to be looked
    // for by name.
    EXPECT_TRUE(fs::is_regular_file(dir / "dst/a/none"));
    EXPECT_TRUE(fs::is_directory(dir / "dst/empty"));

    // Answers false once 1 MiB is reached, and the 3 MiB file makes sure that happens. The stop is
    // reported as INTERRUPTED, the code the engine move gives for it too.
    EXPECT_FALSE(copy_tree_verified(dir / "src", dir / "stopped", [](std::int64_t n) { return n < (1 << 20); }, e));
    EXPECT_EQ(e.code, ErrorCode::INTERRUPTED);
    EXPECT_FALSE(copy_tree_verified(dir / "missing", dir / "nowhere", nullptr, e));
    // The message has to name the folder that is not there.
    EXPECT_NE(e.message.find("missing"), std::string::npos) << e.message;
}

}  // namespace

// What downloads/ keeps follows the engines: whole groups (an archive, or an
// unfinished download's pieces), except one in use or whose name is taken.
TEST(DownloadCacheMove, MovesWholeGroupsAndLeavesBusyOrTakenOnes) {
    TempDir from_root, to_root;
    const DataLayout from(from_root.path()), to(to_root.path());
    fs::create_directories(from.downloads());
    fs::create_directories(to.downloads());
    test::write_file(from.downloads() + "/vantle-1.0.0.zip", "kept archive");
    // These two pieces belong to one unfinished download without an archive yet, and must move
    // together: the chunk and the record that describes it.
    test::write_file(from.downloads() + "/vantle-1.1.0.zip.part.0", "chunk");
    test::write_file(from.downloads() + "/vantle-1.1.0.zip.resume.json", "{}");
    test::write_file(from.downloads() + "/vantle-1.2.0.zip", "in use");
    test::write_file(from.downloads() + "/vantle-2.0.0.zip", "old copy");
    test::write_file(to.downloads() + "/vantle-2.0.0.zip", "the new root's own");
    // Holds the lock of the 1.2.0 archive until the test ends, as a running download would, so the
    // move finds that group in use.
    FileLock busy;
    ASSERT_EQ(busy.try_lock(from.partial(from.downloads() + "/vantle-1.2.0.zip").lock), FileLock::Result::Taken);

    CacheMove moved;
    ErrorInfo e;
    ASSERT_TRUE(move_download_cache(from, to, [] { return true; }, moved, e)) << e.message;
    // Two groups, though three files: the 1.0.0 archive, and the chunk with its record for 1.1.0.
    EXPECT_EQ(moved.moved, 2);
    // The lengths of the three texts: "kept archive" has 12 bytes, "chunk" 5 and "{}" 2, together
    // 19.
    EXPECT_EQ(moved.moved_bytes, 12 + 5 + 2);
    for (const char* name : {"vantle-1.0.0.zip", "vantle-1.1.0.zip.part.0", "vantle-1.1.0.zip.resume.json"}) {
        EXPECT_TRUE(fs::exists(to.downloads() + "/" + name)) << name;
        EXPECT_FALSE(fs::exists(from.downloads() + "/" + name)) << name;
    }
    EXPECT_EQ(test::read_file(from.downloads() + "/vantle-1.2.0.zip"), "in use");
    // When a name is taken, neither side changes: the new root keeps its own archive and the old
    // copy stays where it was.
    EXPECT_EQ(test::read_file(to.downloads() + "/vantle-2.0.0.zip"), "the new root's own");
    EXPECT_EQ(test::read_file(from.downloads() + "/vantle-2.0.0.zip"), "old copy");
    // The two left behind are 1.2.0, which is locked, and 2.0.0, whose name is taken. Neither
    // makes the move as a whole fail.
    ASSERT_EQ(moved.stayed.size(), 2u);
}
