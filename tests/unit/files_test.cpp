/*
 * Exercises atomic writes, reads and copies on real files, each test in its own TempDir. The
 * checks share one contract: success leaves the complete new contents, failure leaves the target
 * as it was, and no temporary file stays beside it. Counting directory entries proves the last
 * point.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "core/files.h"
#include "support/temp_dir.h"

using namespace vantle;
using vantle::test::TempDir;

TEST(Files, AtomicWriteReplacesAndReads) {
    TempDir dir;
    const std::string path = dir / "f.json";
    ErrorInfo error;
    ASSERT_TRUE(write_text_file_atomic(path, "one", error)) << error.message;
    // The explicit length 9 (3 + 1 + 5) keeps the embedded zero byte; without it the string would
    // stop at "two" and the test could not tell whether zeros survive.
    ASSERT_TRUE(write_text_file_atomic(path, std::string("two\0three", 9), error)) << error.message;
    std::string text;
    ASSERT_TRUE(read_text_file(path, text));
    EXPECT_EQ(text, std::string("two\0three", 9));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "temporary file must be gone";
}

TEST(Files, FailedRenameKeepsTarget) {
    TempDir dir;
    // The target is a non-empty folder: the rename must fail and leave it untouched.
    const std::string target = dir / "target";
    ASSERT_TRUE(std::filesystem::create_directory(target));
    test::write_file(target + "/inside", "keep");
    ErrorInfo error;
    EXPECT_FALSE(write_text_file_atomic(target, "new", error));
    // rfind with position 0 is a starts-with test, needed because the text after .tmp- varies
    // between writers.
    EXPECT_EQ(error.message.rfind("cannot rename " + target + ".tmp-", 0), 0u) << error.message;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "no temporary is left";
    EXPECT_EQ(test::read_file(target + "/inside"), "keep");
}

TEST(Files, WriteAndReadFailures) {
    TempDir dir;
    ErrorInfo error;
    const std::string missing = dir / "no/such/file";
    EXPECT_FALSE(write_text_file_atomic(missing, "x", error));
    EXPECT_EQ(error.message.rfind("cannot open " + missing + ".tmp-", 0), 0u) << error.message;
    // A failed read must not clear or partly fill the caller's string, so it starts with a known
    // value.
    std::string text = "unchanged";
    EXPECT_FALSE(read_text_file(missing, text));
    EXPECT_FALSE(read_text_file(dir.path(), text)) << "a folder is not a readable file";
    EXPECT_EQ(text, "unchanged");
}

TEST(Files, WritersOfOneFileNeverCollide) {
    // Threads here; processes alike, since the temporary carries both ids.
    TempDir dir;
    const std::string path = dir / "plugins.json";
    std::vector<std::thread> writers;
    std::atomic<int> failures{0};
    for (int w = 0; w < 4; ++w) {
        writers.emplace_back([&, w] {
            ErrorInfo error;
            for (int i = 0; i < 50; ++i)
                if (!write_text_file_atomic(path, "writer " + std::to_string(w), error)) ++failures;
        });
    }
    for (std::thread& t : writers) t.join();
    EXPECT_EQ(failures.load(), 0);
    // Which writer finishes last is up to scheduling, so only the common prefix is checked after
    // the 200 writes.
    EXPECT_EQ(test::read_file(path).rfind("writer ", 0), 0u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(Files, StreamedCopyReplacesTheTarget) {
    TempDir dir;
    std::string big(3 << 20, 'x');
    // One odd byte inside 3 MiB of x shows up a block copied to the wrong offset, which uniform
    // data would hide.
    big[12345] = 'y';
    test::write_file(dir / "from", big);
    test::write_file(dir / "to", "old");
    ErrorInfo error;
    ASSERT_TRUE(copy_file_atomic(dir / "from", dir / "to", error)) << error.message;
    EXPECT_EQ(test::read_file(dir / "to"), big);
    EXPECT_FALSE(copy_file_atomic(dir / "missing", dir / "to", error));
    EXPECT_EQ(test::read_file(dir / "to"), big) << "a failed copy leaves the target";
}
