#include "install/zip_directory.h"

#include <algorithm>
#include <cstring>

#include "core/fd.h"
#include "core/sha256.h"
#include "core/system.h"
#include "install/deflate.h"
#include "install/zip_links.h"
#include "install/zip_methods.h"
#include "install/zip_records.h"

namespace vantle {
namespace {

using namespace zip;

constexpr std::size_t kWindow = 256 * 1024;
constexpr std::size_t kEndSearch = EndRecord::kSize + 65'535;
constexpr std::uint64_t kMaxUnpackedBytes = std::uint64_t{1} << 44;  // 16 TiB: no engine is larger
// Engines hold tens of thousands of files; the list of entries is kept in
// memory, so a directory claiming far more is refused before it is read.
constexpr std::uint64_t kMaxEntries = 2'000'000;

// Positioned reads through one window, for walking the headers.
class HeaderReader {
public:
    HeaderReader(const ArchiveSource& source, std::uint64_t length) : source_(source), length_(length), window_(kWindow) {}
    // A pointer to `size` bytes at `offset` (size <= the window), or null past the end.
    const unsigned char* at(std::uint64_t offset, std::size_t size) {
        if (size > window_.size() || offset > length_ || length_ - offset < size) return nullptr;
        if (offset < start_ || offset + size > start_ + filled_) {
            start_ = offset;
            filled_ = static_cast<std::size_t>(std::min<std::uint64_t>(window_.size(), length_ - offset));
            if (!source_.read(start_, window_.data(), filled_)) {
                filled_ = 0;
                return nullptr;
            }
        }
        return window_.data() + (offset - start_);
    }

private:
    const ArchiveSource& source_;
    std::uint64_t length_;
    std::vector<unsigned char> window_;
    std::uint64_t start_ = 0;
    std::size_t filled_ = 0;
};

// The archive seen through a window of mapped bytes that only moves forward:
// reading the local headers front to back costs a mapping per window instead
// of a system call per header. What the window cannot serve (bytes behind it,
// large reads, a source that cannot be mapped) is read from the source. One
// thread.
class ForwardWindow final : public ArchiveSource {
public:
    // Bytes from `end` on (the central directory) are never mapped.
    ForwardWindow(const ArchiveSource& source, std::uint64_t end) : source_(source), end_(end) {}

    bool read(std::uint64_t offset, void* out, std::size_t size) const override {
        if (!serves(offset, size) && mappable_ && size <= kMappedWindow / 4 && offset >= start_ && offset < end_ &&
            end_ - offset >= size) {
            start_ = offset;
            window_ = FileMapping();  // one window mapped at a time
            window_ = source_.map(offset, static_cast<std::size_t>(std::min<std::uint64_t>(kMappedWindow, end_ - offset)));
            mappable_ = window_.data() != nullptr;
        }
        if (!serves(offset, size)) return source_.read(offset, out, size);
        std::memcpy(out, window_.data() + (offset - start_), size);
        return true;
    }
    FileMapping map(std::uint64_t offset, std::size_t size) const override { return source_.map(offset, size); }

private:
    static constexpr std::size_t kMappedWindow = 512 * 1024;
    bool serves(std::uint64_t offset, std::size_t size) const {
        return window_.data() && offset >= start_ && offset - start_ <= window_.size() &&
               window_.size() - (offset - start_) >= size;
    }

