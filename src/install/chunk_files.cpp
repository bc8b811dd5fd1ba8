/*
 * Serves a download's bytes from its separate chunk files as if they were one. read() and map()
 * both walk the range piece by piece: chunk_holding() names the chunk, open_chunk() gives its
 * handle, and the offset is made relative to the chunk's start. Handles are opened on first use
 * and kept in fds_ until the object goes.
 */
#include "install/chunk_files.h"

#include <algorithm>

#include "core/files.h"

namespace vantle {

ChunkFiles::ChunkFiles(const DataLayout::Partial& files, std::vector<ChunkRange> ranges)
    : ranges_(std::move(ranges)), fds_(ranges_.size()) {
    for (std::size_t i = 0; i < ranges_.size(); ++i) paths_.push_back(files.chunk(static_cast<int>(i)));
}

std::uint64_t ChunkFiles::size() const {
    // `last` is inclusive, so a final chunk ending at 149 gives 150. The max() keeps an end below
    // zero from becoming a huge unsigned size.
    return ranges_.empty() ? 0 : static_cast<std::uint64_t>(std::max<std::int64_t>(0, ranges_.back().last + 1));
}

bool ChunkFiles::read(std::uint64_t offset, void* out, std::size_t size) const {
    auto* p = static_cast<unsigned char*>(out);
    while (size > 0) {
        // With chunks 0 to 99 and 100 to 199, reading 20 bytes from 90 takes 10 at offset 90 of
        // the first file, then 10 at offset 0 of the second. On failure `out` may be partly
        // filled.
        const int i = chunk_holding(ranges_, offset);
        if (i < 0) return false;
        const ChunkRange& r = ranges_[static_cast<std::size_t>(i)];
        const auto in_chunk =
            static_cast<std::size_t>(std::min<std::uint64_t>(size, static_cast<std::uint64_t>(r.last) + 1 - offset));
        const int fd = open_chunk(i);
        if (fd < 0 || !read_at(fd, offset - static_cast<std::uint64_t>(r.first), p, in_chunk)) return false;
        p += in_chunk;
        offset += in_chunk;
        size -= in_chunk;
    }
    return true;
}

FileMapping ChunkFiles::map(std::uint64_t offset, std::size_t size) const {
    if (size == 0) return {};
    std::vector<FileMapping::Piece> pieces;
    for (std::uint64_t at = offset, end = offset + size; at < end;) {
        const int i = chunk_holding(ranges_, at);
        if (i < 0) return {};
        const ChunkRange& r = ranges_[static_cast<std::size_t>(i)];
        const std::uint64_t stop = std::min<std::uint64_t>(end, static_cast<std::uint64_t>(r.last) + 1);
        const int fd = open_chunk(i);
        if (fd < 0) return {};
        pieces.push_back({fd, at - static_cast<std::uint64_t>(r.first), static_cast<std::size_t>(stop - at)});
        at = stop;
    }
    return FileMapping::joined(pieces);
}

int ChunkFiles::open_chunk(int index) const {
    const auto i = static_cast<std::size_t>(index);
    {
        MutexLock lock(mutex_);
        if (fds_[i]) return fds_[i].get();
    }
    // Opened outside the lock; where another thread was first, its handle is kept.
    UniqueFd opened = open_file(paths_[i], OpenMode::Read);
    // A failed open is not remembered, so the next call tries again.
    if (!opened) return -1;
    MutexLock lock(mutex_);
    if (!fds_[i]) fds_[i] = std::move(opened);
    return fds_[i].get();
}

}  // namespace vantle
