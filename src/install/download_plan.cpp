#include "install/download_plan.h"

#include <algorithm>
#include <memory>
#include <filesystem>
#include <system_error>

#include "core/files.h"
#include "core/paths.h"
#include "core/system.h"

namespace vantle {

ChunkRange chunk_range(std::int64_t total, int count, int index) {
    const std::int64_t size = (total + count - 1) / count;
    const std::int64_t first = index * size;
    const std::int64_t end = std::min<std::int64_t>((index + 1) * size, total);
    return {first, end - 1};
}

int effective_chunk_count(std::int64_t total, int requested) {
    const int n = std::clamp(requested, 1, kMaxChunkFiles);
    if (total <= 0) return n;
    // With chunks of ceil(total / n) bytes, only ceil(total / size) of them hold any byte.
    const std::int64_t size = (total + n - 1) / n;
    return static_cast<int>((total + size - 1) / size);
}

int chunk_count_for(std::int64_t total, int connections) {
    const int n = std::clamp(connections, 1, 16);
    constexpr std::int64_t kLeastChunk = std::int64_t{8} << 20;
    const std::int64_t rounds = std::clamp<std::int64_t>(total / (n * kLeastChunk), 1, kMaxChunkFiles / n);
    return effective_chunk_count(total, n * static_cast<int>(rounds));
}

std::vector<int> ChunkPlan::pending() const {
    std::vector<int> out;
    for (int i = 0; i < chunks; ++i)
        if (!done(i)) out.push_back(i);
    return out;
}

std::int64_t ChunkPlan::done_bytes() const {
    std::int64_t sum = 0;
    for (int i = 0; i < chunks; ++i)
        if (done(i)) sum += range(i).length();
    return sum;
}

void ChunkPlan::mark_done(int index) {
    map->mark_done(index);
    record.chunks_done[static_cast<std::size_t>(index)] = true;
    // A record that cannot be written only costs this chunk on a resume.
    (void)save_resume_record(files.resume, record);
}

std::shared_ptr<ChunkMap> chunk_map_from_disk(const ChunkPlan& plan) {
    std::vector<ChunkRange> ranges;
    for (int i = 0; i < plan.chunks; ++i) ranges.push_back(plan.range(i));
    auto map = std::make_shared<ChunkMap>(std::move(ranges));
    for (int i = 0; i < plan.chunks; ++i) {
        if (static_cast<std::size_t>(i) < plan.record.chunks_done.size() && plan.record.chunks_done[static_cast<std::size_t>(i)]) {
            map->mark_done(i);
        } else {
            // What an earlier pass left of it to continue from.
            const std::int64_t have = file_size(plan.files.chunk(i));
            map->set_on_disk(i, have < 0 || have > plan.range(i).length() ? 0 : have);
        }
    }
    return map;
}

namespace {

// Removes a chunk file of an earlier download; false when something is still there.
bool remove_stale(const std::string& path) {
    remove_file(path);
    std::error_code ec;
    return !std::filesystem::exists(std::filesystem::symlink_status(fs_path(path), ec));
}

}  // namespace

ErrorOr<ChunkPlan> plan_chunks(const std::string& url, std::int64_t size, int connections,
                               const DataLayout::Partial& files, const std::string& validator) {
    ChunkPlan plan;
    plan.url = url;
    plan.size = size;
    plan.chunks = chunk_count_for(size, connections);
    plan.connections = std::clamp(connections, 1, 16);
    plan.files = files;
    // A download resumes with the chunks it began with (another version, or
    // another connection count, may split it otherwise): any count whose
    // chunks all hold bytes names the same ranges as when they were written.
    const bool trusted = load_resume_record(files.resume, plan.record) && plan.record.url == url &&
                         plan.record.total_bytes == size && plan.record.validator == validator &&
                         !plan.record.chunks_done.empty() &&
                         plan.record.chunks_done.size() <= static_cast<std::size_t>(kMaxChunkFiles) &&
                         effective_chunk_count(size, static_cast<int>(plan.record.chunks_done.size())) ==
                             static_cast<int>(plan.record.chunks_done.size());
    if (trusted) {
        plan.chunks = static_cast<int>(plan.record.chunks_done.size());
        // The record may be ahead of the data (a power cut after it was saved,
        // before the chunk reached the disk): a chunk whose file is not whole
        // is continued from where the file ends.
        bool behind = false;
        for (int i = 0; i < plan.chunks; ++i) {
            if (plan.record.chunks_done[static_cast<std::size_t>(i)] && file_size(files.chunk(i)) != plan.range(i).length()) {
                plan.record.chunks_done[static_cast<std::size_t>(i)] = false;
                behind = true;
            }
        }
        if (behind) (void)save_resume_record(files.resume, plan.record);
        plan.map = chunk_map_from_disk(plan);
        return plan;
    }
    plan.record = ResumeRecord{url, size, validator, std::vector<bool>(static_cast<std::size_t>(plan.chunks), false)};
    // Another download's chunks are never continued into this one.
    for (int i = 0; i < kMaxChunkFiles; ++i) {
        if (!remove_stale(files.chunk(i)))
            return failure(ErrorCode::DOWNLOAD_FAILED, "A piece of an earlier download, " + files.chunk(i) +
                                                           ", cannot be removed; remove it by hand to download again.");
    }
    (void)save_resume_record(files.resume, plan.record);  // without it the next run starts afresh
    plan.map = chunk_map_from_disk(plan);
    return plan;
}

}  // namespace vantle
