#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/mutex.h"

namespace vantle {

// Byte range of chunk `index` when `total` bytes are split into `count` chunks.
struct ChunkRange {
    std::int64_t first = 0;
    std::int64_t last = -1;
    std::int64_t length() const { return last - first + 1; }
};

// The index of the range holding byte `offset`, in ranges that are in order
// and touch; -1 when none does.
int chunk_holding(const std::vector<ChunkRange>& ranges, std::uint64_t offset);

// What of each chunk of a download is on disk, while a pass runs: the one
// place chunk progress lives. The transfers say what they have written
// (flushed to the file) and when a chunk is whole; the hasher and
// the unpacker read it and wait for it to change, instead of asking the
// files. Any thread.
class ChunkMap {
public:
    explicit ChunkMap(std::vector<ChunkRange> ranges);
    ChunkMap(const ChunkMap&) = delete;
    ChunkMap& operator=(const ChunkMap&) = delete;

    int chunks() const { return static_cast<int>(ranges_.size()); }
    const ChunkRange& range(int index) const { return ranges_[static_cast<std::size_t>(index)]; }
    const std::vector<ChunkRange>& ranges() const { return ranges_; }
    // The chunk holding byte `offset` of the download (the last for one past the end).
    int chunk_of(std::uint64_t offset) const;

    // Bytes of chunk `index` in its file, from the chunk's start.
    void set_on_disk(int index, std::int64_t bytes);
    std::int64_t on_disk(int index) const;
    // The chunk is whole on disk (and stays so).
    void mark_done(int index);
    bool done(int index) const;
    // Whether bytes [first, end) of the download are all on disk.
    bool holds(std::uint64_t first, std::uint64_t end) const;

    // A count that moves on every change: read it, look, then wait for it to move.
    std::uint64_t generation() const { return generation_.load(); }
    // Returns once the count is past `seen`, `wake_all` was called, or `at_most` passed.
    void wait_for_change(std::uint64_t seen, std::chrono::milliseconds at_most) const;
    // Wakes every waiter (a pass that stops).
    void wake_all() const;

private:
    void changed() const;

    const std::vector<ChunkRange> ranges_;
    std::unique_ptr<std::atomic<std::int64_t>[]> on_disk_;
    std::unique_ptr<std::atomic<bool>[]> done_;
    mutable std::atomic<std::uint64_t> generation_{0};
    mutable Mutex mutex_;  // only for waiting
    mutable std::condition_variable_any changed_;
};

}  // namespace vantle
