#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace vantle::devbackend {

struct ZipEntry {
    std::string name;     // "/"-separated; a trailing "/" makes a folder entry
    std::string content;
    std::uint32_t mode = 0644;  // Unix permission bits stored in the external attributes
    bool deflate = true;
};

// Builds a ZIP archive (stored or raw-deflated entries, Unix attributes).
std::string build_zip(const std::vector<ZipEntry>& entries);

}  // namespace vantle::devbackend
