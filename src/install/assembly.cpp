/*
 * Hashes a chunked download while it arrives, then checks, places or discards the file.
 * ChunkHasher follows the plan's chunk map in order on its own thread, and finish() joins that
 * thread and hands over the digest. verify_download() can take such a digest instead of reading
 * the file again, and place_download() moves the file to its destination. The thread and its owner
 * share two atomic flags; the digest and failure strings are read only after run() has ended.
 */
#include "install/assembly.h"

#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>
#include <vector>

#include "core/paths.h"
#include "core/fd.h"
#include "core/file_mapping.h"
#include "core/files.h"
#include "core/sha256.h"
#include "core/system.h"

namespace vantle {
namespace {

std::string lower_ascii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

}  // namespace

// Only a reference to the plan is kept, so the plan and its map must outlive this object.
ChunkHasher::ChunkHasher(const ChunkPlan& plan) : plan_(plan) {
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        // finish() then hashes everything on the caller's thread.
    }
}

ChunkHasher::~ChunkHasher() {
    // The flag is set before the wake, so the woken thread finds it.
    stop_ = true;
    plan_.map->wake_all();
    if (thread_.joinable()) thread_.join();
}

void ChunkHasher::run() {
    const UniqueFd in = open_file(plan_.files.part, OpenMode::Read);
    if (!in) {
        failure_ = "cannot read " + plan_.files.part;
        return;
    }
    Sha256 sha;
    std::vector<std::uint8_t> block;
    std::int64_t total = 0;
    constexpr std::size_t kPiece = 256 * 1024;
    for (int i = 0; i < plan_.chunks; ++i) {
        const ChunkMap& map = *plan_.map;
        // The generation is read before the chunk and the flags are looked at. A change that falls
        // between the look and the wait then makes the wait return at once instead of being
        // missed.
        for (std::uint64_t seen = map.generation(); !map.done(i) && !stop_ && !whole_; seen = map.generation())
            map.wait_for_change(seen, std::chrono::seconds(1));
        // digest_ and failure_ both stay empty here; verify_download() takes an empty digest as
        // none given and hashes the file itself.
        if (!map.done(i)) return;  // the pass ended without it
        const ChunkRange range = plan_.range(i);
        const std::int64_t length = range.length();
        const std::string short_file = "chunk " + std::to_string(i) + " is missing from " + plan_.files.part;
        // `last` is inclusive: a chunk of bytes 100 to 199 needs a file of at least 200. This
        // comes before the mapping, as touching mapped pages past the end of a file faults.
        if (fd_size(in.get()) < range.last + 1) {
            failure_ = short_file;
            return;
        }
        // Read in place where the file can be mapped (no copy into a buffer first).
        const FileMapping mapped =
            FileMapping::for_reading(in.get(), static_cast<std::uint64_t>(range.first), static_cast<std::size_t>(length));
        if (!mapped.data() && block.empty()) block.resize(kPiece);
        for (std::int64_t offset = 0; offset < length;) {
            if (stop_) return;
            // A chunk of 600 KiB goes in pieces of 256, 256 and 88 KiB, with stop_ looked at
            // before each, so the destructor need not wait for a whole chunk.
            const auto take = static_cast<std::size_t>(std::min<std::int64_t>(length - offset, kPiece));
            const std::uint8_t* piece = mapped.data() ? mapped.data() + offset : nullptr;
            if (!mapped.data()) {
                if (!read_at(in.get(), static_cast<std::uint64_t>(range.first + offset), block.data(), take)) {
                    failure_ = short_file;
                    return;
                }
                piece = block.data();
            }
            sha.update(piece, take);
            offset += static_cast<std::int64_t>(take);
        }
        total += length;
    }
    if (total != plan_.size) {
        failure_ = "the chunks do not add up to the download's size";
        return;
    }
    digest_ = hex_lower(sha.finish());
}

ErrorOr<std::string> ChunkHasher::finish() {
    whole_ = true;
    plan_.map->wake_all();
    // Joining makes the thread's strings visible here. Without a thread, run() does all the work
    // now, and whole_ keeps it from waiting for chunks.
    if (thread_.joinable())
        thread_.join();
    else
        run();
    if (!failure_.empty()) return failure(ErrorCode::DOWNLOAD_FAILED, failure_);
    return digest_;
}

namespace {

ErrorOr<void> quarantined() {
    return failure(ErrorCode::AV_QUARANTINED,
                   "The downloaded file disappeared \xE2\x80\x94 it may have been quarantined by antivirus. Try "
                   "downloading again; do not disable your antivirus.");
}

ErrorOr<void> same_digest(const std::string& expected_sha256, std::string actual) {
    const std::string want = lower_ascii(expected_sha256);
    actual = lower_ascii(std::move(actual));
    if (want == actual) return {};
    return failure(ErrorCode::HASH_MISMATCH, "Downloaded file failed SHA-256 verification (expected " + want +
                                                 ", got " + actual +
                                                 "). Its bytes were thrown away; the next try downloads it afresh.");
}

}  // namespace

ErrorOr<void> verify_download(const std::string& path, const std::string& expected_sha256,
                              const std::string& precomputed) {
    if (expected_sha256.empty()) return {};
    // Looked at even when a digest was precomputed, since the file may have gone after it was
    // hashed.
    if (!is_regular_file(path)) return quarantined();
    std::string actual = precomputed;
    if (actual.empty()) {
        ErrorInfo hash_error;
        actual = sha256_file(path, hash_error);
        if (actual.empty())
            return failure(ErrorCode::DOWNLOAD_FAILED, "Could not hash the downloaded file: " + hash_error.message);
    }
    return same_digest(expected_sha256, std::move(actual));
}

ErrorOr<void> place_download(const std::string& part, const std::string& dest) {
    if (!ensure_directory(parent_folder(dest)))
        return failure(ErrorCode::INSTALL_FAILED, "cannot create the folder for " + dest);
    std::error_code ec;
    std::filesystem::rename(fs_path(part), fs_path(dest), ec);
    if (!ec) return {};
    // Another file system, or a target the system will not rename over.
    if (ErrorInfo copy_error; !copy_file_atomic(part, dest, copy_error))
        return failure(ErrorCode::INSTALL_FAILED, "cannot place downloaded file: " + copy_error.message);
    // Reached only after the copy has succeeded, so a failure leaves the part file in place.
    remove_file(part);
    return {};
}

void discard_partial(const DataLayout::Partial& files) {
    // The download's own chunk count is not passed in, so each index below kMaxChunkFiles is
    // tried.
    for (int i = 0; i < kMaxChunkFiles; ++i) remove_file(files.chunk(i));
    remove_file(files.resume);
    remove_file(files.rebuild());
    remove_file(files.part);
    remove_file(files.choices);
}

}  // namespace vantle
