#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace vantle::devbackend {

struct ZipEntry {
    std::string name;     // "/"-separated; a trailing "/" makes a folder entry
    std::string content;  // a symbolic link's target for links
    std::uint32_t mode = 0644;  // Unix permission bits stored in the external attributes
    bool deflate = true;
    bool symlink = false;
    // For building damaged archives in tests: values written instead of the true ones.
    std::int64_t declared_size = -1;   // uncompressed size in the headers
    std::int32_t declared_method = -1; // compression method in the headers
    // A data descriptor after the data, as streaming writers make them: 16
    // bytes (with its signature) or 12 (without); the local header then
    // carries no CRC or sizes. 0: none.
    int descriptor = 0;
};

struct ZipOptions {
    std::string comment;
    // ZIP64 records for every entry and the directory even when nothing needs
    // them; without it they are written only past the classic limits (4 GiB,
    // 65,535 entries).
    bool force_zip64 = false;
};

// Builds a ZIP archive (stored or raw-deflated entries, Unix attributes).
std::string build_zip(const std::vector<ZipEntry>& entries, const ZipOptions& options = {});

// Writes an archive to a file as it goes, for archives too large to hold in
// memory. finish() writes the directory; false on any write failure.
class ZipFileWriter {
public:
    ZipFileWriter(const std::string& path, ZipOptions options);
    ~ZipFileWriter();
    ZipFileWriter(const ZipFileWriter&) = delete;
    ZipFileWriter& operator=(const ZipFileWriter&) = delete;

    void add(const ZipEntry& entry);
    // An entry of `size` bytes of `byte`, deflated as it is made.
    void add_filled(const std::string& name, std::uint64_t size, char byte);
    [[nodiscard]] bool finish();

private:
    struct Central;
    void write(const std::string& bytes);
    void local_header(const Central& c, bool zip64_sizes);
    std::FILE* file_;
    ZipOptions options_;
    std::uint64_t offset_ = 0;
    std::vector<Central> central_;
    bool failed_ = false;
};

}  // namespace vantle::devbackend
