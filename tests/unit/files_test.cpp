#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/files.h"
#include "support/temp_dir.h"

using namespace vantle;
using vantle::test::TempDir;

TEST(JoinPath, Rules) {
    EXPECT_EQ(join_path("", "x"), "x");
    EXPECT_EQ(join_path("a/", "x"), "a/x");
    EXPECT_EQ(join_path("a", "x"), "a/x");
    EXPECT_EQ(join_path("C:\\data\\", "x"), "C:\\data\\/x");
}

TEST(Files, AtomicWriteReplacesAndReads) {
    TempDir dir;
    const std::string path = dir / "f.json";
    std::string error;
    ASSERT_TRUE(write_text_file_atomic(path, "one", error)) << error;
    ASSERT_TRUE(write_text_file_atomic(path, std::string("two\0three", 9), error)) << error;
    std::string text;
    ASSERT_TRUE(read_text_file(path, text));
    EXPECT_EQ(text, std::string("two\0three", 9));
    struct stat st{};
    EXPECT_NE(::stat((path + ".tmp").c_str(), &st), 0) << "temporary file must be gone";
}

TEST(Files, FailedRenameKeepsTarget) {
    TempDir dir;
    // The target is a non-empty folder: the rename must fail and leave it untouched.
    const std::string target = dir / "target";
    ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
    test::write_file(target + "/inside", "keep");
    std::string error;
    EXPECT_FALSE(write_text_file_atomic(target, "new", error));
    EXPECT_EQ(error.rfind("cannot rename " + target + ".tmp to " + target + ": ", 0), 0u) << error;
    EXPECT_EQ(test::read_file(target + "/inside"), "keep");
}

TEST(Files, WriteAndReadFailures) {
    TempDir dir;
    std::string error;
    const std::string missing = dir / "no/such/file";
    EXPECT_FALSE(write_text_file_atomic(missing, "x", error));
    EXPECT_EQ(error, "cannot open " + missing + ".tmp for writing");
    std::string text = "unchanged";
    EXPECT_FALSE(read_text_file(missing, text));
    EXPECT_FALSE(read_text_file(dir.path(), text)) << "a folder is not a readable file";
    EXPECT_EQ(text, "unchanged");
}

TEST(Files, WriteFailureOnFullDevice) {
    std::string error;
    struct stat st{};
    if (::stat("/dev/full", &st) != 0) GTEST_SKIP() << "no /dev/full";
    // /dev/full accepts the open and fails every write, like a full disk.
    TempDir dir;
    const std::string link = dir / "full";
    ASSERT_EQ(::symlink("/dev/full", (link + ".tmp").c_str()), 0);
    EXPECT_FALSE(write_text_file_atomic(link, "data", error));
    EXPECT_EQ(error, "failed writing " + link + ".tmp");
}
