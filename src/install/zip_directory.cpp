#include "install/zip_directory.h"

#include <algorithm>
#include <map>
#include <set>

#include "core/fd.h"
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

bool has_control_byte(const std::string& text) {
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
std::string normal_path(const std::string& name) {
    std::string path;
    for (std::size_t start = 0; start < name.size();) {
        std::size_t end = start;
        while (end < name.size() && !is_separator(name[end])) ++end;
        const std::string_view part = std::string_view(name).substr(start, end - start);
        if (!part.empty() && part != ".") {
            if (!path.empty()) path += '/';
            path += part;
        }
        start = end + 1;
    }
    return path;
}

// The target of a link entry: its data, a short path.
ErrorOr<void> read_link_target(const ArchiveSource& source, ZipItem& item) {
    const std::string bad = "zip entry " + item.name + " is a symbolic link with an unusable target";
    if (item.uncompressed == 0 || item.uncompressed > kMaxLinkTarget || item.compressed > kMaxLinkTarget + 1024)
        return failure(ErrorCode::INSTALL_FAILED, bad);
    std::string raw(static_cast<std::size_t>(item.compressed), '\0');
    if (!raw.empty() && !source.read(item.data_start, raw.data(), raw.size()))
        return failure(ErrorCode::INSTALL_FAILED, "cannot read " + item.name + " from the archive");
    std::string target;
    if (item.method == 0) {
        target = std::move(raw);
    } else if (item.method == 8) {
        target.assign(static_cast<std::size_t>(item.uncompressed), '\0');
        if (inflate_whole(raw.data(), raw.size(), target.data(), target.size()) != Inflated::Whole)
            return failure(ErrorCode::INSTALL_FAILED, bad);
    } else {
        return unsupported_method_refusal(item.method, item.name);
    }
    if (target.size() != item.uncompressed ||
        crc32_update(0, target.data(), target.size()) != item.crc)
        return failure(ErrorCode::INSTALL_FAILED, "failed to unpack " + item.name + ": CRC-32 mismatch");
    item.link_target = std::move(target);
    return {};
}

}  // namespace