    const ArchiveSource& source_;
    const std::uint64_t end_;
    mutable FileMapping window_;
    mutable std::uint64_t start_ = 0;
    mutable bool mappable_ = true;
};

bool has_control_byte(std::string_view text) {
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) return true;
    }
    return false;
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Where the central directory lies, from the end record and, for ZIP64
// archives, the locator and the ZIP64 end record.
struct DirectorySpan {
    std::uint64_t entries = 0;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint64_t records_start = 0;  // the first byte of the end records
    bool zip64 = false;
};

ErrorOr<DirectorySpan> find_directory(const ArchiveSource& fd, std::uint64_t length, const std::string& archive) {
    DirectorySpan span;
    // The end record lies within the last 22 + 65,535 bytes (its comment is at most that long).
    const auto tail_size = static_cast<std::size_t>(std::min<std::uint64_t>(length, kEndSearch));
    std::vector<unsigned char> tail(tail_size);
    if (!fd.read(length - tail_size, tail.data(), tail_size))
        return failure(ErrorCode::INSTALL_FAILED, "cannot read zip file " + archive);
    std::size_t end = std::string::npos;
    for (std::size_t pos = tail_size - EndRecord::kSize;; --pos) {
        if (rd32(tail.data() + pos) == EndRecord::kSignature) {
            end = pos;
            break;
        }
        if (pos == 0) break;
    }
    if (end == std::string::npos)
        return failure(ErrorCode::INSTALL_FAILED, "not a zip file (no end-of-central-directory): " + archive);
    const std::uint64_t end_offset = length - tail_size + end;
    const EndRecord record = EndRecord::read(tail.data() + end);
    span.entries = record.entries;
    span.offset = record.directory_offset;
    span.size = record.directory_size;
    span.records_start = end_offset;

    // A ZIP64 archive has its locator right before the end record.
    const std::string corrupt = "corrupt zip64 end of central directory in " + archive;
    std::optional<Zip64Locator> locator;
    if (end >= Zip64Locator::kSize) {
        locator = Zip64Locator::read(tail.data() + end - Zip64Locator::kSize);
    } else if (end_offset >= Zip64Locator::kSize) {
        unsigned char bytes[Zip64Locator::kSize];
        if (fd.read(end_offset - Zip64Locator::kSize, bytes, sizeof bytes)) locator = Zip64Locator::read(bytes);
    }
    if (!locator) {
        if (record.needs_zip64) return failure(ErrorCode::INSTALL_FAILED, corrupt);
        return span;
    }
    const std::uint64_t locator_offset = end_offset - Zip64Locator::kSize;
    if (locator->disks > 1) return failure(ErrorCode::INSTALL_FAILED, "split zip archives are not supported: " + archive);
    if (locator->record_offset > locator_offset || locator_offset - locator->record_offset < Zip64EndRecord::kSize)
        return failure(ErrorCode::INSTALL_FAILED, corrupt);
    unsigned char bytes[Zip64EndRecord::kSize];
    if (!fd.read(locator->record_offset, bytes, sizeof bytes)) return failure(ErrorCode::INSTALL_FAILED, corrupt);
    const std::optional<Zip64EndRecord> big = Zip64EndRecord::read(bytes);
    if (!big) return failure(ErrorCode::INSTALL_FAILED, corrupt);
    span.entries = big->entries;
    span.offset = big->directory_offset;
    span.size = big->directory_size;
    span.records_start = locator->record_offset;
    span.zip64 = true;
    return span;
}

// The name as a path of "/"-separated parts, without empty or "." parts
// ("./bin//tool" is "bin/tool", as bsdtar writes and unzip reads it). "\" is
// a separator too (older Windows tools write it), on every platform.
std::string normal_path(std::string_view name) {
    std::string path;
    for (std::size_t start = 0; start < name.size();) {
        std::size_t end = start;
        while (end < name.size() && !is_separator(name[end])) ++end;
        const std::string_view part = name.substr(start, end - start);
        if (!part.empty() && part != ".") {
            if (!path.empty()) path += '/';
            path += part;
        }
        start = end + 1;
    }
    return path;
}

// The target of a link entry: its data, a short path.
ErrorOr<std::string> read_link_target(const ArchiveSource& source, const ZipItem& item) {
    const std::string bad = "zip entry " + std::string(item.name()) + " is a symbolic link with an unusable target";
    if (item.uncompressed == 0 || item.uncompressed > kMaxLinkTarget || item.compressed > kMaxLinkTarget + 1024)
        return failure(ErrorCode::INSTALL_FAILED, bad);
    std::string raw(static_cast<std::size_t>(item.compressed), '\0');
    if (!raw.empty() && !source.read(item.data_start(), raw.data(), raw.size()))
        return failure(ErrorCode::INSTALL_FAILED, "cannot read " + std::string(item.name()) + " from the archive");
    std::string target;
    if (item.method == 0) {
        target = std::move(raw);
    } else if (item.method == 8) {
        target.assign(static_cast<std::size_t>(item.uncompressed), '\0');
        if (inflate_whole(raw.data(), raw.size(), target.data(), target.size()) != Inflated::Whole)
            return failure(ErrorCode::INSTALL_FAILED, bad);
    } else {
        return unsupported_method_refusal(item.method, std::string(item.name()));
    }
    if (target.size() != item.uncompressed ||
        crc32_update(0, target.data(), target.size()) != item.crc)
        return failure(ErrorCode::INSTALL_FAILED, "failed to unpack " + std::string(item.name()) + ": CRC-32 mismatch");
    return target;
}

// Every path once, as a file or as a folder, never both, and nothing beneath
// a file or link. Checked over the entries sorted by path, so it costs four
// bytes an entry rather than a set of every name.
ErrorOr<void> check_paths_once(const std::vector<ZipItem>& items) {
    std::vector<std::uint32_t> order(items.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return items[a].path() < items[b].path(); });
    for (std::size_t i = 1; i < order.size(); ++i) {
        const ZipItem& a = items[order[i - 1]];
        const ZipItem& b = items[order[i]];
        if (a.path() == b.path() && (a.kind != ZipItemKind::Folder || b.kind != ZipItemKind::Folder))
            return failure(ErrorCode::INSTALL_FAILED, "zip archive holds " + std::string(b.name()) + " twice");
    }
    std::string beneath;
    for (const ZipItem& item : items) {
        if (item.kind == ZipItemKind::Folder) continue;
        beneath.assign(item.path());
        beneath += '/';
        const auto at = std::lower_bound(order.begin(), order.end(), std::string_view(beneath),
                                         [&](std::uint32_t i, std::string_view key) { return items[i].path() < key; });
        if (at != order.end() && items[*at].path().substr(0, beneath.size()) == beneath)
            return failure(ErrorCode::INSTALL_FAILED,
                           "zip entry " + std::string(items[*at].name()) + " lies inside a file of the archive");
    }
    return {};
}

}  // namespace

