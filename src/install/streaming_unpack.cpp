#include "install/streaming_unpack.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <unordered_set>

#include "core/paths.h"
#include "core/fd.h"
#include "core/files.h"
#include "core/system.h"
#include "install/archive_source.h"
#include "install/engine_layout.h"
#include "install/entry_folders.h"
#include "install/remote_directory.h"
#include "install/zip_entry_writer.h"
#include "install/zip_extractor.h"

namespace vantle {

// The bytes of a download that are on disk so far, read in place from its
// file (whose chunks only grow while a pass runs); what is there, the plan's
// chunk map says.
class ChunkSource final : public ArchiveSource {
public:
    explicit ChunkSource(const ChunkPlan& plan)
        : map_(plan.map), fd_(open_file(plan.files.part, OpenMode::Read)), file_(fd_.get()) {}

    const ChunkMap& map() const { return *map_; }
    const std::vector<ChunkRange>& ranges() const { return map_->ranges(); }
    bool holds(std::uint64_t first, std::uint64_t end) const { return map_->holds(first, end); }

    bool read(std::uint64_t offset, void* out, std::size_t size) const override {
        return fd_ && file_.read(offset, out, size);
    }
    // What the map holds is never cut while the pass runs (the file only
    // grows, and goes only once the helpers stopped).
    FileMapping map(std::uint64_t offset, std::size_t size) const override {
        if (!fd_ || size == 0 || !holds(offset, offset + size)) return {};
        return file_.map(offset, size);
    }

private:
    const std::shared_ptr<ChunkMap> map_;
    const UniqueFd fd_;
    const FileSource file_;
};

namespace {

// One small entry's bytes (local header, name, data: everything up to the
// next entry) read in one call, and the entry unpacked from them: a system
// call per file instead of one for its header and one for its data. Reads
// outside them go to the source.
class EntryBytes final : public ArchiveSource {
public:
    static constexpr std::uint64_t kMost = kWholeEntry + 64 * 1024;

    EntryBytes(const ArchiveSource& source, std::vector<unsigned char>& buffer) : source_(source), buffer_(buffer) {}
    // Reads [first, limit) when it is small enough to hold; false otherwise.
    bool hold(std::uint64_t first, std::uint64_t limit) {
        size_ = 0;
        if (limit <= first || limit - first > kMost) return false;
        const auto size = static_cast<std::size_t>(limit - first);
        if (buffer_.size() < size) buffer_.resize(size);
        if (!source_.read(first, buffer_.data(), size)) return false;
        first_ = first;
        size_ = size;
        return true;
    }

