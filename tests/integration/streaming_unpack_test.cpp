// Unpacking an archive while its chunks arrive, against a
// real nginx for the tail: what is unpacked early is kept only where the
// verified archive says the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "install/download_plan.h"
#include "install/streaming_unpack.h"
#include "install/zip_extractor.h"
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
    ZipEntry readme;
    readme.name = "README.txt";
    readme.content = std::string("Engine ") + fill + "\n";
    entries.push_back(readme);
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

// A download of `bytes` from `url` in three chunks, as if every chunk had arrived.
ChunkPlan arrived(const TempDir& root, const std::string& url, const std::string& bytes) {
    ChunkPlan plan;
    plan.url = url;
    plan.size = static_cast<std::int64_t>(bytes.size());
    plan.chunks = 3;
    plan.files = DataLayout(root.path()).partial(root / "downloads/engine.zip");
    std::filesystem::create_directories(root / "downloads");
    test::write_file(plan.files.part, bytes);
    plan.record.chunks_done.assign(3, true);
    plan.map = chunk_map_from_record(plan);
    return plan;
}

// A whole pass over an archive that has all arrived, into a staging folder.
struct WholePass {
    WholePass(const HttpClient& http, const std::string& url, const std::string& bytes) : early(http, nullptr, staging) {
        std::filesystem::create_directories(staging);
        early.pass_started(arrived(root, url, bytes));
        early.pass_ended(true);
        early.release();
    }
    TempDir root;
    const std::string staging = root / "engines/.tmp-1.0-0000000000000000";
    StreamingUnpack early;
};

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
        {"engine.zip", 42, 'b'},  // the same archive: nothing is unpacked twice
        {"other.zip", 0, 'a'},    // the server's bytes were not what verified: all again
    };
    for (const auto& c : cases) {
        WholePass pass(http, nginx.url() + "/engine.zip", served_bytes);
        StreamingUnpack& early = pass.early;
        const std::string& staging = pass.staging;
        EXPECT_EQ(early.figures().files_early, 42u) << c.verified << ": every file before the archive is verified";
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

// Large deflated files unpack early too, each inflated in one step: one whose
// packed bytes lie in one chunk, one that spans chunks; both as the verified archive lists them.
TEST(StreamingUnpack, LargeDeflatedFilesUnpackEarly) {
    std::string noise(3 << 20, '\0');
    std::uint32_t x = 12345;
    for (char& c : noise) c = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
    std::vector<ZipEntry> entries(3);
    entries[0].name = "README.txt";
    entries[0].content = "Engine\n";
    entries[1].name = "data/zeros.bin";
    entries[1].content = std::string((3 << 20) + 7, '\0');
    entries[2].name = "data/noise.bin";
    entries[2].content = noise;
    const std::string bytes = devbackend::build_zip(entries);
    TempDir served;
    test::write_file(served / "engine.zip", bytes);
    Nginx nginx(served.path());
    ASSERT_TRUE(nginx.running());
    HttpClient http;
    WholePass pass(http, nginx.url() + "/engine.zip", bytes);
    StreamingUnpack& early = pass.early;
    const std::string& staging = pass.staging;
    EXPECT_EQ(early.figures().files_early, 3u);
    ErrorInfo error;
    ASSERT_TRUE(early.finish(served / "engine.zip", error)) << error.message;
    EXPECT_EQ(early.figures().files_early, 3u) << "kept: the verified archive lists them so";
    EXPECT_EQ(test::read_file(staging + "/data/zeros.bin"), entries[1].content);
    EXPECT_EQ(test::read_file(staging + "/data/noise.bin"), noise);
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
    EXPECT_EQ(early.figures().files_after, 42u);
    EXPECT_FALSE(std::filesystem::exists(staging + "/stray.txt"));
    EXPECT_EQ(test::read_file(staging + "/data/file0.bin"), std::string(20'000, 'b'));
}

TEST_F(StreamingUnpackTest, WaitsForBytesThatHaveNotArrived) {
    ChunkPlan partial = plan();
    // The middle chunk has only its first half.
    const ChunkRange middle = partial.range(1);
    std::string holes = bytes;
    std::fill(holes.begin() + middle.first + middle.length() / 2, holes.begin() + middle.last + 1, '\0');
    test::write_file(partial.files.part, holes);
    partial.record.chunks_done = {true, false, true};
    partial.record.bytes_in_part = std::vector<std::int64_t>{0, middle.length() / 2, 0};
    partial.map = chunk_map_from_record(partial);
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
    EXPECT_LT(before, 42u) << "entries whose bytes are missing wait";
    ErrorInfo error;
    ASSERT_TRUE(early.finish(served / "engine.zip", error)) << error.message;
    EXPECT_EQ(early.figures().files_early + early.figures().files_after, 42u);
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(std::filesystem::file_size(staging + "/data/file" + std::to_string(i) + ".bin"),
                  static_cast<std::uintmax_t>(20'000 + i * 100));
}

namespace {

// What a user finds in an engine folder: every path with its kind, mode and
// content (a link's target), the staging folder's lock left out.
std::map<std::string, std::string> tree_of(const std::string& folder) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string path = entry.path().lexically_relative(folder).generic_string();
        if (path == ".owner") continue;
        const auto status = entry.symlink_status();
        const auto mode = std::to_string(static_cast<unsigned>(status.permissions()) & 0777);
        if (fs::is_symlink(status)) tree[path] = "link -> " + fs::read_symlink(entry.path()).string();
        else if (fs::is_directory(status)) tree[path] = "folder";
        else tree[path] = "file " + mode + " " + test::read_file(entry.path().string());
    }
    return tree;
}

// A genuine engine archive, and the same archive as a forger's directory
// names it: equal name lengths and data, so each forged entry points at
// genuine bytes with the right CRC, and only the tail differs.
std::vector<ZipEntry> genuine_entries() {
    std::vector<ZipEntry> entries;
    auto add = [&](std::string name, std::string content, std::uint32_t mode = 0644, bool symlink = false) {
        ZipEntry e;
        e.name = std::move(name);
        e.content = std::move(content);
        e.mode = mode;
        e.symlink = symlink;
        e.deflate = false;  // links are stored: files are too, so either can stand for the other
        entries.push_back(std::move(e));
    };
    for (int i = 10; i < 30; ++i) add("data/file" + std::to_string(i) + ".bin", std::string(30'000, static_cast<char>('a' + i % 26)));
    add("bin/VantleEngine", "#!/bin/sh\necho engine\n", 0755);
    add("bin/latest", "VantleEngine", 0777, true);
    add("data/x1.json", "{\"not\": \"plugins\"}");
    add("README.txt", "Vantle Engine\n");
    return entries;
}

ZipEntry& named(std::vector<ZipEntry>& entries, const std::string& name) {
    return *std::find_if(entries.begin(), entries.end(), [&](const ZipEntry& e) { return e.name == name; });
}

}  // namespace

TEST(StreamingUnpack, AForgedDirectoryNeverShapesTheVerifiedTree) {
    const std::vector<ZipEntry> genuine = genuine_entries();
    const std::string genuine_bytes = devbackend::build_zip(genuine);
    const struct {
        const char* what;
        std::function<void(std::vector<ZipEntry>&)> forge;
        const char* planted;  // what the early pass wrote from the forged directory, if anything
    } cases[] = {
        {"an extra executable", [](auto& e) { named(e, "data/file10.bin").name = "VantleEngine.sh"; named(e, "VantleEngine.sh").mode = 0755; }, "VantleEngine.sh"},
        {"a plugin library", [](auto& e) { named(e, "data/file11.bin").name = "plugins/ev/e.so"; }, "plugins/ev/e.so"},
        {"the engine's plugin list", [](auto& e) { named(e, "data/x1.json").name = "plugins.json"; }, "plugins.json"},
        {"exec bits on every data file", [](auto& e) { for (auto& x : e) if (!x.symlink) x.mode = 0755; }, nullptr},
        {"a link turned into a file", [](auto& e) { named(e, "bin/latest").symlink = false; }, "bin/latest"},
        {"a file turned into a link", [](auto& e) { named(e, "bin/VantleEngine").symlink = true; }, nullptr},
    };
    TempDir served;
    test::write_file(served / "engine.zip", genuine_bytes);
    HttpClient http;

    TempDir clean;
    ErrorInfo error;
    ASSERT_TRUE(ZipExtractor::extract(served / "engine.zip", clean.path(), error)) << error.message;
    const auto verified_tree = tree_of(clean.path());

    for (std::size_t n = 0; n < std::size(cases); ++n) {
        const auto& c = cases[n];
        std::vector<ZipEntry> forged = genuine;
        c.forge(forged);
        const std::string forged_bytes = devbackend::build_zip(forged);
        ASSERT_EQ(forged_bytes.size(), genuine_bytes.size()) << c.what;
        const std::string name = "forged" + std::to_string(n) + ".zip";
        test::write_file(served / name, forged_bytes);
    }
    Nginx nginx(served.path());
    ASSERT_TRUE(nginx.running());

    for (std::size_t n = 0; n < std::size(cases); ++n) {
        const auto& c = cases[n];
        TempDir root;
        const std::string staging = root / "engines/.tmp-1.0-0000000000000000";
        std::filesystem::create_directories(staging);
        test::write_file(staging + "/.owner", "");
        StreamingUnpack early(http, nullptr, staging);
        // The chunks hold the genuine bytes; only the tail request meets the forger.
        early.pass_started(arrived(root, nginx.url() + "/forged" + std::to_string(n) + ".zip", genuine_bytes));
        early.pass_ended(true);
        early.release();
        if (c.planted) {
            EXPECT_TRUE(std::filesystem::exists(staging + "/" + c.planted)) << c.what << ": the early pass wrote it";
        }

        ErrorInfo finish_error;
        ASSERT_TRUE(early.finish(served / "engine.zip", finish_error)) << c.what << ": " << finish_error.message;
        EXPECT_EQ(tree_of(staging), verified_tree) << c.what;
        EXPECT_TRUE(std::filesystem::exists(staging + "/.owner")) << "the staging folder's lock stays";
    }
}

TEST(StreamingUnpack, WritesNothingBeforeTheDirectoryPassesItsChecks) {
    // Sixteen directory entries naming one local entry: a classic zip bomb.
    std::vector<ZipEntry> entries;
    for (int i = 0; i < 16; ++i) {
        ZipEntry e;
        e.name = "bomb" + std::to_string(10 + i) + ".bin";
        e.content = std::string(200'000, '\0');
        entries.push_back(e);
    }
    std::string bytes = devbackend::build_zip(entries);
    const std::string central = "PK\x01\x02";
    std::uint32_t first_offset = 0;
    bool first = true;
    for (std::size_t at = bytes.find(central); at != std::string::npos; at = bytes.find(central, at + 4)) {
        if (first) std::memcpy(&first_offset, bytes.data() + at + 42, 4);
        else std::memcpy(bytes.data() + at + 42, &first_offset, 4);
        first = false;
    }
    TempDir served, root;
    test::write_file(served / "bomb.zip", bytes);
    Nginx nginx(served.path());
    ASSERT_TRUE(nginx.running());
    HttpClient http;
    const std::string staging = root / "engines/.tmp-1.0-0000000000000000";
    std::filesystem::create_directories(staging);
    StreamingUnpack early(http, nullptr, staging);
    early.pass_started(arrived(root, nginx.url() + "/bomb.zip", bytes));
    early.pass_ended(true);
    early.release();
    EXPECT_TRUE(std::filesystem::is_empty(staging)) << "nothing is unpacked from entries that share their data";
    ErrorInfo error;
    EXPECT_FALSE(early.finish(served / "bomb.zip", error));
    EXPECT_NE(error.message.find("share their data"), std::string::npos) << error.message;
}
