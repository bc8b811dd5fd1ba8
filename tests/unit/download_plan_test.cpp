/*
 * Checks how a download is cut into chunks, continued after a stop, verified, and sized against
 * the free disk space. The resume tests call plan_chunks again on the same paths, as a restarted
 * program would, so what carries over comes from the part file and the resume record on disk.
 * Where the two disagree, the bytes really in the file decide. The other tests cover the record's
 * text, the allowed state changes and the messages for a failed verification.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "install/assembly.h"
#include "install/download_plan.h"
#include "install/download_state.h"
#include "install/downloader.h"
#include "install/resume_record.h"
#include "support/temp_dir.h"

using namespace vantle;
using S = DownloadState;
using vantle::test::TempDir;

TEST(ChunkPlan, RangesAndCounts) {
    // Both ends are inclusive. 1000 bytes over 6 chunks round up to 167 each, which leaves 165 for
    // the last one.
    const std::int64_t expected[][2] = {{0, 166}, {167, 333}, {334, 500}, {501, 667}, {668, 834}, {835, 999}};
    for (int i = 0; i < 6; ++i) {
        const ChunkRange r = chunk_range(1000, 6, i);
        EXPECT_EQ(r.first, expected[i][0]);
        EXPECT_EQ(r.last, expected[i][1]);
    }
    // The count drops when rounding up would leave chunks without bytes: 10 bytes over 6 give
    // chunks of 2, so 5 are enough, and 7 over 6 give 2, 2, 2 and 1. 200 requested end at 125,
    // which fits a limit of 128: 1000 over 128 rounds up to 8 bytes, and 125 of those make 1000.
    // Zero requested becomes one, and an unknown size (-1) keeps the request.
    const struct {
        std::int64_t total;
        int requested, effective;
    } counts[] = {{1000, 6, 6}, {3, 6, 3}, {1, 16, 1}, {10, 6, 5}, {7, 6, 4}, {100, 40, 34}, {1000, 200, 125}, {100, 0, 1}, {-1, 6, 6}};
    for (const auto& c : counts) {
        const int n = effective_chunk_count(c.total, c.requested);
        EXPECT_EQ(n, c.effective) << c.total << "/" << c.requested;
        // Without a known size there are no ranges to add up.
        if (c.total <= 0) continue;
        std::int64_t sum = 0;
        for (int i = 0; i < n; ++i) {
            // No chunk may be empty, and together they have to cover the total exactly.
            EXPECT_GT(chunk_range(c.total, n, i).length(), 0) << c.total << "/" << c.requested << " chunk " << i;
            sum += chunk_range(c.total, n, i).length();
        }
        EXPECT_EQ(sum, c.total);
    }
}

// Small downloads take one chunk per connection; large ones more, in rounds
// of the connection count, so the archive arrives front to back.
TEST(ChunkPlan, ChunksPerConnection) {
    constexpr std::int64_t MiB = 1 << 20;
    // The figures fit one chunk per 8 MiB, rounded down to whole rounds of the connections: 95 MiB
    // give 11 and so 6, 96 MiB give 12, and 393 MiB give 49 and so 48. At the limit of 128, six
    // connections get 126, the largest multiple of 6 below it. 99 connections count as 16, and 3
    // bytes cannot fill more than 3 chunks.
    const struct {
        std::int64_t total;
        int connections, chunks;
    } cases[] = {{1000, 6, 6},       {95 * MiB, 6, 6},         {96 * MiB, 6, 12},  {393 * MiB, 6, 48},
                 {100 * MiB, 1, 12}, {40'000 * MiB, 6, 126},   {40'000 * MiB, 16, 128}, {3, 6, 3},
                 {-1, 6, 6},         {1000, 99, 16}};
    for (const auto& c : cases) EXPECT_EQ(chunk_count_for(c.total, c.connections), c.chunks) << c.total << "/" << c.connections;
}

namespace {

// Writes `bytes` at `offset` of `path` (made when missing), as a transfer does.
void write_at_offset(const std::string& path, std::int64_t offset, const std::string& bytes) {
    if (!std::filesystem::exists(path)) test::write_file(path, "");
    // Opening for reading and writing keeps the bytes already there, where writing alone would
    // empty the file. This mode does not create a file, hence the step before.
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(offset);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

TEST(ChunkPlan, ResumesOnlyItsOwnDownload) {
    TempDir dir;
    const DataLayout layout(dir.path());
    std::filesystem::create_directories(layout.downloads());
    const DataLayout::Partial files = layout.partial(layout.engine_archive("1.0.0"));
    // 6000 bytes in 6 chunks make 1000 each, so chunk i starts at offset i * 1000 in the part
    // file.
    ChunkPlan plan = plan_chunks("http://h/a.zip", 6000, 6, files).value();
    EXPECT_EQ(plan.pending().size(), 6u);
    EXPECT_EQ(test::read_file(files.part), "") << "the download's one file is made empty";
    write_at_offset(files.part, 0, std::string(1000, 'a'));
    plan.mark_done(0);
    write_at_offset(files.part, 1000, "half");
    // The count is relative to the chunk: 4 bytes of chunk 1, which lie at offsets 1000 to 1003.
    plan.map->set_on_disk(1, 4);
    plan.save();

    // Planned anew from what is on disk. Chunk 1 stays pending with its 4 bytes remembered, and
    // done_bytes counts whole chunks only, so it says 1000 and not 1004.
    const ChunkPlan again = plan_chunks("http://h/a.zip", 6000, 6, files).value();
    EXPECT_EQ(again.pending(), (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(again.done_bytes(), 1000);
    EXPECT_EQ(again.map->on_disk(1), 4) << "a partial chunk is continued, not thrown away";
    EXPECT_EQ(test::read_file(files.part), std::string(1000, 'a') + "half");

    // Another connection count resumes with the chunks the download began with.
    const ChunkPlan fewer = plan_chunks("http://h/a.zip", 6000, 4, files).value();
    // The finished chunks are known by their index, which means something only with the ranges
    // they were made with. Four chunks would be 1500 bytes each, and index 0 would then claim 500
    // bytes that are not its own.
    EXPECT_EQ(fewer.chunks, 6);
    EXPECT_EQ(fewer.connections, 4);
    EXPECT_EQ(fewer.done_bytes(), 1000);

    // Another URL or size is another download: start afresh.
    const struct {
        const char* url;
        std::int64_t size;
        int chunks;
    } others[] = {{"http://elsewhere/a.zip", 6000, 6}, {"http://h/a.zip", 6001, 6}};
    // Each round first sets up the original download again with one finished chunk, so there is
    // something to throw away when the other URL or size comes.
    for (const auto& o : others) {
        plan = plan_chunks("http://h/a.zip", 6000, 6, files).value();
        write_at_offset(files.part, 0, std::string(1000, 's'));
        plan.mark_done(0);
        const ChunkPlan fresh = plan_chunks(o.url, o.size, o.chunks, files).value();
        EXPECT_EQ(fresh.done_bytes(), 0) << o.url << " " << o.size << " " << o.chunks;
        EXPECT_EQ(test::read_file(files.part), "") << "another download's bytes go";
    }
}

TEST(ChunkPlan, RecordAheadOfItsDataAndStaleChunksThatStay) {
    TempDir dir;
    const DataLayout layout(dir.path());
    std::filesystem::create_directories(layout.downloads());
    const DataLayout::Partial files = layout.partial(layout.engine_archive("1.0.0"));
    // A power cut after the record was saved, before the bytes reached the disk.
    ChunkPlan plan = plan_chunks("http://h/a.zip", 6000, 6, files).value();
    // 1400 bytes fill chunk 0 and 400 bytes of chunk 1. The record below claims chunks 0 to 2 and
    // 300 bytes of chunk 3, but those last two would start at 2000 and 3000, past the end of the
    // file.
    write_at_offset(files.part, 0, std::string(1400, 'a'));
    plan.mark_done(0);
    plan.mark_done(1);
    plan.mark_done(2);
    plan.map->set_on_disk(3, 300);
    plan.save();
    const ChunkPlan again = plan_chunks("http://h/a.zip", 6000, 6, files).value();
    EXPECT_EQ(again.pending(), (std::vector<int>{1, 2, 3, 4, 5})) << "chunks the file does not reach are fetched again";
    EXPECT_EQ(again.map->on_disk(1), 400) << "and continued where the file ends";
    EXPECT_EQ(again.map->on_disk(3), 0);
    // Read straight from disk, to show that plan_chunks saved the corrected state and did not only
    // hold it in memory.
    ResumeRecord saved;
    ASSERT_TRUE(load_resume_record(files.resume, saved));
    EXPECT_EQ(saved.chunks_done, again.record.chunks_done) << "the record is put right";

    // A stale chunk file of an earlier layout that cannot be removed is never
    // continued into another download.
    std::filesystem::create_directories(files.chunk(3) + "/in-the-way");
    // A folder with something in it lies where the chunk file would be, so it cannot be removed
    // like a file. The other URL asks for a fresh start, which needs the old chunks gone, so the
    // plan is refused and the message names the path in the way.
    const ErrorOr<ChunkPlan> refused = plan_chunks("http://elsewhere/a.zip", 6000, 6, files);
    ASSERT_TRUE(refused.is_error());
    EXPECT_EQ(refused.error().code, ErrorCode::DOWNLOAD_FAILED);
    EXPECT_NE(refused.error().message.find(files.chunk(3)), std::string::npos) << refused.error().message;
}

// A download an earlier version left with a file per chunk goes on from what
// those files hold, moved to their places in the one file.
TEST(ChunkPlan, TakesOverChunkFilesOfAnEarlierLayout) {
    TempDir dir;
    const DataLayout layout(dir.path());
    std::filesystem::create_directories(layout.downloads());
    const DataLayout::Partial files = layout.partial(layout.engine_archive("1.0.0"));
    // Without byte counts (nullopt) the record belongs to the layout with a file per chunk. It
    // calls chunks 0 and 2 done and knows nothing of the 400 bytes of chunk 1.
    ASSERT_TRUE(save_resume_record(files.resume, {"http://h/a.zip", 6000, "", {true, false, true, false, false, false}, std::nullopt}));
    test::write_file(files.chunk(0), std::string(1000, 'a'));
    test::write_file(files.chunk(1), std::string(400, 'b'));  // chunk 2 said whole, but its file is gone

    const ChunkPlan plan = plan_chunks("http://h/a.zip", 6000, 6, files).value();
    // The files count for more than the flags: chunk 2 has no file and is pending again, while
    // chunk 1 keeps its 400 bytes, now at offset 1000 of the part file.
    EXPECT_EQ(plan.pending(), (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(plan.map->on_disk(1), 400);
    EXPECT_EQ(test::read_file(files.part), std::string(1000, 'a') + std::string(400, 'b'));
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(std::filesystem::exists(files.chunk(i))) << i;
    ResumeRecord saved;
    ASSERT_TRUE(load_resume_record(files.resume, saved));
    // Byte counts are present now, so the record has changed over to the layout with one file.
    ASSERT_TRUE(saved.bytes_in_part);
    EXPECT_EQ(saved.chunks_done, (std::vector<bool>{true, false, false, false, false, false}));
}

TEST(ResumeRecordFile, RoundTripAndTolerance) {
    TempDir dir;
    const std::string path = dir / "a.zip.resume.json";
    ASSERT_TRUE(save_resume_record(path, {"http://h/a.zip", 1000, "", {true, false, true}, std::nullopt}));
    // The text is compared exactly. A record without byte counts writes no key for them, which is
    // how the load below can tell the two layouts apart.
    EXPECT_EQ(test::read_file(path),
              "{\n  \"chunks_done\": [\n    true,\n    false,\n    true\n  ],\n  \"total_bytes\": 1000,\n"
              "  \"url\": \"http://h/a.zip\"\n}");
    ResumeRecord r;
    ASSERT_TRUE(load_resume_record(path, r));
    EXPECT_EQ(r.chunks_done, (std::vector<bool>{true, false, true}));
    EXPECT_FALSE(r.bytes_in_part) << "a record of the earlier layout says so";
    ASSERT_TRUE(save_resume_record(path, {"http://h/a.zip", 1000, "", {true, false}, std::vector<std::int64_t>{500, 17}}));
    ASSERT_TRUE(load_resume_record(path, r));
    EXPECT_EQ(r.bytes_in_part, (std::vector<std::int64_t>{500, 17}));
    // Values of the wrong type do not fail the load. `r` still holds the record loaded before, so
    // the empty URL and the size of -1 also show that old values are cleared. Chunk flags that are
    // not a real true become false but keep their place, since the position is the chunk's number.
    test::write_file(path, R"({"chunks_done":[true,1,"true",false],"total_bytes":"x"})");
    ASSERT_TRUE(load_resume_record(path, r));
    EXPECT_EQ(r.url, "");
    EXPECT_EQ(r.total_bytes, -1);
    EXPECT_EQ(r.chunks_done, (std::vector<bool>{true, false, false, false}));
    test::write_file(path, "garbage");
    EXPECT_FALSE(load_resume_record(path, r));
}

TEST(DownloadStates, NamesAndTransitions) {
    EXPECT_STREQ(state_name(S::Retrying), "retrying");
    EXPECT_STREQ(state_name(static_cast<S>(9)), "unknown");
    const std::pair<S, S> allowed[] = {{S::Queued, S::Downloading}, {S::Downloading, S::Retrying},
                                       {S::Verifying, S::Installing}, {S::Installing, S::Complete},
                                       {S::Paused, S::Downloading},  {S::Failed, S::Queued},
                                       {S::Cancelled, S::Queued},    {S::Retrying, S::Cancelled}};
    for (const auto& [from, to] : allowed) EXPECT_TRUE(transition_allowed(from, to));
    // Verifying cannot be skipped on the way to Installing, and a failed download has to go
    // through Queued again before it may run.
    const std::pair<S, S> refused[] = {{S::Complete, S::Queued}, {S::Downloading, S::Installing},
                                       {S::Queued, S::Verifying}, {S::Failed, S::Downloading},
                                       {S::Paused, S::Verifying}};
    for (const auto& [from, to] : refused) EXPECT_FALSE(transition_allowed(from, to));

    HttpClient http;
    Downloader d(DataLayout("unused"), http);
    // A new downloader is Queued, from where Installing is not allowed. The refused call has to
    // leave the state as it was.
    EXPECT_FALSE(d.transition(S::Installing));
    EXPECT_EQ(d.state(), S::Queued);
}

TEST(Verification, HashRules) {
    TempDir dir;
    const std::string path = dir / "f";
    test::write_file(path, "abc");
    // This is the SHA-256 of "abc" in capitals: the case of the letters does not matter.
    EXPECT_FALSE(verify_download(path, "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD").is_error());
    EXPECT_FALSE(verify_download(dir / "missing", "").is_error()) << "no expected hash: nothing is read";
    // The expected hash appears in small letters in the message, though it was given in capitals.
    ErrorInfo e = verify_download(path, "ABCD").error();
    EXPECT_EQ(e.code, ErrorCode::HASH_MISMATCH);
    EXPECT_EQ(e.message, "Downloaded file failed SHA-256 verification (expected abcd, got "
                         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad). Its bytes were thrown "
                         "away; the next try downloads it afresh.");
    // The same missing file passed above without a hash. Once there is a hash to check, its
    // absence is an error of its own, apart from a mismatch.
    e = verify_download(dir / "missing", "abcd").error();
    EXPECT_EQ(e.code, ErrorCode::AV_QUARANTINED);
    EXPECT_EQ(e.message, "The downloaded file disappeared \xE2\x80\x94 it may have been quarantined by antivirus. Try "
                         "downloading again; do not disable your antivirus.");
}

// A download asks for its size once (every chunk is written at its place in
// one file), with a small margin: a tiny engine fits in a nearly full disk.
TEST(DiskRoom, WhatADownloadAsksFor) {
    constexpr std::int64_t MiB = 1'048'576;
    // The bounds pin the margin from both sides: it is above zero but under 2 MiB for a 30 MiB
    // download, and under 200 MiB, or 2 percent, for one of 10,000 MiB.
    EXPECT_LT(download_space_needed(616), 2 * MiB);
    EXPECT_GT(download_space_needed(30 * MiB), 30 * MiB);
    EXPECT_LT(download_space_needed(30 * MiB), 32 * MiB);
    EXPECT_GT(download_space_needed(10'000 * MiB), 10'000 * MiB);
    EXPECT_LT(download_space_needed(10'000 * MiB), 10'200 * MiB);
}