bool is_unsafe_zip_name(std::string_view name) {
    if (name.empty() || is_separator(name[0])) return true;
    // Every part must be a name this platform stores as written (on Windows
    // "C:x", "CON" or "a." would be a drive, a device or another name).
    for (std::size_t start = 0; start <= name.size();) {
        std::size_t end = start;
        while (end < name.size() && !is_separator(name[end])) ++end;
        if (!is_storable_name(name.substr(start, end - start))) return true;
        start = end + 1;
    }
    for (std::size_t i = 0; i + 1 < name.size(); ++i) {
        if (name[i] != '.' || name[i + 1] != '.') continue;
        const bool start_ok = i == 0 || is_separator(name[i - 1]);
        const bool end_ok = i + 2 == name.size() || is_separator(name[i + 2]);
        if (start_ok && end_ok) return true;
    }
    return false;
}

const char* ZipNames::add(std::string_view first, std::string_view second) {
    const std::size_t size = first.size() + second.size();
    if (blocks_.empty() || capacity_ - used_ < size) {
        capacity_ = std::max(kBlock, size);
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(capacity_));
        used_ = 0;
    }
    char* at = blocks_.back().get() + used_;
    std::copy(first.begin(), first.end(), at);
    std::copy(second.begin(), second.end(), at + first.size());
    used_ += size;
    return at;
}

static_assert(sizeof(ZipItem) <= 48, "an entry's record is what a directory of 300,000 entries costs");

ZipEntryPrint entry_print(const ZipItem& item) {
    Sha256 digest;
    const std::uint64_t numbers[] = {item.compressed,
                                     item.uncompressed,
                                     item.local_offset,
                                     item.data_skip,
                                     item.crc,
                                     item.method,
                                     static_cast<std::uint64_t>(item.mode),
                                     static_cast<std::uint64_t>(item.kind),
                                     item.name_size,
                                     item.path_size};
    digest.update(numbers, sizeof numbers);
    digest.update(item.name().data(), item.name().size());
    digest.update(item.path().data(), item.path().size());
    const std::vector<std::uint8_t> full = digest.finish();
    ZipEntryPrint print{};
    std::copy_n(full.begin(), print.size(), print.begin());
    return print;
}

