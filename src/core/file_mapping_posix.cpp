#include "core/file_mapping.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "core/fd.h"

namespace vantle {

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

FileMapping FileMapping::joined(std::span<const Piece> pieces) {
    FileMapping m;
    if (pieces.empty()) return m;
    if (pieces.size() == 1) return for_reading(pieces[0].fd, pieces[0].offset, pieces[0].size);
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const auto largest = std::max_element(pieces.begin(), pieces.end(),
                                          [](const Piece& a, const Piece& b) { return a.size < b.size; });
    std::size_t before = 0, total = 0;
    for (auto p = pieces.begin(); p != pieces.end(); ++p) {
        if (p < largest) before += p->size;
        total += p->size;
    }
    if (total == 0) return m;
    // The run starts `skew` bytes into the region, so that the largest piece
    // lands where its file offset falls within a page, as mapping needs.
    const std::size_t lead = static_cast<std::size_t>(largest->offset % page);
    const std::size_t skew = (lead + page - before % page) % page;
    const std::size_t length = (skew + total + page - 1) / page * page;
    void* base = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return m;
    m.base_ = base;
    m.mapped_ = length;
    m.data_ = static_cast<unsigned char*>(base) + skew;
    m.size_ = total;
    // Private, so the others' bytes can be written over its first and last
    // pages; pages wholly past the file's end are never mapped.
    unsigned char* at = m.data_ + before - lead;
    const std::size_t span = (lead + largest->size + page - 1) / page * page;
    if (::mmap(at, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED, largest->fd,
               static_cast<off_t>(largest->offset - lead)) == MAP_FAILED)
        return {};
    (void)::madvise(at, span, MADV_SEQUENTIAL);
    std::size_t position = 0;
    for (auto p = pieces.begin(); p != pieces.end(); position += p->size, ++p) {
        if (p != largest && !read_at(p->fd, p->offset, m.data_ + position, p->size)) return {};
    }
    return m;
}

}  // namespace vantle
