#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error_or.h"
#include "install/chunk_map.h"
#include "install/resume_record.h"
#include "state/data_layout.h"

namespace vantle {

ChunkRange chunk_range(std::int64_t total, int count, int index);

// The most chunks a download is split into.
inline constexpr int kMaxChunkFiles = 128;

// The requested count (1 to kMaxChunkFiles) reduced so that no chunk is empty.
int effective_chunk_count(std::int64_t total, int requested);

// How many chunks `connections` parallel requests (1 to 16) fetch a download
// of `total` bytes in. Each connection takes the next chunk when it has
// finished one, so a large archive arrives front to back and is joined and
// hashed while it arrives: a multiple of the connection count (no connection
// idles at the end when they run at one speed), chunks of at least 8 MiB, at
// most kMaxChunkFiles.
int chunk_count_for(std::int64_t total, int connections);

// How one chunked download is laid out on disk, and what of it is there:
// every chunk is written at its place in one file (`files.part`); `map` is
// where chunk progress lives while a pass runs (the transfers fill it in, the
// hasher and the unpacker watch it); `record` is what of it is written
// down for a resume.
struct ChunkPlan {
    std::string url;
    std::int64_t size = 0;
    int chunks = 1;
    int connections = 1;  // chunks fetched at once
    DataLayout::Partial files;
    ResumeRecord record;
    std::shared_ptr<ChunkMap> map;

    ChunkRange range(int index) const { return chunk_range(size, chunks, index); }
    bool done(int index) const { return map->done(index); }
    std::vector<int> pending() const;
    std::int64_t done_bytes() const;
    // Marks a chunk complete, in the map and in the record written down.
    void mark_done(int index);
    // Writes down what the map says is in the file.
    void save();
};

// The chunk map of `plan` as its record says.
std::shared_ptr<ChunkMap> chunk_map_from_record(const ChunkPlan& plan);

// The plan for a download of `size` bytes from `url` over `connections`
// parallel requests: the saved resume record when it belongs to this very
// download (same URL, size and validator, so a file changed on the server is
// not mixed with the old one), with the chunks it was started with; otherwise
// a fresh one, its file made empty. A download an earlier version left in
// chunk files of their own is moved into the one file. None when a stale
// chunk file cannot be removed or the file cannot be made.
ErrorOr<ChunkPlan> plan_chunks(const std::string& url, std::int64_t size, int connections,
                               const DataLayout::Partial& files, const std::string& validator = {});

}  // namespace vantle
