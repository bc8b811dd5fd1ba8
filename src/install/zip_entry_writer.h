#pragma once
#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

#include "install/archive_source.h"
#include "install/zip_directory.h"

namespace vantle {

inline constexpr std::size_t kUnpackBuffer = 256 * 1024;

// The two bounded buffers one unpacking thread streams every file through.
struct UnpackBuffers {
    UnpackBuffers();
    std::unique_ptr<unsigned char[]> in;
    std::unique_ptr<unsigned char[]> out;
};

// Writes one located file entry to `out_path` (stored or deflated, its CRC-32
// and size checked, its mode set). Returns "" or the failure, with no file
// left behind; "stopped" when `stop` was set meanwhile.
std::string unpack_file(const ArchiveSource& zip, const ZipItem& item, const std::string& out_path,
                        UnpackBuffers& buffers, const std::atomic<bool>* stop = nullptr);

}  // namespace vantle
