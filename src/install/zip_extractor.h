#pragma once
#include <string>

#include "core/error.h"

namespace vantle {

// Unpacks a ZIP archive (stored and deflated entries) into a folder. The
// archive is read with positioned reads, entries on parallel threads, and
// every entry is streamed to its file through bounded buffers, so memory
// stays small whatever the archive holds.
class ZipExtractor {
public:
    [[nodiscard]] static bool extract(const std::string& zip_path, const std::string& dest_dir, ErrorInfo& error);

    // Empty, absolute, or holding ".." as a path component ("/" or "\" separated).
    [[nodiscard]] static bool is_unsafe_name(const std::string& name);
};

}  // namespace vantle
