/*
 * Tracks how much of each chunk is on disk and lets threads wait for that to change. The per-chunk
 * values are atomics read without the lock; a change also raises a generation number under the
 * mutex and wakes the waiters. A waiter has to read the generation first, then look at the chunks,
 * then pass that number to wait_for_change(), which returns at once if it has moved on.
 */
#include "install/chunk_map.h"

#include <algorithm>

namespace vantle {

ChunkMap::ChunkMap(std::vector<ChunkRange> ranges)
    : ranges_(std::move(ranges)),
      on_disk_(new std::atomic<std::int64_t>[ranges_.size()]),
      done_(new std::atomic<bool>[ranges_.size()]) {
    for (std::size_t i = 0; i < ranges_.size(); ++i) {
        on_disk_[i] = 0;
        done_[i] = false;
    }
}

// The binary search needs ranges sorted and not overlapping. An offset in a gap or past the last
// range gives -1.
int chunk_holding(const std::vector<ChunkRange>& ranges, std::uint64_t offset) {
    // The first range that ends at or after `offset`.
    const auto it = std::lower_bound(ranges.begin(), ranges.end(), offset, [](const ChunkRange& r, std::uint64_t o) {
        return r.last < static_cast<std::int64_t>(o);
    });
    if (it == ranges.end() || static_cast<std::int64_t>(offset) < it->first) return -1;
    return static_cast<int>(it - ranges.begin());
}

int ChunkMap::chunk_of(std::uint64_t offset) const {
    const int i = chunk_holding(ranges_, offset);
    return i < 0 ? chunks() - 1 : i;
}

void ChunkMap::set_on_disk(int index, std::int64_t bytes) {
    on_disk_[static_cast<std::size_t>(index)] = bytes;
    changed();
}

std::int64_t ChunkMap::on_disk(int index) const { return on_disk_[static_cast<std::size_t>(index)].load(); }

void ChunkMap::mark_done(int index) {
    // The length is stored first, so a thread that sees the chunk done also sees its full size.
    on_disk_[static_cast<std::size_t>(index)] = range(index).length();
    done_[static_cast<std::size_t>(index)] = true;
    changed();
}

bool ChunkMap::done(int index) const { return done_[static_cast<std::size_t>(index)].load(); }

bool ChunkMap::holds(std::uint64_t first, std::uint64_t end) const {
    if (ranges_.empty()) return first >= end;
    for (int i = chunk_of(first); i < chunks() && first < end; ++i) {
        const ChunkRange& r = range(i);
        const auto chunk_end = static_cast<std::uint64_t>(r.last) + 1;
        // on_disk() counts from the chunk's start: with chunks 0 to 99 and 100 to 199, holds(50,
        // 150) needs 100 bytes of the first and 50 of the second.
        const std::uint64_t want = std::min(end, chunk_end) - static_cast<std::uint64_t>(r.first);
        if (static_cast<std::uint64_t>(std::max<std::int64_t>(0, on_disk(i))) < want) return false;
        first = chunk_end;
    }
    return first >= end;
}

void ChunkMap::changed() const {
    {
        // Under the lock, so a waiter between its look and its wait hears it.
        MutexLock lock(mutex_);
        ++generation_;
    }
    changed_.notify_all();
}

void ChunkMap::wake_all() const { changed(); }

void ChunkMap::wait_for_change(std::uint64_t seen, std::chrono::milliseconds at_most) const {
    // One fixed deadline, so wake-ups without a change do not lengthen the wait.
    const auto deadline = std::chrono::steady_clock::now() + at_most;
    MutexLock lock(mutex_);
    while (generation_.load() == seen) {
        if (changed_.wait_until(mutex_, deadline) == std::cv_status::timeout) return;
    }
}

}  // namespace vantle
