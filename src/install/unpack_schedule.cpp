/*
 * Turns a zip directory and a chunk list into claims for unpacking during the download. The
 * constructor fixes each file's byte range and shares the files out among chunks by where they
 * start. After that only the flags and cursors change: claim_ready sets a claimed flag, unpacked
 * records success, and restart frees claims that never got that far.
 */
#include "install/unpack_schedule.h"

#include <algorithm>

namespace vantle {

UnpackSchedule::UnpackSchedule(const ZipDirectory& directory, const std::vector<ChunkRange>& chunks)
    : entries_(directory.items.size()), flags_(directory.items.size(), 0) {
    // Each entry may use the bytes up to the next entry's start (links
    // included) or the directory: its header, name, data and descriptor.
    std::vector<std::uint64_t> starts;
    for (std::size_t i = 0; i < directory.items.size(); ++i) {
        const ZipItem& item = directory.items[i];
        if (item.kind == ZipItemKind::Folder) continue;
        starts.push_back(item.local_offset);
        if (item.kind == ZipItemKind::File) order_.push_back(static_cast<std::uint32_t>(i));
    }
    std::sort(starts.begin(), starts.end());
    std::sort(order_.begin(), order_.end(), [&](std::uint32_t a, std::uint32_t b) {
        return directory.items[a].local_offset < directory.items[b].local_offset;
    });
    for (const std::uint32_t i : order_) {
        Entry& entry = entries_[i];
        entry.first = directory.items[i].local_offset;
        // Strictly greater, so an entry never finds its own start. With files at 0 and 100, a link
        // at 250 and the directory at 300, the limits are 100 and 250.
        const auto next = std::upper_bound(starts.begin(), starts.end(), entry.first);
        entry.limit = next == starts.end() ? directory.directory_offset : *next;
    }
    const auto starts_before = [&](std::uint64_t offset) {
        return static_cast<std::size_t>(
            std::partition_point(order_.begin(), order_.end(), [&](std::uint32_t i) { return entries_[i].first < offset; }) -
            order_.begin());
    };
    // A file belongs to the chunk holding its first byte, even if its data runs into the next.
    // `last` is inclusive, hence the + 1.
    for (const ChunkRange& chunk : chunks) {
        const std::size_t begin = starts_before(static_cast<std::uint64_t>(chunk.first));
        cursors_.push_back({begin, begin, starts_before(static_cast<std::uint64_t>(chunk.last) + 1)});
    }
}

std::optional<UnpackSchedule::Claim> UnpackSchedule::claim_ready(const OnDisk& on_disk) {
    for (Cursor& cursor : cursors_) {
        while (cursor.next < cursor.end && (flags_[order_[cursor.next]] & kClaimed)) ++cursor.next;
        if (cursor.next == cursor.end) continue;
        const std::size_t index = order_[cursor.next];
        const Entry& entry = entries_[index];
        // A file still incomplete holds back the later ones of its chunk, but not other chunks.
        if (!on_disk(entry.first, entry.limit)) continue;
        flags_[index] |= kClaimed;
        return Claim{index, entry.first, entry.limit};
    }
    return std::nullopt;
}

void UnpackSchedule::unpacked(std::size_t index) { flags_[index] |= kUnpacked; }

void UnpackSchedule::restart() {
    // Claimed but not unpacked is free again.
    for (std::uint8_t& f : flags_) f = (f & kUnpacked) ? (kClaimed | kUnpacked) : 0;
    // Cursors may have passed entries just freed; claim_ready skips the unpacked ones again.
    for (Cursor& cursor : cursors_) cursor.next = cursor.begin;
}

std::vector<char> UnpackSchedule::unpacked_flags() const {
    std::vector<char> out(flags_.size());
    for (std::size_t i = 0; i < flags_.size(); ++i) out[i] = (flags_[i] & kUnpacked) ? 1 : 0;
    return out;
}

}  // namespace vantle
