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
    // For building damaged archives in tests: values written instead of the true ones.
    std::int64_t declared_size = -1;   // uncompressed size in the headers
    std::int32_t declared_method = -1; // compression method in the headers
};

// Builds a ZIP archive (stored or raw-deflated entries, Unix attributes).
std::string build_zip(const std::vector<ZipEntry>& entries, const std::string& comment = {});

}  // namespace vantle::devbackend
