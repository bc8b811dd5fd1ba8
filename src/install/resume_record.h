#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace vantle {

// Which chunks of a chunked download are complete, kept beside the chunk files.
struct ResumeRecord {
    std::string url;
    std::int64_t total_bytes = -1;
    std::vector<bool> chunks_done;
};

bool load_resume_record(const std::string& path, ResumeRecord& record);
bool save_resume_record(const std::string& path, const ResumeRecord& record);

// Byte range of chunk `index` when `total` bytes are split into `count` chunks.
struct ChunkRange {
    std::int64_t first = 0;
    std::int64_t last = -1;
    std::int64_t length() const { return last - first + 1; }
};
ChunkRange chunk_range(std::int64_t total, int count, int index);

// The requested count (1 to 16) reduced so that no chunk is empty.
int effective_chunk_count(std::int64_t total, int requested);

// Each transfer's share of the user's total limit in KB/s (0: no limit).
std::int64_t bandwidth_share(std::int64_t limit_kbps, int transfers);

}  // namespace vantle
