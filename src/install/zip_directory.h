#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/error_or.h"
#include "install/archive_source.h"

namespace vantle {

enum class ZipItemKind { File, Folder, Symlink };

// One entry of an archive, checked and ready to unpack.
struct ZipItem {
    std::string name;  // as the archive spells it
    std::string path;  // the name without trailing separators
    ZipItemKind kind = ZipItemKind::File;
    std::uint32_t method = 0;
    std::uint32_t crc = 0;  // CRC-32 of the unpacked data, as the central directory declares it
    std::uint64_t compressed = 0;
    std::uint64_t uncompressed = 0;
    std::uint64_t local_offset = 0;
    std::uint64_t data_start = 0;
    unsigned mode = 0644;     // the archive's permission bits with owner rw; never setuid, setgid or sticky
    std::string link_target;  // symbolic links only
};

struct ZipDirectory {
    std::vector<ZipItem> items;  // in central-directory order
    std::uint64_t unpacked_bytes = 0;
    std::uint64_t directory_offset = 0;  // where the central directory starts: the entries lie before it
    bool zip64 = false;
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
// starts, which must lie before the directory) and a link's target ...
ErrorOr<void> locate_entry_data(const ArchiveSource& source, std::uint64_t directory_offset, ZipItem& item);
// ... and, with every entry located, that no two share bytes.
ErrorOr<void> check_entries_apart(const std::vector<ZipItem>& items);

// Empty, absolute, or holding ".." as a path component ("/" or "\" separated).
[[nodiscard]] bool is_unsafe_zip_name(const std::string& name);

}  // namespace vantle
