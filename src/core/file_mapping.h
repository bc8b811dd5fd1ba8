#pragma once
#include <cstddef>
#include <cstdint>

namespace vantle {

// Bytes of an open file seen through the system's page mapping, unmapped when
// this goes. Where the system cannot map them, `data()` is null and the caller
// reads and writes the file as usual.
class FileMapping {
public:
    FileMapping() = default;
    FileMapping(FileMapping&& other) noexcept;
    FileMapping& operator=(FileMapping&& other) noexcept;
    FileMapping(const FileMapping&) = delete;
    FileMapping& operator=(const FileMapping&) = delete;
    ~FileMapping();

    // Bytes [offset, offset + size) of `fd`, for reading. The file must not
    // shrink while mapped.
    static FileMapping for_reading(int fd, std::uint64_t offset, std::size_t size);
    // The new, empty file `fd` given room for `size` bytes on its disk first
    // (so a full disk is an error here, never a fault while writing), mapped
    // whole for writing.
    static FileMapping for_writing(int fd, std::size_t size);

    unsigned char* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    void* base_ = nullptr;  // what the system mapped (page aligned)
    std::size_t mapped_ = 0;
    unsigned char* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace vantle
