#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "install/chunk_map.h"
#include "install/zip_directory.h"

namespace vantle {

// Which of an archive's files can be unpacked while the archive arrives, in
// what order: each chunk's file entries front to back, an entry ready once
// every byte from its start up to the next entry's start (or the directory)
// is on disk. It has no thread or lock of its own: its owner keeps it.
class UnpackSchedule {
public:
    UnpackSchedule() = default;
    // The file entries of `directory` over a download split into `chunks`.
    UnpackSchedule(const ZipDirectory& directory, const std::vector<ChunkRange>& chunks);

    struct Claim {
        std::size_t index;    // in the directory
        std::uint64_t first;  // where its local header starts
        std::uint64_t limit;  // where the next entry (or the directory) starts
    };
    // Each chunk's next unclaimed entry is looked at, chunk by chunk; the
    // first whose bytes [first, limit) `on_disk` says are there is claimed.
    using OnDisk = std::function<bool(std::uint64_t first, std::uint64_t end)>;
    std::optional<Claim> claim_ready(const OnDisk& on_disk);
    // The claimed entry was unpacked.
    void unpacked(std::size_t index);
    // A new pass, or the end of one: claimed entries not unpacked are free
    // again, and each chunk's entries are looked at from its first.
    void restart();

    // Which entries were unpacked, by directory index, a byte each: what is
    // kept of a schedule once its pass is over.
    std::vector<char> unpacked_flags() const;

private:
    // Where one entry of the directory may read (folders and links too, never claimed).
    struct Entry {
        std::uint64_t first = 0;
        std::uint64_t limit = 0;
    };
    static constexpr std::uint8_t kClaimed = 1, kUnpacked = 2;
    // One chunk's file entries: positions [begin, end) of `order_`, `next` the first not yet claimed.
    struct Cursor {
        std::size_t begin = 0, next = 0, end = 0;
    };
    std::vector<Entry> entries_;        // by directory index
    std::vector<std::uint8_t> flags_;   // by directory index: kClaimed, kUnpacked
    std::vector<std::uint32_t> order_;  // the file entries by where they start
    std::vector<Cursor> cursors_;     // by chunk
};

}  // namespace vantle
