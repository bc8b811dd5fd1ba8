/*
 * Decides whether a new archive can be built largely from bytes already here. It opens the kept
 * archive under its lock, fetches the new archive's directory, has plan_delta match the two and
 * the installed folder, then counts what must still be downloaded. Null means that no reuse is
 * planned.
 */
#include "install/reuse_plan.h"

#include <algorithm>
#include <optional>

#include "core/fd.h"
#include "core/files.h"

namespace vantle {

ReusePlan::~ReusePlan() {
    if (!tail_path.empty()) remove_file(tail_path);
}

std::unique_ptr<ReusePlan> plan_reuse(const DataLayout& layout, const RemoteFetch& fetch, const std::string& url,
                                      const std::string& validator, std::int64_t size, DeltaSource source,
                                      const std::string& scratch) {
    if (size <= 0) return nullptr;
    auto reuse = std::make_unique<ReusePlan>();
    // The kept archive is read under its lock: not removed or moved meanwhile.
    std::optional<ZipDirectory> kept;
    if (!source.archive.empty() &&
        reuse->kept_lock.try_lock(layout.partial(source.archive).lock) == FileLock::Result::Taken) {
        const UniqueFd fd = open_file(source.archive, OpenMode::Read);
        const std::int64_t length = fd ? fd_size(fd.get()) : -1;
        if (length > 0) {
            ErrorOr<ZipDirectory> read =
                read_zip_directory(FileSource(fd.get()), static_cast<std::uint64_t>(length), source.archive);
            if (!read.is_error()) kept = read.release_value();
        }
    }
    if (!kept) {
        source.archive.clear();  // damaged, missing or busy: the installed files alone
        reuse->kept_lock.release();
    }
    // Set before the fetch, so the destructor removes the scratch file on the early returns below
    // too.
    reuse->tail_path = scratch;
    ErrorOr<ZipDirectory> target = fetch_remote_directory(fetch, url, validator, size, scratch, &reuse->tail_from);
    if (target.is_error()) return nullptr;
    reuse->target = target.release_value();
    const auto length = static_cast<std::uint64_t>(size);
    // The threshold is 5%: an archive of 1000 bytes needs at least 50 reusable ones.
    reuse->plan = plan_delta(reuse->target, length, kept ? &*kept : nullptr, source.folder);
    // Too little in common to be worth the requests.
    if (reuse->plan.reuse_bytes < length / 20) return nullptr;
    // The tail is already on disk, so a piece adds only its part before tail_from. With length
    // 1000 and tail_from 900 the count starts at 100; a fetched piece at 850 of length 100 adds
    // 50, giving 150.
    reuse->download_bytes = length - reuse->tail_from;
    for (const DeltaPiece& piece : reuse->plan.pieces)
        if (piece.source == PieceFrom::Fetch && piece.offset < reuse->tail_from)
            reuse->download_bytes += std::min(piece.length, reuse->tail_from - piece.offset);
    reuse->source = std::move(source);
    return reuse;
}

}  // namespace vantle
