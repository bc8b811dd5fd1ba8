/*
 * Checks the functions that wrap the operating system: file and folder probes, creating, removing
 * and renaming, sizes, free space, time stamps, and the rule for names used as one path component.
 * Failures are expected as plain return values, false or -1.
 */
#include <gtest/gtest.h>

#include <regex>

#include "core/system.h"
#include "support/platform.h"
#include "support/temp_dir.h"

using namespace vantle;
using vantle::test::TempDir;

TEST(System, PlatformId) { EXPECT_STREQ(platform_id(), test::kPlatform); }

TEST(System, ProbesAndFolders) {
    TempDir dir;
    const std::string file = dir / "file";
    test::write_file(file, "");
    EXPECT_TRUE(is_regular_file(file));
    EXPECT_FALSE(is_directory(file));
    EXPECT_TRUE(is_directory(dir.path()));
    EXPECT_FALSE(is_regular_file(dir.path()));
    EXPECT_FALSE(is_regular_file(dir / "missing"));
    EXPECT_FALSE(is_directory(file + "/below-a-file"));

    EXPECT_TRUE(ensure_directory(dir / "a/b/c"));
    // Asking for a folder that is already there succeeds, but a file under that name is a failure,
    // as the next line shows.
    EXPECT_TRUE(ensure_directory(dir / "a/b/c"));
    EXPECT_FALSE(ensure_directory(file));
    test::write_file(dir / "a/b/c/deep", "x");
    EXPECT_TRUE(remove_tree(dir / "a"));
    EXPECT_FALSE(is_directory(dir / "a"));
    // Removing a tree that is already gone succeeds, so a cleanup can be repeated.
    EXPECT_TRUE(remove_tree(dir / "a"));
}

TEST(System, RenameAndSize) {
    TempDir dir;
    test::write_file(dir / "from", "new content");
    test::write_file(dir / "to", "old");
    EXPECT_TRUE(rename_path(dir / "from", dir / "to"));
    EXPECT_EQ(test::read_file(dir / "to"), "new content");
    // The first rename replaced the existing target and used up the source, so there is nothing
    // left to move.
    EXPECT_FALSE(rename_path(dir / "from", dir / "to"));
    EXPECT_EQ(file_size(dir / "to"), 11);
    test::write_file(dir / "empty", "");
    EXPECT_EQ(file_size(dir / "empty"), 0);
    // A missing file gives -1, which keeps it apart from an empty one with size 0.
    EXPECT_EQ(file_size(dir / "missing"), -1);
}

TEST(System, FreeSpaceAndTime) {
    EXPECT_GT(free_disk_space(""), 0);
    // The same file system; other tests may write to it between the two calls.
    EXPECT_NEAR(static_cast<double>(free_disk_space("")), static_cast<double>(free_disk_space(".")), 1 << 30);
    EXPECT_EQ(free_disk_space("/no/such/folder"), -1);
    const std::string stamp = utc_timestamp();
    // Ten characters of date, the T, eight of time and the Z make 20.
    EXPECT_EQ(stamp.size(), 20u);
    EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"))) << stamp;
}

TEST(System, SafePathComponent) {
    for (const std::string ok : {"1.2.0", "1.2-beta", "telemetry", "a b", "\xc3\xa9"}) {
        EXPECT_TRUE(is_safe_path_component(ok)) << ok;
    }
    // Refused are empty names, leading dots, separators of both kinds, colons and control
    // characters. The last entry passes its length of 5, because without it the string would end
    // at the zero byte and only "nul" would be tested.
    for (const std::string& bad : std::vector<std::string>{"", ".", "..", "..a", ".tmp-evil", ".old-1.0.0-0123456789abcdef", "a/b", "/abs", "a\\b", "C:", "a\nb", "tab\t", "del\x7f",
                                  std::string("nul\0x", 5)}) {
        EXPECT_FALSE(is_safe_path_component(bad)) << bad;
    }
}
