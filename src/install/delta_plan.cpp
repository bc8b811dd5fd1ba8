#include "install/delta_plan.h"

#include <algorithm>
#include <tuple>

#include "core/files.h"
#include "core/system.h"
#include "core/paths.h"
#include "install/zip_records.h"

namespace vantle {
namespace {

// What makes two entries' packed data very likely the same bytes.
auto data_key(const ZipItem& item) { return std::tuple(item.crc, item.compressed, item.uncompressed, item.method); }

// The kept archive's files, sorted by their data key, to look up without a map of every entry.
class KeptIndex {
public:
    explicit KeptIndex(const ZipDirectory* kept) : kept_(kept) {
        if (!kept) return;
        for (std::uint32_t i = 0; i < kept->items.size(); ++i) {
            const ZipItem& item = kept->items[i];
            if (item.kind == ZipItemKind::File && item.compressed >= kMinReuse && item.data_skip != 0)
                order_.push_back(i);
        }
        std::sort(order_.begin(), order_.end(),
                  [this](std::uint32_t a, std::uint32_t b) { return data_key(item(a)) < data_key(item(b)); });
    }

    // The entry holding the same data as `wanted`, one of the same name where there is one.
    const ZipItem* find(const ZipItem& wanted) const {
        const auto key = data_key(wanted);
        const auto first = std::lower_bound(order_.begin(), order_.end(), key,
                                            [this](std::uint32_t i, const auto& k) { return data_key(item(i)) < k; });
        const auto last = std::upper_bound(first, order_.end(), key,
                                           [this](const auto& k, std::uint32_t i) { return k < data_key(item(i)); });
        if (first == last) return nullptr;
        for (auto it = first; it != last; ++it)
            if (item(*it).path() == wanted.path()) return &item(*it);
        return &item(*first);
    }

private:
    const ZipItem& item(std::uint32_t i) const { return kept_->items[i]; }

    const ZipDirectory* kept_;
    std::vector<std::uint32_t> order_;
};

// The data descriptor's size, as its writer most likely made it (signed).
std::uint64_t descriptor_size(const ZipItem& item) {
    if (!item.described) return 0;
    return item.compressed >= 0xFFFFFFFFull || item.uncompressed >= 0xFFFFFFFFull ? 24 : 16;
}

}  // namespace

DeltaPlan plan_delta(const ZipDirectory& target, std::uint64_t size, const ZipDirectory* kept,
                     const std::string& folder) {
    const KeptIndex index(kept);
    // Every entry's header, in the order they lie: an entry's bytes end where the next header starts.
    std::vector<std::uint32_t> by_offset(target.items.size());
    for (std::uint32_t i = 0; i < by_offset.size(); ++i) by_offset[i] = i;
    std::sort(by_offset.begin(), by_offset.end(), [&](std::uint32_t a, std::uint32_t b) {
        return target.items[a].local_offset < target.items[b].local_offset;
    });
    std::vector<DeltaPiece> local;
    for (std::size_t k = 0; k < by_offset.size(); ++k) {
        const ZipItem& item = target.items[by_offset[k]];
        if (item.kind != ZipItemKind::File || item.compressed < kMinReuse) continue;
        const std::uint64_t end =
            k + 1 < by_offset.size() ? target.items[by_offset[k + 1]].local_offset : target.directory_offset;
        const std::uint64_t header_least = item.local_offset + zip::LocalHeader::kSize + item.name_size;
        if (end > size || end < header_least || end - header_least < item.compressed) continue;
        // What lies between the header's least size and the data's end: the
        // header's extra fields and the descriptor. Too little for the usual
        // descriptor: one without its signature.
        std::uint64_t slack = descriptor_size(item);
        if (slack > end - header_least - item.compressed && slack != 0) slack -= 4;
        if (slack > end - header_least - item.compressed) continue;
        DeltaPiece piece;
        piece.offset = end - slack - item.compressed;
        piece.length = item.compressed;
        piece.entry = by_offset[k];
        piece.slack = static_cast<std::uint32_t>(slack);
        if (const ZipItem* same = index.find(item)) {
            piece.source = PieceFrom::Archive;
            piece.from = same->data_start();
        } else if (!folder.empty() && item.method == 0 &&
                   file_size(join_path(folder, std::string(item.path()))) == static_cast<std::int64_t>(item.uncompressed)) {
            piece.source = PieceFrom::Folder;
        } else {
            continue;
        }
        local.push_back(piece);
    }

    DeltaPlan plan;
    std::uint64_t at = 0;
    // Fetched runs in pieces of at most kMaxFetchPiece, so several
    // connections share a large change and a stop loses little of it.
    auto fetch_up_to = [&](std::uint64_t end) {
        while (at < end) {
            const std::uint64_t length = std::min(end - at, kMaxFetchPiece);
            plan.pieces.push_back({at, length, 0, 0, 0, PieceFrom::Fetch});
            plan.fetch_bytes += length;
            at += length;
        }
    };
    for (const DeltaPiece& piece : local) {
        if (piece.offset < at) continue;  // entries that overlap: the later one is fetched
        fetch_up_to(piece.offset);
        plan.pieces.push_back(piece);
        plan.reuse_bytes += piece.length;
        at = piece.offset + piece.length;
    }
    fetch_up_to(size);
    return plan;
}

std::optional<std::uint64_t> local_data_start(const unsigned char (&header)[30], std::uint64_t local_offset) {
    const std::optional<zip::LocalHeader> h = zip::LocalHeader::read(header);
    if (!h) return std::nullopt;
    return h->data_offset(local_offset);
}

}  // namespace vantle
