#pragma once
#include <cstddef>
#include <cstdint>

namespace vantle {

// The bytes of an archive by position: a file on disk, or a download whose
// parts are still arriving. A read of bytes the source does not hold fails.
class ArchiveSource {
public:
    virtual ~ArchiveSource() = default;
    [[nodiscard]] virtual bool read(std::uint64_t offset, void* out, std::size_t size) const = 0;
};

// An open file, read with positioned reads (safe from several threads).
class FileSource final : public ArchiveSource {
public:
    explicit FileSource(int fd) : fd_(fd) {}
    [[nodiscard]] bool read(std::uint64_t offset, void* out, std::size_t size) const override;

private:
    int fd_;
};

}  // namespace vantle
