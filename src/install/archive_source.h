#pragma once
#include <cstddef>
#include <cstdint>

#include "core/file_mapping.h"

namespace vantle {

// The bytes of an archive by position: a file on disk, or a download whose
// parts are still arriving. A read of bytes the source does not hold fails.
class ArchiveSource {
public:
    virtual ~ArchiveSource() = default;
    [[nodiscard]] virtual bool read(std::uint64_t offset, void* out, std::size_t size) const = 0;
    // The bytes mapped in place, where the source is a whole file that does
    // not change while unpacked; otherwise an empty mapping (read them).
    virtual FileMapping map(std::uint64_t, std::size_t) const { return {}; }
};

// An open file, read with positioned reads (safe from several threads).
class FileSource final : public ArchiveSource {
public:
    explicit FileSource(int fd) : fd_(fd) {}
    [[nodiscard]] bool read(std::uint64_t offset, void* out, std::size_t size) const override;
    FileMapping map(std::uint64_t offset, std::size_t size) const override {
        return FileMapping::for_reading(fd_, offset, size);
    }

private:
    int fd_;
};

}  // namespace vantle
