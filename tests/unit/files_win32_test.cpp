#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "core/fd.h"
#include "core/file_lock.h"
#include "core/files.h"
#include "core/paths.h"
#include "core/system.h"
#include "support/temp_dir.h"

using namespace vantle;
using vantle::test::TempDir;

TEST(JoinPath, WindowsRules) {
    EXPECT_EQ(join_path("", "x"), "x");
    EXPECT_EQ(join_path("C:\\data", "x"), "C:\\data\\x");
    EXPECT_EQ(join_path("C:\\data\\", "x"), "C:\\data\\x");
    EXPECT_EQ(join_path("C:/data/", "x"), "C:/data/x");
    EXPECT_EQ(parent_folder("C:\\data\\x"), "C:\\data");
}

// Names that a narrow code page would mangle ("Zoë", "山田") work in every
// file call, and come back from a listing as they went in.
TEST(WindowsFiles, NamesBeyondTheCodePage) {
    TempDir dir;
    const std::string folder = join_path(dir.path(), "Zo\xC3\xAB \xE5\xB1\xB1\xE7\x94\xB0");
    ASSERT_TRUE(ensure_directory(join_path(folder, "engines")));
    EXPECT_TRUE(is_directory(folder));
    const std::string file = join_path(folder, "r\xC3\xA9sum\xC3\xA9.json");
    ErrorInfo error;
    ASSERT_TRUE(write_text_file_atomic(file, "caf\xC3\xA9", error)) << error.message;
    std::string text;
    ASSERT_TRUE(read_text_file(file, text));
    EXPECT_EQ(text, "caf\xC3\xA9");
    EXPECT_EQ(file_size(file), 5);
    const std::string moved = join_path(folder, "\xE6\x96\xB0.json");
    ASSERT_TRUE(rename_path(file, moved));
    EXPECT_TRUE(is_regular_file(moved));
    EXPECT_FALSE(is_regular_file(file));
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(fs_path(folder))) names.push_back(path_text(entry.path().filename()));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"engines", "\xE6\x96\xB0.json"}));
    {
        const FilePtr stream = open_stream(join_path(folder, "\xC3\xAB.bin"), "wb");
        ASSERT_NE(stream, nullptr);
    }
    EXPECT_TRUE(is_regular_file(join_path(folder, "\xC3\xAB.bin")));
    EXPECT_GT(free_disk_space(folder), 0);
    EXPECT_TRUE(remove_tree(folder));
    EXPECT_FALSE(is_directory(folder));
}

// A data root deep enough to pass MAX_PATH (260) still installs and removes.
TEST(WindowsFiles, PathsLongerThanMaxPath) {
    TempDir dir;
    std::string deep = dir.path();
    while (deep.size() < 300) deep = join_path(deep, "a-rather-long-folder-name");
    ASSERT_TRUE(ensure_directory(deep));
    const std::string file = join_path(deep, "registry.json");
    ErrorInfo error;
    ASSERT_TRUE(write_text_file_atomic(file, "{}", error)) << error.message;
    std::string text;
    ASSERT_TRUE(read_text_file(file, text));
    EXPECT_EQ(text, "{}");
    UniqueFd fd = open_file(file, OpenMode::Read);
    ASSERT_TRUE(fd);
    char two[2];
    EXPECT_TRUE(read_at(fd.get(), 0, two, 2));
    fd.reset();
    EXPECT_TRUE(remove_tree(join_path(dir.path(), "a-rather-long-folder-name")));
    EXPECT_FALSE(is_directory(deep));
}

// Positioned reads at any offset, while another handle appends (the unpacker
// reads chunk files the downloader is still writing), and a file open for
// reading may still be replaced and removed.
TEST(WindowsFiles, SharedHandlesAndPositionedReads) {
    TempDir dir;
    const std::string path = dir / "chunk";
    UniqueFd writer = open_file(path, OpenMode::Append);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(write_all(writer.get(), "0123456789", 10));
    UniqueFd reader = open_file(path, OpenMode::Read);
    ASSERT_TRUE(reader);
    char got[4] = {};
    ASSERT_TRUE(read_at(reader.get(), 6, got, 4));
    EXPECT_EQ(std::string(got, 4), "6789");
    EXPECT_FALSE(read_at(reader.get(), 8, got, 4)) << "past the end";
    ASSERT_TRUE(write_all(writer.get(), "ab", 2));
    ASSERT_TRUE(read_at(reader.get(), 8, got, 4));
    EXPECT_EQ(std::string(got, 4), "89ab");
    EXPECT_EQ(read_some(reader.get(), 12, got, 4), 0) << "0 at the end";
    ASSERT_TRUE(sync_fd(writer.get()));
    writer.reset();
    // Windows refuses to replace a file someone has open; a reader that lets
    // go within a few seconds (a scanner, another Vantle reading the
    // registry) only delays the save.
    std::thread late_reader([&reader] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        reader.reset();
    });
    ErrorInfo error;
    EXPECT_TRUE(write_text_file_atomic(path, "new", error)) << error.message;
    late_reader.join();
    EXPECT_EQ(test::read_file(path), "new");
}

TEST(WindowsFiles, OneLockHolderAtATime) {
    TempDir dir;
    const std::string path = dir / ".lock";
    FileLock first, second;
    ASSERT_EQ(first.try_lock(path), FileLock::Result::Taken);
    EXPECT_EQ(second.try_lock(path), FileLock::Result::Busy);
    first.release();
    EXPECT_EQ(second.try_lock(path), FileLock::Result::Taken);
    EXPECT_EQ(first.try_lock(dir / "no/such/folder/.lock"), FileLock::Result::Failed);
}

TEST(WindowsFiles, EnvironmentAsUtf8) {
    const test::ScopedEnv env("VANTLE_TEST_NAME", nullptr);
    EXPECT_EQ(environment_variable("VANTLE_TEST_NAME"), "");
    ASSERT_EQ(_wputenv_s(L"VANTLE_TEST_NAME", L"Zo\u00EB \u5C71\u7530"), 0);
    EXPECT_EQ(environment_variable("VANTLE_TEST_NAME"), "Zo\xC3\xAB \xE5\xB1\xB1\xE7\x94\xB0");
}
