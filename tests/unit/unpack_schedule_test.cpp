#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "install/chunk_map.h"
#include "install/unpack_schedule.h"

using namespace vantle;

namespace {

ZipItem entry(ZipItemKind kind, std::uint64_t at) {
    ZipItem item;
    item.kind = kind;
    item.local_offset = at;
    return item;
}

// Files at 0, 100 and 250, a link at 400, a folder; the directory at 500.
// Two chunks: bytes 0-199 and 200-499.
ZipDirectory archive() {
    ZipDirectory d;
    d.items = {entry(ZipItemKind::File, 250), entry(ZipItemKind::Folder, 0), entry(ZipItemKind::File, 0),
               entry(ZipItemKind::Symlink, 400), entry(ZipItemKind::File, 100)};
    d.directory_offset = 500;
    return d;
}
const std::vector<ChunkRange> kChunks = {{0, 199}, {200, 499}};

}  // namespace

// Each chunk's files are taken front to back, each once all its bytes up to
// the next entry (a link counts) or the directory are there.
TEST(UnpackSchedule, ClaimsEachChunksFilesInOrderOnceTheirBytesAreThere) {
    ChunkMap map(kChunks);
    UnpackSchedule schedule(archive(), kChunks);
    const auto on_disk = [&map](std::uint64_t first, std::uint64_t end) { return map.holds(first, end); };

    EXPECT_FALSE(schedule.claim_ready(on_disk)) << "nothing is on disk";
    map.set_on_disk(0, 99);
    EXPECT_FALSE(schedule.claim_ready(on_disk)) << "the first file's bytes reach to 100";
    map.set_on_disk(0, 100);
    auto claim = schedule.claim_ready(on_disk);
    ASSERT_TRUE(claim);
    EXPECT_EQ(claim->index, 2u);
    EXPECT_EQ(claim->limit, 100u);
    EXPECT_FALSE(schedule.claim_ready(on_disk)) << "claimed once only";

    // The second chunk's file waits for the link's start, not the chunk's end.
    map.set_on_disk(1, 200);
    claim = schedule.claim_ready(on_disk);
    ASSERT_TRUE(claim);
    EXPECT_EQ(claim->index, 0u);
    EXPECT_EQ(claim->limit, 400u);

    // A file across the chunk boundary needs both chunks' bytes.
    map.set_on_disk(0, 150);
    EXPECT_FALSE(schedule.claim_ready(on_disk));
    map.mark_done(0);
    claim = schedule.claim_ready(on_disk);
    ASSERT_TRUE(claim);
    EXPECT_EQ(claim->index, 4u);
    EXPECT_EQ(claim->limit, 250u);
    EXPECT_FALSE(schedule.claim_ready(on_disk)) << "links and folders are never claimed";
}

// A pass that ends frees what was claimed and not unpacked; what was unpacked stays so.
TEST(UnpackSchedule, ARestartFreesClaimsButKeepsWhatWasUnpacked) {
    ChunkMap map(kChunks);
    map.mark_done(0);
    map.mark_done(1);
    UnpackSchedule schedule(archive(), kChunks);
    const auto on_disk = [&map](std::uint64_t first, std::uint64_t end) { return map.holds(first, end); };
    std::set<std::size_t> claimed;
    while (auto claim = schedule.claim_ready(on_disk)) claimed.insert(claim->index);
    EXPECT_EQ(claimed, (std::set<std::size_t>{0, 2, 4}));

    schedule.unpacked(2);
    schedule.restart();
    claimed.clear();
    while (auto claim = schedule.claim_ready(on_disk)) claimed.insert(claim->index);
    EXPECT_EQ(claimed, (std::set<std::size_t>{0, 4}));
    const std::vector<char> unpacked = schedule.unpacked_flags();
    EXPECT_TRUE(unpacked.at(2));
    EXPECT_FALSE(unpacked.at(4));
}
