#include "install/download_plan.h"

#include <algorithm>

#include "core/files.h"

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
    record.chunks_done[static_cast<std::size_t>(index)] = true;
    // A record that cannot be written only costs this chunk on a resume.
    (void)save_resume_record(files.resume, record);
}

ChunkPlan plan_chunks(const std::string& url, std::int64_t size, int requested_chunks,
                      const DataLayout::Partial& files, const std::string& validator) {
    ChunkPlan plan;
    plan.url = url;
    plan.size = size;
    plan.chunks = effective_chunk_count(size, requested_chunks);
    plan.files = files;
    const bool trusted = load_resume_record(files.resume, plan.record) && plan.record.url == url &&
                         plan.record.total_bytes == size &&
                         plan.record.validator == validator &&
                         plan.record.chunks_done.size() == static_cast<std::size_t>(plan.chunks);
    if (!trusted) {
        plan.record =
            ResumeRecord{url, size, validator, std::vector<bool>(static_cast<std::size_t>(plan.chunks), false)};
        for (int i = 0; i < kMaxChunkFiles; ++i) remove_file(files.chunk(i));
        (void)save_resume_record(files.resume, plan.record);  // without it the next run starts afresh
    }
    return plan;
}

}  // namespace vantle