bool is_unsafe_zip_name(const std::string& name) {
    if (name.empty() || is_separator(name[0])) return true;
    // Every part must be a name this platform stores as written (on Windows
    // "C:x", "CON" or "a." would be a drive, a device or another name).
    for (std::size_t start = 0; start <= name.size();) {
        std::size_t end = start;
        while (end < name.size() && !is_separator(name[end])) ++end;
        if (!is_storable_name(std::string_view(name).substr(start, end - start))) return true;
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
    std::set<std::string> file_paths;  // links count as files: nothing may lie beneath them
    std::set<std::string> dir_paths;
    std::vector<ZipItem>& items = directory.items;
    items.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(span.entries, 65'536)));
    std::uint64_t offset = span.offset;
    for (std::uint64_t entry = 0; entry < span.entries; ++entry) {
        const unsigned char* fixed = reader.at(offset, CentralHeader::kSize);
        std::optional<CentralHeader> h = fixed ? CentralHeader::read(fixed) : std::nullopt;
        if (!h) return failure(ErrorCode::INSTALL_FAILED, corrupt);
        const unsigned char* name = reader.at(offset + CentralHeader::kSize, h->name_length);
        if (!name) return failure(ErrorCode::INSTALL_FAILED, corrupt);
        ZipItem item;
        item.name.assign(reinterpret_cast<const char*>(name), h->name_length);
        const unsigned char* extra = reader.at(offset + CentralHeader::kSize + h->name_length, h->extra_length);
        if (!extra || !h->apply_zip64(extra, h->extra_length))
            return failure(ErrorCode::INSTALL_FAILED, "corrupt zip64 sizes for " + item.name + " in " + archive);
        offset += h->record_size();

        if (has_control_byte(item.name))
            return failure(ErrorCode::INSTALL_FAILED, "zip entry has a control character in its name");
        if (is_unsafe_zip_name(item.name))
            return failure(ErrorCode::INSTALL_FAILED, "zip entry has an unsafe path: " + item.name);
        // What cannot be unpacked is refused here, before any data is fetched.
        if (h->encrypted()) return encrypted_entry_refusal(item.name);
        if (!is_separator(item.name.back()) && !zip_method_supported(h->method))
            return unsupported_method_refusal(h->method, item.name);
        item.method = h->method;
        item.crc = h->crc;
        item.compressed = h->compressed;
        item.uncompressed = h->uncompressed;
        item.local_offset = h->local_offset;
        const unsigned unix_mode = h->unix_mode();
        const bool folder = is_separator(item.name.back());
        if (folder) {
            item.kind = ZipItemKind::Folder;
        } else if ((unix_mode & 0170000) == 0120000) {
            item.kind = ZipItemKind::Symlink;
        }
        // The archive's permission bits, never setuid, setgid or sticky, and
        // always readable and writable by the owner, whom uninstall and updates
        // act for. Entries without Unix bits keep the default.
        if (unix_mode != 0) item.mode = (unix_mode & 0777) | 0600;

        // Every path once, as a file or as a folder, never both.
        std::string path = normal_path(item.name);
        if (path.empty()) {
            if (folder) continue;  // "./": the top folder itself
            return failure(ErrorCode::INSTALL_FAILED, "zip entry has an unsafe path: " + item.name);
        }
        for (std::size_t cut = path.find_first_of("/\\"); cut != std::string::npos;
             cut = path.find_first_of("/\\", cut + 1)) {
            if (file_paths.count(path.substr(0, cut)))
                return failure(ErrorCode::INSTALL_FAILED, "zip entry " + item.name + " lies inside a file of the archive");
            dir_paths.insert(path.substr(0, cut));
        }
        if (file_paths.count(path) || (!folder && dir_paths.count(path)))
            return failure(ErrorCode::INSTALL_FAILED, "zip archive holds " + item.name + " twice");
        (folder ? dir_paths : file_paths).insert(path);
        item.path = std::move(path);
        if (!folder) {
            // The entries' data lies before the central directory.
            if (item.local_offset > span.offset || span.offset - item.local_offset < item.compressed)
                return failure(ErrorCode::INSTALL_FAILED, "truncated zip entry " + item.name);
            if (item.uncompressed > kMaxUnpackedBytes - directory.unpacked_bytes)
                return failure(ErrorCode::INSTALL_FAILED, "zip archive declares an impossible unpacked size");
            directory.unpacked_bytes += item.uncompressed;
        }
        items.push_back(std::move(item));
    }
    return directory;
}

ErrorOr<void> locate_entry_data(const ArchiveSource& source, std::uint64_t directory_offset, ZipItem& item) {
    unsigned char bytes[LocalHeader::kSize];
    const std::optional<LocalHeader> local =
        source.read(item.local_offset, bytes, sizeof bytes) ? LocalHeader::read(bytes) : std::nullopt;
    if (!local) return failure(ErrorCode::INSTALL_FAILED, "corrupt zip local header for " + item.name);
    item.data_start = local->data_offset(item.local_offset);
    if (item.data_start > directory_offset || directory_offset - item.data_start < item.compressed)
        return failure(ErrorCode::INSTALL_FAILED, "truncated zip entry " + item.name);
    if (item.kind == ZipItemKind::Symlink) return read_link_target(source, item);
    return {};
}

ErrorOr<void> check_entries_apart(const std::vector<ZipItem>& items) {
    // Each entry's bytes are its own: entries that share data or reach into
    // the directory are a forgery (one local entry listed many times is the
    // classic way to unpack far more than the archive holds).
    struct Span {
        std::uint64_t first;
        std::uint64_t end;  // one past the last byte
        const std::string* name;
    };
    std::vector<Span> spans;
    for (const ZipItem& item : items) {
        if (item.kind != ZipItemKind::Folder) spans.push_back({item.local_offset, item.data_start + item.compressed, &item.name});
    }
    std::stable_sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.first < b.first; });
    for (std::size_t i = 1; i < spans.size(); ++i) {
        if (spans[i].first < spans[i - 1].end)
            return failure(ErrorCode::INSTALL_FAILED,
                           "zip entries " + *spans[i - 1].name + " and " + *spans[i].name + " share their data");
    }
    return {};
}

ErrorOr<ZipDirectory> read_zip_directory(const ArchiveSource& source, std::uint64_t length, const std::string& archive) {
    TRY_ASSIGN(ZipDirectory directory, read_central_directory(source, length, archive));
    for (ZipItem& item : directory.items) {
        if (item.kind != ZipItemKind::Folder) TRY(locate_entry_data(source, directory.directory_offset, item));
    }
    TRY(check_entries_apart(directory.items));
    TRY(check_links_stay_inside(directory.items));
    return directory;
}

}  // namespace vantle