    bool read(std::uint64_t offset, void* out, std::size_t size) const override {
        if (offset < first_ || offset - first_ > size_ || size_ - (offset - first_) < size)
            return source_.read(offset, out, size);
        std::memcpy(out, buffer_.data() + (offset - first_), size);
        return true;
    }
    FileMapping map(std::uint64_t offset, std::size_t size) const override { return source_.map(offset, size); }

private:
    const ArchiveSource& source_;
    std::vector<unsigned char>& buffer_;
    std::uint64_t first_ = 0;
    std::size_t size_ = 0;
};

// The paths of some of a directory's entries, to look up without a copy of
// each: an open-addressed table of their indices (four bytes a slot, at most
// three in four slots taken), so a lookup costs a hash and a comparison or
// two rather than a binary search's many reads all over the directory.
class PathIndex {
public:
    PathIndex(const ZipDirectory& directory, std::vector<std::uint32_t> entries) : directory_(directory) {
        std::size_t slots = 16;
        while (slots / 4 * 3 < entries.size()) slots *= 2;
        slots_.assign(slots, kEmpty);
        for (const std::uint32_t i : entries) {
            std::size_t at = slot_of(path(i));
            while (slots_[at] != kEmpty) at = (at + 1) & (slots_.size() - 1);
            slots_[at] = i;
        }
    }
    bool contains(std::string_view wanted) const {
        for (std::size_t at = slot_of(wanted); slots_[at] != kEmpty; at = (at + 1) & (slots_.size() - 1)) {
            if (path(slots_[at]) == wanted) return true;
        }
        return false;
    }

private:
    static constexpr std::uint32_t kEmpty = 0xFFFFFFFF;  // no directory holds this many entries
    std::size_t slot_of(std::string_view text) const { return std::hash<std::string_view>{}(text) & (slots_.size() - 1); }
    std::string_view path(std::uint32_t i) const { return directory_.items[i].path(); }
    const ZipDirectory& directory_;
    std::vector<std::uint32_t> slots_;
};

// Leaves in the staging folder only what the verified archive lists: the
// files the early pass unpacked exactly as listed (`files`; their mode was
// part of the comparison) and the folders the archive needs. Every other file, link or folder goes,
// whatever an earlier directory said, so the archive's own unpacking makes
// the rest and the tree ends up as the archive says.
bool keep_only_verified(const std::string& staging, const PathIndex& files,
                        const std::unordered_set<std::string>& folders, ErrorInfo& error) {
    ErrorOr<Folder> root = Folder::open(staging);
    if (root.is_error()) return fail(error, ErrorCode::INSTALL_FAILED, root.error().message);
    std::vector<std::pair<Folder, std::string>> pending;
    pending.emplace_back(root.release_value(), std::string());
    std::vector<std::string> strays;
    std::string path;
    while (!pending.empty()) {
        const std::pair<Folder, std::string> top = std::move(pending.back());
        pending.pop_back();
        const Folder& folder = top.first;
        const std::string& relative = top.second;
        std::vector<std::string> below;
        // The kind the folder listing gives: no stat of each name, and a link
        // is never followed, only removed.
        const bool listed = folder.list([&](std::string_view name, Folder::Kind kind) {
            if (relative.empty() && name == DataLayout::kStagingOwnerName) return;
            path.assign(relative);
            if (!path.empty()) path += '/';
            path += name;
            if (kind == Folder::Kind::Folder && folders.count(path)) {
                below.emplace_back(name);
            } else if (kind != Folder::Kind::File || !files.contains(path)) {
                strays.push_back(path);
            }
        });
        if (!listed) return fail(error, ErrorCode::INSTALL_FAILED, "cannot read the folder " + folder.path());
        for (const std::string& name : below) {
            ErrorOr<Folder> child = folder.open_beneath(name);
            if (child.is_error()) return fail(error, ErrorCode::INSTALL_FAILED, child.error().message);
            pending.emplace_back(child.release_value(), relative.empty() ? name : relative + "/" + name);
        }
    }
    for (const std::string& stray : strays) {
        const std::string at = join_path(staging, stray);
        if (!remove_tree(at)) return fail(error, ErrorCode::INSTALL_FAILED, "cannot remove " + at);
    }
    return true;
}

// Every folder the archive's entries need: the ones it lists and their parents.
std::unordered_set<std::string> folders_needed(const ZipDirectory& directory) {
    std::unordered_set<std::string> folders;
    for (const ZipItem& item : directory.items) {
        std::string_view path = item.folder();
        while (!path.empty() && folders.insert(std::string(path)).second) {
            const auto slash = path.find_last_of('/');
            path = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
        }
    }
    return folders;
}

// Whether no two entries share bytes, by what the directory alone tells: an
// entry takes at least its fixed local header and its data. (Each early file
// is also kept within the bytes before the next entry when it is located.)
bool entries_apart_at_least(const ZipDirectory& directory) {
    constexpr std::uint64_t kLocalHeader = 30;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
    spans.reserve(directory.items.size());
    for (const ZipItem& item : directory.items) {
        if (item.kind != ZipItemKind::Folder) spans.emplace_back(item.local_offset, item.local_offset + kLocalHeader + item.compressed);
    }
    std::sort(spans.begin(), spans.end());
    for (std::size_t i = 1; i < spans.size(); ++i) {
        if (spans[i].first < spans[i - 1].second) return false;
    }
    return spans.empty() || spans.back().second <= directory.directory_offset;
}

// Empties the staging folder but for its owner's lock.
void empty_folder(const std::string& folder) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(fs_path(folder), ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename() != DataLayout::kStagingOwnerName) (void)remove_tree(path_text(it->path()));
    }
}

}  // namespace

