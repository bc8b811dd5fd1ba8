#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "core/error.h"
#include "install/archive_source.h"
#include "install/zip_directory.h"

namespace vantle {

// Unpacks a ZIP archive (ZIP64 included; stored and deflated entries,
// folders and symbolic links) into a folder. The whole directory is checked
// before anything is written; files are read with positioned reads, on
// parallel threads, streamed through bounded buffers so memory stays small
// whatever the archive holds; links are made last.
class ZipExtractor {
public:
    // Files for which `already` answers true (given their index in the
    // directory and the entry) were unpacked into `dest_dir` before and are
    // left as they are.
    using AlreadyUnpacked = std::function<bool(std::size_t index, const ZipItem& item)>;
    // Called with the checked directory before anything is written (and
    // before `already`), to put `dest_dir` in order for it; false stops.
    using BeforeWriting = std::function<bool(const ZipDirectory& directory, ErrorInfo& error)>;
    [[nodiscard]] static bool extract(const std::string& zip_path, const std::string& dest_dir, ErrorInfo& error,
                                      const AlreadyUnpacked& already = {}, const BeforeWriting& before_writing = {});
    // The same for an archive of `length` bytes read from `zip` (`name` is how
    // failures call it).
    [[nodiscard]] static bool extract(const ArchiveSource& zip, std::uint64_t length, const std::string& name,
                                      const std::string& dest_dir, ErrorInfo& error, const AlreadyUnpacked& already = {},
                                      const BeforeWriting& before_writing = {});

    // The disk space unpacking the archive takes: its files' bytes, a block
    // per entry and a margin for the install's own records.
    [[nodiscard]] static bool space_needed(const std::string& zip_path, std::uint64_t& bytes, ErrorInfo& error);
    static std::uint64_t space_for(const ZipDirectory& directory);

    // Empty, absolute, or holding ".." as a path component ("/" or "\" separated).
    [[nodiscard]] static bool is_unsafe_name(std::string_view name);
};

}  // namespace vantle