ZipItem& ZipDirectory::add(ZipItem item, std::string_view name, std::string_view path) {
    // Most paths are the name itself or the name without its trailing separator.
    const bool prefix = name.substr(0, path.size()) == path;
    item.text = names->add(name, prefix ? std::string_view() : path);
    item.name_size = static_cast<std::uint16_t>(name.size());
    item.path_size = static_cast<std::uint16_t>(path.size());
    item.path_apart = !prefix;
    return items.emplace_back(item);
}

bool FileSource::read(std::uint64_t offset, void* out, std::size_t size) const { return read_at(fd_, offset, out, size); }

ErrorOr<ZipDirectory> read_central_directory(const ArchiveSource& source, std::uint64_t length,
                                             const std::string& archive) {
    ZipDirectory directory;
    if (length < EndRecord::kSize) return failure(ErrorCode::INSTALL_FAILED, "zip file too small: " + archive);
    TRY_ASSIGN(const DirectorySpan span, find_directory(source, length, archive));
    directory.zip64 = span.zip64;
    const std::string corrupt = "corrupt zip central directory in " + archive;
    // The directory lies between the entries' data and the end records, and
    // every entry takes at least a fixed header of it.
    if (span.offset > span.records_start || span.records_start - span.offset < span.size ||
        span.entries > span.size / CentralHeader::kSize)
        return failure(ErrorCode::INSTALL_FAILED, corrupt);
    directory.directory_offset = span.offset;
    if (span.entries == 0) return directory;
    if (span.entries > kMaxEntries)
        return failure(ErrorCode::INSTALL_FAILED,
                       "zip archive holds " + std::to_string(span.entries) + " entries, more than any engine: " + archive);

    HeaderReader reader(source, span.offset + span.size);
    std::vector<ZipItem>& items = directory.items;
    items.reserve(static_cast<std::size_t>(span.entries));  // bounded: each takes a header of the directory
    std::uint64_t offset = span.offset;
    for (std::uint64_t entry = 0; entry < span.entries; ++entry) {
        const unsigned char* fixed = reader.at(offset, CentralHeader::kSize);
        std::optional<CentralHeader> h = fixed ? CentralHeader::read(fixed) : std::nullopt;
        if (!h) return failure(ErrorCode::INSTALL_FAILED, corrupt);
        const unsigned char* name_bytes = reader.at(offset + CentralHeader::kSize, h->name_length);
        if (!name_bytes) return failure(ErrorCode::INSTALL_FAILED, corrupt);
        // Copied: the window moves on with the next read.
        const std::string name(reinterpret_cast<const char*>(name_bytes), h->name_length);
        const unsigned char* extra = reader.at(offset + CentralHeader::kSize + h->name_length, h->extra_length);
        if (!extra || !h->apply_zip64(extra, h->extra_length))
            return failure(ErrorCode::INSTALL_FAILED, "corrupt zip64 sizes for " + name + " in " + archive);
        offset += h->record_size();

        if (has_control_byte(name))
            return failure(ErrorCode::INSTALL_FAILED, "zip entry has a control character in its name");
        if (is_unsafe_zip_name(name))
            return failure(ErrorCode::INSTALL_FAILED, "zip entry has an unsafe path: " + name);
        // What cannot be unpacked is refused here, before any data is fetched.
        if (h->encrypted()) return encrypted_entry_refusal(name);
        if (!is_separator(name.back()) && !zip_method_supported(h->method))
            return unsupported_method_refusal(h->method, name);
        ZipItem item;
        item.method = static_cast<std::uint8_t>(std::min<unsigned>(h->method, 255));
        item.crc = h->crc;
        item.compressed = h->compressed;
        item.uncompressed = h->uncompressed;
        item.local_offset = h->local_offset;
        item.described = (h->flags & 0x0008) != 0;
        const unsigned unix_mode = h->unix_mode();
        const bool folder = is_separator(name.back());
        if (folder) {
            item.kind = ZipItemKind::Folder;
        } else if ((unix_mode & 0170000) == 0120000) {
            item.kind = ZipItemKind::Symlink;
        }
        // The archive's permission bits, never setuid, setgid or sticky, and
        // always readable and writable by the owner, whom uninstall and updates
        // act for. Entries without Unix bits keep the default.
        if (unix_mode != 0) item.mode = static_cast<std::uint16_t>((unix_mode & 0777) | 0600) & 0777;

        const std::string path = normal_path(name);
        if (path.empty()) {
            if (folder) continue;  // "./": the top folder itself
            return failure(ErrorCode::INSTALL_FAILED, "zip entry has an unsafe path: " + name);
        }
        if (!folder) {
            // The entries' data lies before the central directory.
            if (item.local_offset > span.offset || span.offset - item.local_offset < item.compressed)
                return failure(ErrorCode::INSTALL_FAILED, "truncated zip entry " + name);
            if (item.uncompressed > kMaxUnpackedBytes - directory.unpacked_bytes)
                return failure(ErrorCode::INSTALL_FAILED, "zip archive declares an impossible unpacked size");
            directory.unpacked_bytes += item.uncompressed;
        }
        directory.add(item, name, path);
    }
    TRY(check_paths_once(items));
    return directory;
}