StreamingUnpack::StreamingUnpack(const HttpClient& http, RateLimiter* limiter, std::string staging)
    : http_(http), limiter_(limiter), staging_(std::move(staging)) {}

StreamingUnpack::~StreamingUnpack() { release(); }

void StreamingUnpack::pass_started(const ChunkPlan& plan) {
    release();
    {
        MutexLock lock(mutex_);
        if (early_failed_) return;
        if (directory_state_ != DirectoryState::Unknown && url_ != plan.url) invalid_ = true;  // another server
        if (invalid_) return;
        url_ = plan.url;
        validator_ = plan.record.validator;
        size_ = plan.size;
        part_ = plan.files.part;
        source_ = std::make_shared<ChunkSource>(plan);
        schedule_.restart();  // each chunk's entries again from its first (unpacked ones are skipped)
    }
    stop_ = false;
    whole_ = false;
    // The transfers take much of the machine; the helpers use what is left.
    const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
    add_helpers(std::clamp(hw - 1, 1u, 3u));
}

void StreamingUnpack::add_helpers(unsigned total) {
    while (helpers_.size() < total) {
        try {
            helpers_.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            break;  // fewer helpers: more is left for finish
        }
    }
}

void StreamingUnpack::pass_ended(bool whole) {
    if (!whole) return release();
    // Nothing arrives any more: every helper takes what is left, until none is.
    whole_ = true;
    std::shared_ptr<ChunkSource> source;
    {
        MutexLock lock(mutex_);
        source = source_;
    }
    if (source) source->map().wake_all();  // a helper waiting for bytes sees that none will come
    add_helpers(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
}

void StreamingUnpack::release() {
    // After a whole pass the helpers leave once nothing is left; unpacking the
    // rest from the joined archive instead would be the same work, later.
    std::shared_ptr<ChunkSource> source;
    {
        MutexLock lock(mutex_);
        if (!whole_ || invalid_ || early_failed_) stop_ = true;
        source = source_;
    }
    if (source && stop_) source->map().wake_all();  // helpers waiting for bytes hear it
    for (std::thread& t : helpers_) t.join();
    stop_ = true;
    helpers_.clear();
    MutexLock lock(mutex_);
    source_.reset();
    schedule_.restart();  // what was claimed but not unpacked is free again
}

void StreamingUnpack::discarded() {
    {
        MutexLock lock(mutex_);
        if (wrote_any_ || directory_state_ != DirectoryState::Unknown) invalid_ = true;
    }
    release();
}

StreamingUnpack::Figures StreamingUnpack::figures() const {
    MutexLock lock(mutex_);
    return figures_;
}

ErrorOr<ZipDirectory> StreamingUnpack::fetch_directory(const std::string& url, const std::string& validator,
                                                       std::int64_t size, const std::string& scratch) {
    return fetch_remote_directory({http_, limiter_, &stop_}, url, validator, size, scratch);
}

bool StreamingUnpack::ensure_directory_known() {
    std::string url, validator, part;
    std::int64_t size = 0;
    {
        MutexLock lock(mutex_);
        if (directory_state_ != DirectoryState::Unknown) return directory_state_ == DirectoryState::Ready;
        directory_state_ = DirectoryState::Fetching;
        url = url_;
        validator = validator_;
        size = size_;
        part = part_;
    }
    auto unusable = [this] {
        MutexLock lock(mutex_);
        directory_state_ = DirectoryState::Unusable;
        return false;
    };
    ErrorOr<ZipDirectory> fetched = fetch_directory(url, validator, size, temporary_name(part + "-tail"));
    if (fetched.is_error() && stop_) {
        MutexLock lock(mutex_);
        directory_state_ = DirectoryState::Unknown;  // stopped, not refused: the next pass asks again
        return false;
    }
    // An archive that is no engine, or that cannot be unpacked, is refused
    // now rather than after its whole body; any other fault of the directory
    // is named by the verified archive's own unpacking.
    ErrorInfo refusal;
    if (fetched.is_error()) {
        if (fetched.error().code != ErrorCode::ARCHIVE_UNSUPPORTED) return unusable();
        refusal = fetched.release_error();
    } else if (ErrorOr<void> layout = check_engine_layout(fetched.value()); layout.is_error()) {
        refusal = layout.release_error();
    }
    if (!refusal.ok()) {
        if (on_refusal_) on_refusal_(std::move(refusal));
        return unusable();
    }
    ZipDirectory directory = fetched.release_value();

    // Nothing is written before the directory passed what the verified
    // archive's unpacking would check first: entries that overlap (at least
    // their headers and data, whatever their local names) and the space the
    // unpacked files take. Such an archive is unpacked, or refused, once whole.
    if (!entries_apart_at_least(directory)) return unusable();
    if (const std::int64_t free = free_disk_space(staging_);
        free >= 0 && ZipExtractor::space_for(directory) > static_cast<std::uint64_t>(free))
        return unusable();

    // Folders first, before any file of the pass is written.
    ErrorOr<Folder> root = Folder::open(staging_);
    if (root.is_error() || make_entry_folders(directory, root.value()).is_error()) return unusable();
    MutexLock lock(mutex_);
    if (!source_) {
        directory_state_ = DirectoryState::Unknown;  // the pass ended meanwhile: the next one asks again
        return false;
    }
    schedule_ = UnpackSchedule(directory, source_->ranges());
    prints_.assign(directory.items.size(), ZipEntryPrint{});
    directory_ = std::move(directory);
    staging_folder_ = std::make_shared<const Folder>(root.release_value());
    directory_state_ = DirectoryState::Ready;
    return true;
}

std::optional<UnpackSchedule::Claim> StreamingUnpack::claim_ready() {
    MutexLock lock(mutex_);
    if (!source_ || early_failed_ || invalid_) return std::nullopt;
    const ChunkSource& source = *source_;
    return schedule_.claim_ready([&source](std::uint64_t first, std::uint64_t end) { return source.holds(first, end); });
}

void StreamingUnpack::work() {
    // One helper fetches the directory; the others wait for it.
    while (!ensure_directory_known()) {
        {
            MutexLock lock(mutex_);
            if (directory_state_ != DirectoryState::Fetching) return;  // it cannot be had: nothing to do early
        }
        if (stop_) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::shared_ptr<ChunkSource> watched;
    std::shared_ptr<const Folder> staging;
    {
        MutexLock lock(mutex_);
        watched = source_;
        staging = staging_folder_;
    }
    if (!watched || !staging) return;
    UnpackBuffers buffers;
    std::vector<unsigned char> entry_buffer;  // a small entry's bytes, read whole
    EntryFolders folders(*staging);
    while (!stop_) {
        const bool whole = whole_;  // read first: once whole, an empty claim means nothing is left
        const std::uint64_t seen = watched->map().generation();
        const std::optional<UnpackSchedule::Claim> claim = claim_ready();
        if (!claim) {
            if (whole) return;
            // Woken when the transfers put more bytes on disk.
            watched->map().wait_for_change(seen, std::chrono::milliseconds(200));
            continue;
        }
        ZipItem item;
        std::shared_ptr<ChunkSource> source;
        std::uint64_t directory_offset = 0;
        {
            MutexLock lock(mutex_);
            item = directory_.items[claim->index];
            source = source_;
            directory_offset = directory_.directory_offset;
            wrote_any_ = true;
        }
        std::string failure;
        if (!source) {
            failure = "no source";
        } else {
            EntryBytes entry(*source, entry_buffer);
            const ArchiveSource& from =
                entry.hold(claim->first, claim->limit) ? static_cast<const ArchiveSource&>(entry) : *source;
            if (ErrorOr<void> located = locate_entry_data(from, directory_offset, item); located.is_error()) {
                failure = located.error().message;
            } else if (item.data_start() + item.compressed > claim->limit) {
                failure = "reaches into the next entry";  // shared bytes: the verified archive refuses them
            } else {
                failure = unpack_file(from, item, folders, buffers, &stop_);
            }
        }
        // What was unpacked, as the early directory and the local header said.
        const ZipEntryPrint print = failure.empty() ? entry_print(item) : ZipEntryPrint{};
        MutexLock lock(mutex_);
        if (failure.empty()) {
            ++figures_.files_early;
            figures_.bytes_early += item.uncompressed;
            schedule_.unpacked(claim->index);
            prints_[claim->index] = print;
        } else if (!stop_) {
            early_failed_ = true;  // the archive's unpacking will say what is wrong
        }
    }
}

bool StreamingUnpack::finish(const std::string& archive, ErrorInfo& error) {
    return finish_by([&](const ZipExtractor::AlreadyUnpacked& already, const ZipExtractor::BeforeWriting& before,
                         ErrorInfo& failure) { return ZipExtractor::extract(archive, staging_, failure, already, before); },
                     error);
}

bool StreamingUnpack::finish(const ArchiveSource& archive, std::uint64_t length, const std::string& name,
                             ErrorInfo& error) {
    return finish_by([&](const ZipExtractor::AlreadyUnpacked& already, const ZipExtractor::BeforeWriting& before,
                         ErrorInfo& failure) {
        return ZipExtractor::extract(archive, length, name, staging_, failure, already, before);
    }, error);
}

bool StreamingUnpack::finish_by(const Extract& extract, ErrorInfo& error) {
    release();
    std::vector<char> unpacked;  // by directory index: the early pass wrote it
    std::vector<ZipEntryPrint> prints;
    bool start_over = false;
    {
        // The early directory goes before the verified one is read: only
        // what each unpacked file was is kept.
        MutexLock lock(mutex_);
        start_over = invalid_;
        unpacked = schedule_.unpacked_flags();
        schedule_ = UnpackSchedule();
        prints = std::move(prints_);
        prints_ = {};
        directory_ = ZipDirectory();
        staging_folder_.reset();
        directory_state_ = DirectoryState::Unknown;
    }
    return_free_memory();
    if (start_over) empty_folder(staging_);

    // The early pass worked from a directory nobody had verified yet. Only the
    // verified archive's directory decides what is kept: a file the early pass
    // unpacked exactly as that directory lists it. Anything else in staging
    // goes before the archive's own unpacking makes the rest.
    std::vector<char> keep;
    const auto keep_only_what_it_lists = [&](const ZipDirectory& verified, ErrorInfo& failure) {
        if (!holds_engine_layout(verified, failure)) return false;
        keep.assign(verified.items.size(), 0);
        std::vector<std::uint32_t> kept_files;
        for (std::size_t i = 0; i < verified.items.size(); ++i) {
            const ZipItem& item = verified.items[i];
            if (start_over || item.kind != ZipItemKind::File || i >= unpacked.size() || !unpacked[i] || i >= prints.size() ||
                prints[i] != entry_print(item))
                continue;
            keep[i] = 1;
            kept_files.push_back(static_cast<std::uint32_t>(i));
        }
        prints = {};
        return keep_only_verified(staging_, PathIndex(verified, std::move(kept_files)), folders_needed(verified),
                                  failure);
    };
    std::size_t after = 0;
    Figures kept;
    const bool ok = extract(
        [&](std::size_t index, const ZipItem& item) {
            const bool kept_early = index < keep.size() && keep[index];
            if (kept_early) {
                ++kept.files_early;
                kept.bytes_early += item.uncompressed;
            } else {
                ++after;
            }
            return kept_early;
        },
        keep_only_what_it_lists, error);
    MutexLock lock(mutex_);
    figures_ = kept;
    figures_.files_after = after;
    return ok;
}

}  // namespace vantle
