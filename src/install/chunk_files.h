#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/fd.h"
#include "core/mutex.h"
#include "install/archive_source.h"
#include "install/chunk_map.h"
#include "state/data_layout.h"

namespace vantle {

// The bytes of a download lying in its chunk files, read in place as one
// archive: chunk file i of `files` holds `ranges[i]` of the download. Reads
// and mappings that run across a chunk's end go on in the next file; a read
// past what a file holds fails. Safe from several threads.
class ChunkFiles final : public ArchiveSource {
public:
    ChunkFiles(const DataLayout::Partial& files, std::vector<ChunkRange> ranges);

    const std::vector<ChunkRange>& ranges() const { return ranges_; }
    // The download's size: where the last chunk ends.
    std::uint64_t size() const;

    [[nodiscard]] bool read(std::uint64_t offset, void* out, std::size_t size) const override;
    // Data that runs on from one chunk file into the next is joined into one
    // run (FileMapping::joined), so large entries inflate in one step
    // wherever they lie.
    FileMapping map(std::uint64_t offset, std::size_t size) const override;

private:
    int open_chunk(int index) const;

    const std::vector<ChunkRange> ranges_;
    std::vector<std::string> paths_;
    mutable Mutex mutex_;
    mutable std::vector<UniqueFd> fds_ GUARDED_BY(mutex_);  // opened when first read
};

}  // namespace vantle
