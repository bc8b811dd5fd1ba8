// Unpacking an archive from its chunk files while it downloads, against a
// real nginx for the tail: what is unpacked early is kept only where the
// verified archive says the same.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "install/download_plan.h"
#include "install/streaming_unpack.h"
#include "support/nginx.h"
#include "support/temp_dir.h"
#include "zip_writer.h"

using namespace vantle;
using vantle::devbackend::ZipEntry;
using vantle::test::Nginx;
using vantle::test::TempDir;

namespace {

// Stored entries of equal sizes: two archives that differ only in their
// bytes (and so their CRCs) have the very same layout.
std::string archive(char fill) {
    std::vector<ZipEntry> entries;
    for (int i = 0; i < 40; ++i) {
        ZipEntry e;
        e.name = "data/file" + std::to_string(i) + ".bin";
        e.content = std::string(20'000 + i * 100, static_cast<char>(fill + i % 3));
        e.deflate = false;
        entries.push_back(e);
    }
    ZipEntry tool;
    tool.name = "bin/tool";
    tool.content = std::string("#!/bin/sh\necho ") + fill + "\n";
    tool.mode = 0755;
    entries.push_back(tool);
    ZipEntry link;
    link.name = "bin/latest";
    link.content = "tool";
    link.symlink = true;
    entries.push_back(link);
    return devbackend::build_zip(entries);
}

// The chunk files of a download of `bytes` from `url`, as if every chunk had arrived.
ChunkPlan arrived(const TempDir& root, const std::string& url, const std::string& bytes) {
    ChunkPlan plan;
    plan.url = url;
    plan.size = static_cast<std::int64_t>(bytes.size());
    plan.chunks = 3;
    plan.files = DataLayout(root.path()).partial(root / "downloads/engine.zip");
    std::filesystem::create_directories(root / "downloads");
    for (int i = 0; i < plan.chunks; ++i) {
        const ChunkRange r = plan.range(i);
        test::write_file(plan.files.chunk(i), bytes.substr(static_cast<std::size_t>(r.first),
                                                           static_cast<std::size_t>(r.length())));
    }
    return plan;
}

}  // namespace

TEST(StreamingUnpack, KeepsEarlyFilesOnlyWhereTheVerifiedArchiveAgrees) {
    TempDir served;
    const std::string served_bytes = archive('b');
    test::write_file(served / "engine.zip", served_bytes);
    test::write_file(served / "other.zip", archive('a'));  // same layout, other bytes
    Nginx nginx(served.path());
    ASSERT_TRUE(nginx.running());
    HttpClient http;

    const struct {
        const char* verified;      // the archive that passed its hash check
        std::size_t kept;          // files kept from the early work
        char fill;                 // what the files hold in the end
    } cases[] = {
        {"engine.zip", 41, 'b'},  // the same archive: nothing is unpacked twice
        {"other.zip", 0, 'a'},    // the server's bytes were not what verified: all again
    };
    for (const auto& c : cases) {
        TempDir root;
        const std::string staging = root / "engines/.tmp-1.0-0000000000000000";
        std::filesystem::create_directories(staging);
        StreamingUnpack early(http, nullptr, staging);
        early.pass_started(arrived(root, nginx.url() + "/engine.zip", served_bytes));
        early.pass_ended(true);
        early.release();
        EXPECT_EQ(early.figures().files_early, 41u) << c.verified << ": every file before the archive is joined";
        EXPECT_FALSE(std::filesystem::exists(staging + "/bin/latest")) << "links come last";

        ErrorInfo error;
        ASSERT_TRUE(early.finish(served / c.verified, error)) << error.message;
        EXPECT_EQ(early.figures().files_early, c.kept) << c.verified;
        EXPECT_EQ(test::read_file(staging + "/data/file4.bin"), std::string(20'400, static_cast<char>(c.fill + 1)))
            << c.verified;
        EXPECT_EQ(std::filesystem::read_symlink(staging + "/bin/latest"), "tool");
        EXPECT_TRUE((std::filesystem::status(staging + "/bin/tool").permissions() & std::filesystem::perms::owner_exec) !=
                    std::filesystem::perms::none);
    }
}

// One archive served by nginx and a staging folder to unpack it into.
class StreamingUnpackTest : public ::testing::Test {
protected:
    StreamingUnpackTest() : bytes(archive('b')), nginx(served.path()) {
        test::write_file(served / "engine.zip", bytes);
        std::filesystem::create_directories(staging);
    }
    void SetUp() override { ASSERT_TRUE(nginx.running()); }
    ChunkPlan plan() { return arrived(root, nginx.url() + "/engine.zip", bytes); }

    TempDir served, root;
    const std::string bytes;
    Nginx nginx;
    HttpClient http;
    const std::string staging = root / "engines/.tmp-1.0-0000000000000000";
    StreamingUnpack early{http, nullptr, staging};
};

TEST_F(StreamingUnpackTest, StartsOverWhenTheBytesWereThrownAway) {
    early.pass_started(plan());
    early.pass_ended(true);
    early.release();
    test::write_file(staging + "/stray.txt", "from bytes that no longer count");
    early.discarded();  // e.g. the server sent another whole file instead of a range
    ErrorInfo error;
    ASSERT_TRUE(early.finish(served / "engine.zip", error)) << error.message;
    EXPECT_EQ(early.figures().files_early, 0u);
    EXPECT_EQ(early.figures().files_after, 41u);
    EXPECT_FALSE(std::filesystem::exists(staging + "/stray.txt"));
    EXPECT_EQ(test::read_file(staging + "/data/file0.bin"), std::string(20'000, 'b'));
}

TEST_F(StreamingUnpackTest, WaitsForBytesThatHaveNotArrived) {
    ChunkPlan partial = plan();
    // The middle chunk has only its first half.
    const ChunkRange middle = partial.range(1);
    test::write_file(partial.files.chunk(1),
                     bytes.substr(static_cast<std::size_t>(middle.first), static_cast<std::size_t>(middle.length() / 2)));
    early.pass_started(partial);
    // Until the helpers have unpacked all they can.
    std::size_t seen = 0;
    for (int quiet = 0, i = 0; i < 500 && quiet < 20; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const std::size_t now = early.figures().files_early;
        quiet = now == seen && now > 0 ? quiet + 1 : 0;
        seen = now;
    }
    early.pass_ended(false);  // stopped: e.g. paused
    const std::size_t before = early.figures().files_early;
    EXPECT_GT(before, 0u);
    EXPECT_LT(before, 41u) << "entries whose bytes are missing wait";
    ErrorInfo error;
    ASSERT_TRUE(early.finish(served / "engine.zip", error)) << error.message;
    EXPECT_EQ(early.figures().files_early + early.figures().files_after, 41u);
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(std::filesystem::file_size(staging + "/data/file" + std::to_string(i) + ".bin"),
                  static_cast<std::uintmax_t>(20'000 + i * 100));
}
