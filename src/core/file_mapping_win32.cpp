#include "core/file_mapping.h"

#include <utility>

namespace vantle {

// Not mapped here: callers read and write the file as usual.
FileMapping::FileMapping(FileMapping&& other) noexcept { *this = std::move(other); }
FileMapping& FileMapping::operator=(FileMapping&& other) noexcept {
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    return *this;
}
FileMapping::~FileMapping() = default;
FileMapping FileMapping::for_reading(int, std::uint64_t, std::size_t) { return {}; }
FileMapping FileMapping::for_writing(int, std::size_t) { return {}; }

}  // namespace vantle
