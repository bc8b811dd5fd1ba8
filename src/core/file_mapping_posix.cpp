/*
 * Maps file ranges with mmap and hands them out as move-only objects. Both factories start from an
 * empty FileMapping and fill its fields only after mmap succeeds, so an earlier return carries
 * null data(). base_ and mapped_ are what munmap must be given, while data_ and size_ describe the
 * bytes the caller asked for.
 */
#include "core/file_mapping.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <utility>

#include "core/fd.h"

namespace vantle {

// The members' initializers run first, so the assignment finds base_ null and unmaps nothing.
FileMapping::FileMapping(FileMapping&& other) noexcept { *this = std::move(other); }

FileMapping& FileMapping::operator=(FileMapping&& other) noexcept {
    if (this != &other) {
        if (base_) ::munmap(base_, mapped_);
        base_ = std::exchange(other.base_, nullptr);
        mapped_ = std::exchange(other.mapped_, 0);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

FileMapping::~FileMapping() {
    if (base_) ::munmap(base_, mapped_);
}

FileMapping FileMapping::for_reading(int fd, std::uint64_t offset, std::size_t size) {
    FileMapping m;
    if (size == 0) return m;
    const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    // mmap takes only page-aligned offsets, so the mapping starts at the page holding offset. With
    // 4096-byte pages, offset 10000 and size 100 give start 8192, lead 1808, 1908 bytes mapped and
    // data_ at base + 1808.
    const std::uint64_t start = offset / page * page;
    const std::size_t lead = static_cast<std::size_t>(offset - start);
    void* base = ::mmap(nullptr, size + lead, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(start));
    if (base == MAP_FAILED) return m;
    (void)::madvise(base, size + lead, MADV_SEQUENTIAL);
    m.base_ = base;
    m.mapped_ = size + lead;
    m.data_ = static_cast<unsigned char*>(base) + lead;
    m.size_ = size;
    return m;
}

FileMapping FileMapping::for_writing(int fd, std::size_t size) {
    FileMapping m;
    // fallocate, not posix_fallocate: where the file system cannot reserve
    // room itself this fails rather than writing zeros first.
    if (size == 0 || ::fallocate(fd, 0, 0, static_cast<off_t>(size)) != 0) return m;
    void* base = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED) return m;
    m.base_ = base;
    m.mapped_ = size;
    m.data_ = static_cast<unsigned char*>(base);
    m.size_ = size;
    return m;
}

}  // namespace vantle
