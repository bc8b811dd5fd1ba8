#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <map>

#include "core/fd.h"
#include "core/file_mapping.h"
#include "core/files.h"
#include "core/folder.h"
#include "support/temp_dir.h"

using namespace vantle;
using vantle::test::TempDir;

TEST(JoinPath, Rules) {
    EXPECT_EQ(join_path("", "x"), "x");
    EXPECT_EQ(join_path("a/", "x"), "a/x");
    EXPECT_EQ(join_path("a", "x"), "a/x");
    EXPECT_EQ(join_path("C:\\data\\", "x"), "C:\\data\\/x");
}

TEST(Files, WriteFailureLikeAFullDisk) {
    // A file-size limit makes every write past two bytes fail, as a full disk would.
    TempDir dir;
    const std::string path = dir / "f";
    ErrorInfo error;
    ASSERT_TRUE(write_text_file_atomic(path, "old", error)) << error.message;
    const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit previous{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    rlimit tiny = previous;
    tiny.rlim_cur = 2;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
    const bool written = write_text_file_atomic(path, "much longer", error);
    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previous_handler);
    EXPECT_FALSE(written);
    EXPECT_EQ(error.message.rfind("failed writing " + path + ".tmp-", 0), 0u) << error.message;
    EXPECT_EQ(test::read_file(path), "old");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "no temporary is left";
}

// Chunk files, resume records and unpacked files are written where their
// path says: a link put in their place, or a pipe, is refused, never
// written through (and a pipe never blocks the writer).
TEST(Files, WritesNeverGoThroughLinksOrDevices) {
    TempDir dir;
    const std::string outside = dir / "outside";
    test::write_file(outside, "precious");
    std::filesystem::create_symlink(outside, dir / "chunk.part.0");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    for (const std::string& path : {dir / "chunk.part.0", dir / "pipe"}) {
        EXPECT_FALSE(open_file(path, OpenMode::Append)) << path;
        EXPECT_FALSE(open_file(path, OpenMode::Write)) << path;
        EXPECT_FALSE(open_stream(path, "ab")) << path;
        EXPECT_FALSE(open_stream(path, "wb")) << path;
    }
    EXPECT_EQ(test::read_file(outside), "precious");
    EXPECT_TRUE(open_file(outside, OpenMode::Append)) << "a regular file opens as before";
    EXPECT_TRUE(open_stream(dir / "new", "wb"));
}

TEST(Files, PrivateFoldersAreMadePrivateAgain) {
    TempDir dir;
    const std::string session = dir / "state/vantle";
    std::filesystem::create_directories(session);
    ASSERT_EQ(::chmod(session.c_str(), 0777), 0);
    ASSERT_TRUE(ensure_private_directory(session));
    struct stat st{};
    ASSERT_EQ(::stat(session.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "a folder others could change is tightened";
    std::filesystem::create_symlink(session, dir / "elsewhere");
    EXPECT_FALSE(ensure_private_directory(dir / "elsewhere")) << "a link is never taken for the folder";
}

// Folders held open keep what is made through them inside them, whatever is
// put at their paths meanwhile.
TEST(Folder, ALinkSwappedInRedirectsNothing) {
    TempDir dir;
    const std::string outside = dir / "outside";
    std::filesystem::create_directories(outside);
    std::filesystem::create_directories(dir / "root");
    ErrorOr<Folder> root = Folder::open(dir / "root");
    ASSERT_FALSE(root.is_error()) << root.error().message;
    ErrorOr<Folder> held = root->make("a/b");
    ASSERT_FALSE(held.is_error()) << held.error().message;

    // "a" is moved aside and a link to the outside folder put in its place.
    std::filesystem::rename(dir / "root/a", dir / "moved");
    std::filesystem::create_directory_symlink(outside, dir / "root/a");
    std::filesystem::create_directories(outside + "/b");

    // The folder already open writes where it is now, never through the link.
    ASSERT_TRUE(held->create_file("x", 0644));
    EXPECT_TRUE(std::filesystem::exists(dir / "moved/b/x"));
    // Reaching it again by name meets the link and stops.
    for (const bool make : {false, true}) {
        ErrorOr<Folder> again = make ? root->make("a/b") : root->open_beneath("a/b");
        ASSERT_TRUE(again.is_error());
        EXPECT_NE(again.error().message.find("/root/a"), std::string::npos) << again.error().message;
    }
    EXPECT_TRUE(std::filesystem::is_empty(outside + "/b"));

    // A link at a file's name is refused, its target left as it was.
    test::write_file(outside + "/target", "keep");
    std::filesystem::create_symlink(outside + "/target", dir / "root/file");
    EXPECT_FALSE(root->create_file("file", 0644));
    EXPECT_EQ(test::read_file(outside + "/target"), "keep");
    // A regular file already there is emptied and written again.
    test::write_file(dir / "root/plain", "old contents");
    UniqueFd plain = root->create_file("plain", 0644);
    ASSERT_TRUE(plain);
    ASSERT_TRUE(write_all(plain.get(), "new", 3));
    ASSERT_TRUE(plain.close());
    EXPECT_EQ(test::read_file(dir / "root/plain"), "new");
}

// A folder's listing names each entry with its kind; a link is a link, even
// to a folder, and "." and ".." are left out.
TEST(Folder, ListsNamesWithTheirKinds) {
    TempDir dir;
    std::filesystem::create_directories(dir / "root/sub");
    test::write_file(dir / "root/file", "x");
    std::filesystem::create_directory_symlink(dir / "root/sub", dir / "root/to-sub");
    ::mkfifo((dir / "root/pipe").c_str(), 0600);
    ErrorOr<Folder> root = Folder::open(dir / "root");
    ASSERT_FALSE(root.is_error()) << root.error().message;
    std::map<std::string, Folder::Kind> seen;
    ASSERT_TRUE(root->list([&](std::string_view name, Folder::Kind kind) { seen[std::string(name)] = kind; }));
    EXPECT_EQ(seen, (std::map<std::string, Folder::Kind>{{"file", Folder::Kind::File},
                                                          {"pipe", Folder::Kind::Other},
                                                          {"sub", Folder::Kind::Folder},
                                                          {"to-sub", Folder::Kind::Link}}));
    ErrorOr<Folder> empty = root->open_beneath("sub");
    ASSERT_FALSE(empty.is_error());
    EXPECT_TRUE(empty->list([](std::string_view name, Folder::Kind) { ADD_FAILURE() << name; }));
}
