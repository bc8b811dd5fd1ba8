#include "install/download_plan.h"

#include <algorithm>
#include <memory>
#include <filesystem>
#include <system_error>

#include "core/fd.h"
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
    save();
}

void ChunkPlan::save() {
    std::vector<std::int64_t> bytes(static_cast<std::size_t>(chunks));
    for (int i = 0; i < chunks; ++i) bytes[static_cast<std::size_t>(i)] = done(i) ? range(i).length() : map->on_disk(i);
    record.bytes_in_part = std::move(bytes);
    // A record that cannot be written only costs what it would have kept on a resume.
    (void)save_resume_record(files.resume, record);
}

std::shared_ptr<ChunkMap> chunk_map_from_record(const ChunkPlan& plan) {
    std::vector<ChunkRange> ranges;
    for (int i = 0; i < plan.chunks; ++i) ranges.push_back(plan.range(i));
    auto map = std::make_shared<ChunkMap>(std::move(ranges));
    for (int i = 0; i < plan.chunks; ++i) {
        const auto at = static_cast<std::size_t>(i);
        if (at < plan.record.chunks_done.size() && plan.record.chunks_done[at]) {
            map->mark_done(i);
        } else if (plan.record.bytes_in_part && at < plan.record.bytes_in_part->size()) {
            // What an earlier pass left of it to continue from.
            map->set_on_disk(i, std::clamp<std::int64_t>((*plan.record.bytes_in_part)[at], 0, plan.range(i).length()));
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

// A download begun by an earlier version of the launcher kept each chunk in a
// file of its own (`.part.<i>`): what they hold moves into the one file, each
// chunk at its place, and they go. False when the one file cannot be made.
bool adopt_chunk_files(ChunkPlan& plan) {
    const UniqueFd out = open_file(plan.files.part, OpenMode::Write);
    if (!out) return false;
    std::vector<std::int64_t> bytes(static_cast<std::size_t>(plan.chunks), 0);
    std::vector<unsigned char> buffer(std::size_t{1} << 20);
    for (int i = 0; i < plan.chunks; ++i) {
        const ChunkRange range = plan.range(i);
        std::int64_t have = file_size(plan.files.chunk(i));
        if (have > range.length()) have = 0;  // not this chunk's bytes
        const UniqueFd in = have > 0 ? open_file(plan.files.chunk(i), OpenMode::Read) : UniqueFd{};
        std::int64_t moved = 0;
        while (in && moved < have) {
            const auto take = static_cast<std::size_t>(std::min<std::int64_t>(have - moved, static_cast<std::int64_t>(buffer.size())));
            if (!read_at(in.get(), static_cast<std::uint64_t>(moved), buffer.data(), take) ||
                !write_at(out.get(), static_cast<std::uint64_t>(range.first + moved), buffer.data(), take))
                break;
            moved += static_cast<std::int64_t>(take);
        }
        bytes[static_cast<std::size_t>(i)] = moved;
        // The record may be ahead of the data (a power cut after it was
        // saved, before the chunk reached the disk).
        if (moved != range.length()) plan.record.chunks_done[static_cast<std::size_t>(i)] = false;
    }
    for (int i = 0; i < kMaxChunkFiles; ++i) remove_file(plan.files.chunk(i));
    plan.record.bytes_in_part = std::move(bytes);
    (void)save_resume_record(plan.files.resume, plan.record);
    return true;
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
    bool trusted = load_resume_record(files.resume, plan.record) && plan.record.url == url &&
                   plan.record.total_bytes == size && plan.record.validator == validator &&
                   !plan.record.chunks_done.empty() &&
                   plan.record.chunks_done.size() <= static_cast<std::size_t>(kMaxChunkFiles) &&
                   effective_chunk_count(size, static_cast<int>(plan.record.chunks_done.size())) ==
                       static_cast<int>(plan.record.chunks_done.size());
    if (trusted) {
        plan.chunks = static_cast<int>(plan.record.chunks_done.size());
        if (!plan.record.bytes_in_part) {
            trusted = adopt_chunk_files(plan);
        } else {
            plan.record.bytes_in_part->resize(plan.record.chunks_done.size(), 0);
            trusted = is_regular_file(files.part);
        }
    }
    if (trusted) {
        // The record may be ahead of the data: a chunk said to be whole that
        // the file does not reach is fetched again.
        const std::int64_t in_part = file_size(files.part);
        bool behind = false;
        for (int i = 0; i < plan.chunks; ++i) {
            const auto at = static_cast<std::size_t>(i);
            std::int64_t& bytes = (*plan.record.bytes_in_part)[at];
            const std::int64_t reach = std::clamp<std::int64_t>(in_part - plan.range(i).first, 0, plan.range(i).length());
            if (plan.record.chunks_done[at] && reach < plan.range(i).length()) {
                plan.record.chunks_done[at] = false;
                behind = true;
            }
            if (bytes > reach) {
                bytes = reach;
                behind = true;
            }
        }
        if (behind) (void)save_resume_record(files.resume, plan.record);
        plan.map = chunk_map_from_record(plan);
        return plan;
    }
    plan.chunks = chunk_count_for(size, connections);
    plan.record = ResumeRecord{url, size, validator, std::vector<bool>(static_cast<std::size_t>(plan.chunks), false),
                               std::vector<std::int64_t>(static_cast<std::size_t>(plan.chunks), 0)};
    // Another download's bytes are never continued into this one.
    for (int i = 0; i < kMaxChunkFiles; ++i) {
        if (!remove_stale(files.chunk(i)))
            return failure(ErrorCode::DOWNLOAD_FAILED, "A piece of an earlier download, " + files.chunk(i) +
                                                           ", cannot be removed; remove it by hand to download again.");
    }
    if (UniqueFd part = open_file(files.part, OpenMode::Write); !part || !part.close())
        return failure(ErrorCode::DOWNLOAD_FAILED, "cannot create " + files.part);
    (void)save_resume_record(files.resume, plan.record);  // without it the next run starts afresh
    plan.map = chunk_map_from_record(plan);
    return plan;
}

}  // namespace vantle