ErrorOr<void> locate_entry_data(const ArchiveSource& source, std::uint64_t directory_offset, ZipItem& item,
                                std::string* link_target) {
    unsigned char bytes[LocalHeader::kSize];
    const std::optional<LocalHeader> local =
        source.read(item.local_offset, bytes, sizeof bytes) ? LocalHeader::read(bytes) : std::nullopt;
    if (!local) return failure(ErrorCode::INSTALL_FAILED, "corrupt zip local header for " + std::string(item.name()));
    const std::uint64_t data_start = local->data_offset(item.local_offset);
    if (data_start > directory_offset || directory_offset - data_start < item.compressed)
        return failure(ErrorCode::INSTALL_FAILED, "truncated zip entry " + std::string(item.name()));
    item.data_skip = static_cast<std::uint32_t>(data_start - item.local_offset);  // a header, a name and extras
    if (item.kind != ZipItemKind::Symlink) return {};
    TRY_ASSIGN(std::string target, read_link_target(source, item));
    if (link_target) *link_target = std::move(target);
    return {};
}

ErrorOr<void> check_entries_apart(const std::vector<ZipItem>& items) {
    // Each entry's bytes are its own: entries that share data or reach into
    // the directory are a forgery (one local entry listed many times is the
    // classic way to unpack far more than the archive holds).
    // Sorted by where they start, as indices: four bytes an entry.
    std::vector<std::uint32_t> order;
    order.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].kind != ZipItemKind::Folder) order.push_back(static_cast<std::uint32_t>(i));
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return items[a].local_offset < items[b].local_offset; });
    for (std::size_t i = 1; i < order.size(); ++i) {
        const ZipItem& before = items[order[i - 1]];
        const ZipItem& item = items[order[i]];
        if (item.local_offset < before.data_start() + before.compressed)
            return failure(ErrorCode::INSTALL_FAILED, "zip entries " + std::string(before.name()) + " and " +
                                                          std::string(item.name()) + " share their data");
    }
    return {};
}

ErrorOr<ZipDirectory> read_zip_directory(const ArchiveSource& source, std::uint64_t length, const std::string& archive) {
    TRY_ASSIGN(ZipDirectory directory, read_central_directory(source, length, archive));
    {
        // Front to back, through a mapped window where the source allows.
        std::vector<std::uint32_t> order;
        order.reserve(directory.items.size());
        for (std::size_t i = 0; i < directory.items.size(); ++i) {
            if (directory.items[i].kind != ZipItemKind::Folder) order.push_back(static_cast<std::uint32_t>(i));
        }
        std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
            const std::uint64_t x = directory.items[a].local_offset, y = directory.items[b].local_offset;
            return x < y || (x == y && a < b);
        });
        const ForwardWindow window(source, directory.directory_offset);
        for (const std::uint32_t i : order) {
            ZipItem& item = directory.items[i];
            std::string target;
            TRY(locate_entry_data(window, directory.directory_offset, item, &target));
            if (item.kind == ZipItemKind::Symlink) directory.link_targets[i] = std::move(target);
        }
    }
    TRY(check_entries_apart(directory.items));
    TRY(check_links_stay_inside(directory));
    return directory;
}

}  // namespace vantle
