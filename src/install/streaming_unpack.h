#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "backend/http_client.h"
#include "core/error.h"
#include "core/folder.h"
#include "core/mutex.h"
#include "install/downloader.h"
#include "install/unpack_schedule.h"
#include "install/zip_directory.h"
#include "install/zip_extractor.h"

namespace vantle {

class ChunkSource;

// Unpacks an engine archive into its staging folder while the archive
// downloads. At the first pass it fetches the archive's tail (the end
// records and the central directory) with a range request of its own and
// checks every entry as the extractor does; then helper threads unpack each
// file whose bytes (local header, name, data, up to the next entry) are on
// disk already, reading them in place.
//
// The verified archive has the last word: `finish` reads its directory,
// keeps an early file only when its entry is the very same there and removes
// everything else the early pass left; the rest, and the links, are unpacked
// from the archive then, so the tree is exactly what the archive lists. The staging
// folder is only swapped into place after that, so an archive that fails its
// SHA-256 never reaches engines/. A failure of the
// early work is never reported by it: the archive's own unpacking names it.
class StreamingUnpack final : public ChunkWatcher {
public:
    // The tail is fetched through `limiter` (none: unpaced), like the chunks.
    StreamingUnpack(const HttpClient& http, RateLimiter* limiter, std::string staging);
    ~StreamingUnpack() override;
    StreamingUnpack(const StreamingUnpack&) = delete;
    StreamingUnpack& operator=(const StreamingUnpack&) = delete;

    void pass_started(const ChunkPlan& plan) override;
    // With every chunk whole, all helpers unpack what is left from the chunk
    // files while the downloader joins and hashes them.
    void pass_ended(bool whole) override;
    void release() override;
    void discarded() override;

    // Told, once, when the archive's directory shows it will be refused (no
    // engine layout, an encrypted entry, a method not unpacked): the download
    // need not go on. Called on a helper thread; set before the download.
    void on_refusal(std::function<void(ErrorInfo)> refused) { on_refusal_ = std::move(refused); }

    // Unpacks into the staging folder what is not there yet, from the
    // verified archive at `archive`.
    [[nodiscard]] bool finish(const std::string& archive, ErrorInfo& error);
    // The same, the verified archive read from `archive` (`length` bytes;
    // failures call it `name`): a download left where it arrived.
    [[nodiscard]] bool finish(const ArchiveSource& archive, std::uint64_t length, const std::string& name,
                              ErrorInfo& error);

    struct Figures {
        std::size_t files_early = 0;     // files unpacked while the archive arrived
        std::uint64_t bytes_early = 0;   // their unpacked bytes
        std::size_t files_after = 0;     // files unpacked from the archive by finish
    };
    Figures figures() const;

private:
    // The archive's own unpacking, given what to leave and what to do first.
    using Extract = std::function<bool(const ZipExtractor::AlreadyUnpacked&, const ZipExtractor::BeforeWriting&, ErrorInfo&)>;
    bool finish_by(const Extract& extract, ErrorInfo& error);
    void work();
    void add_helpers(unsigned total);
    // The tail's directory, fetched and checked once; false when there is none to use.
    bool ensure_directory_known();
    ErrorOr<ZipDirectory> fetch_directory(const std::string& url, const std::string& validator, std::int64_t size,
                                          const std::string& scratch);
    // The next entry whose bytes are all on disk, claimed; or none.
    std::optional<UnpackSchedule::Claim> claim_ready() EXCLUDES(mutex_);

    const HttpClient& http_;
    RateLimiter* limiter_;
    const std::string staging_;
    std::function<void(ErrorInfo)> on_refusal_;  // set before the helpers start
    std::vector<std::thread> helpers_;  // the downloader's thread only
    std::atomic<bool> stop_{false};
    std::atomic<bool> whole_{false};  // every byte is on disk: helpers leave once nothing is left

    mutable Mutex mutex_;
    // The pass's plan: where each chunk's bytes are.
    std::string url_ GUARDED_BY(mutex_);
    std::string validator_ GUARDED_BY(mutex_);  // for If-Range, like the chunks
    std::int64_t size_ GUARDED_BY(mutex_) = 0;
    std::string part_ GUARDED_BY(mutex_);
    std::shared_ptr<ChunkSource> source_ GUARDED_BY(mutex_);
    // The directory from the tail, fetched once.
    enum class DirectoryState { Unknown, Fetching, Ready, Unusable };
    DirectoryState directory_state_ GUARDED_BY(mutex_) = DirectoryState::Unknown;
    ZipDirectory directory_ GUARDED_BY(mutex_);
    // The staging folder, held open once its folders are made: files are made beneath its handle.
    std::shared_ptr<const Folder> staging_folder_ GUARDED_BY(mutex_);
    // Which entries are unpacked, claimed, and next, chunk by chunk.
    UnpackSchedule schedule_ GUARDED_BY(mutex_);
    // What each file unpacked early was, by directory index (zero: not unpacked).
    std::vector<ZipEntryPrint> prints_ GUARDED_BY(mutex_);
    bool early_failed_ GUARDED_BY(mutex_) = false;
    bool wrote_any_ GUARDED_BY(mutex_) = false;
    bool invalid_ GUARDED_BY(mutex_) = false;  // early files may not be kept
    Figures figures_ GUARDED_BY(mutex_);
};

}  // namespace vantle
