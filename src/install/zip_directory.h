#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error_or.h"
#include "install/archive_source.h"

namespace vantle {

enum class ZipItemKind : std::uint8_t { File, Folder, Symlink };

// Where the names of a directory's entries live: blocks that never move, so
// entries (and copies of them) can point into them for as long as one
// directory holding the arena lives. Hundreds of thousands of names cost
// their bytes and no allocation each.
class ZipNames {
public:
    // Stores `first` and right after it `second`; returns where `first` starts.
    const char* add(std::string_view first, std::string_view second = {});

private:
    static constexpr std::size_t kBlock = 1 << 20;
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::size_t capacity_ = 0;  // of the last block
    std::size_t used_ = 0;
};

// One entry of an archive, checked and ready to unpack: 48 bytes and its name
// in the directory's arena (hundreds of thousands of entries are normal).
struct ZipItem {
    std::uint64_t compressed = 0;
    std::uint64_t uncompressed = 0;
    std::uint64_t local_offset = 0;
    const char* text = nullptr;  // the name, then the path when it is not a prefix of the name
    std::uint32_t crc = 0;       // CRC-32 of the unpacked data, as the central directory declares it
    std::uint32_t data_skip = 0;  // from the local header to the data; 0 until located
    std::uint16_t name_size = 0;
    std::uint16_t path_size = 0;
    std::uint16_t mode : 12 = 0644;  // the archive's permission bits with owner rw; never setuid, setgid or sticky
    std::uint16_t path_apart : 1 = 0;
    std::uint16_t described : 1 = 0;  // a data descriptor follows the data
    std::uint8_t method = 0;  // 0 or 8 for files and links (others are refused); at most 255 for folders
    ZipItemKind kind = ZipItemKind::File;

    // As the archive spells it.
    std::string_view name() const { return {text, name_size}; }
    // The name as "/"-separated parts, without empty or "." parts or trailing separators.
    std::string_view path() const { return {path_apart ? text + name_size : text, path_size}; }
    // The folder the entry needs: itself for a folder, the one holding it
    // otherwise (empty at the archive's top).
    std::string_view folder() const {
        const std::string_view p = path();
        if (kind == ZipItemKind::Folder) return p;
        const std::size_t slash = p.find_last_of('/');
        return slash == std::string_view::npos ? std::string_view() : p.substr(0, slash);
    }
    // Where the entry's data starts, once its local header was read.
    std::uint64_t data_start() const { return local_offset + data_skip; }
};

struct ZipDirectory {
    std::vector<ZipItem> items;  // in central-directory order
    std::shared_ptr<ZipNames> names = std::make_shared<ZipNames>();
    // The targets of symbolic links, by item index (known once located).
    std::map<std::size_t, std::string> link_targets;
    std::uint64_t unpacked_bytes = 0;
    std::uint64_t directory_offset = 0;  // where the central directory starts: the entries lie before it
    bool zip64 = false;

    // Adds an entry named `name` whose path is `path`, its other fields from `item`.
    ZipItem& add(ZipItem item, std::string_view name, std::string_view path);
    const std::string* link_target(std::size_t index) const {
        const auto it = link_targets.find(index);
        return it == link_targets.end() ? nullptr : &it->second;
    }
};

// The longest link target accepted (a path, not data).
inline constexpr std::uint64_t kMaxLinkTarget = 4095;

// Reads the central directory of an archive of `length` bytes and checks
// everything that can be checked before a byte is written: ZIP64 records,
// every range inside the archive, entries that share data, unsafe or doubled
// names, encrypted entries, sizes, and symbolic links that would lead outside
// the folder. `archive` names the file in messages.
ErrorOr<ZipDirectory> read_zip_directory(const ArchiveSource& source, std::uint64_t length, const std::string& archive);

// The same in steps, for an archive whose entries are still arriving: the
// central directory alone (names, sizes, ranges; `data_start` and link
// targets unknown yet), ...
ErrorOr<ZipDirectory> read_central_directory(const ArchiveSource& source, std::uint64_t length,
                                             const std::string& archive);
// ... then, once an entry's bytes are there, its local header (where its data
// starts, which must lie before the directory) and a link's target (into
// `link_target`, which links need) ...
ErrorOr<void> locate_entry_data(const ArchiveSource& source, std::uint64_t directory_offset, ZipItem& item,
                                std::string* link_target = nullptr);
// ... and, with every entry located, that no two share bytes.
ErrorOr<void> check_entries_apart(const std::vector<ZipItem>& items);

// What an entry says about its bytes and where they go (name, path, kind,
// method, CRC-32, sizes, offsets, mode), as 64 bits of its SHA-256: two
// entries with the same print unpack to the same file (finding another entry
// for a given print takes about 2^64 tries).
using ZipEntryPrint = std::array<std::uint8_t, 8>;
ZipEntryPrint entry_print(const ZipItem& item);

// Empty, absolute, or holding ".." as a path component ("/" or "\" separated).
[[nodiscard]] bool is_unsafe_zip_name(std::string_view name);

}  // namespace vantle
