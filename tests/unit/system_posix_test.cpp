#include <gtest/gtest.h>

#include "core/system.h"
#include "support/temp_dir.h"

using namespace vantle;
using vantle::test::TempDir;

TEST(System, SymbolicLinksAreFollowed) {
    TempDir dir;
    const std::string file = dir / "file";
    test::write_file(file, "");
    // A dangling link is neither a file nor a folder.
    ASSERT_TRUE(create_symlink(file, dir / "link"));
    ASSERT_TRUE(create_symlink(dir / "nowhere", dir / "dangling"));
    EXPECT_TRUE(is_regular_file(dir / "link"));
    EXPECT_FALSE(is_regular_file(dir / "dangling"));
    EXPECT_FALSE(is_directory(dir / "dangling"));
}

// A trailing dot belongs to a POSIX name (Windows would drop it, and refuses these).
TEST(System, TrailingDotsAreSafeComponentsHere) {
    for (const std::string ok : {"a..", "x.", "CON"}) EXPECT_TRUE(is_safe_path_component(ok)) << ok;
}
