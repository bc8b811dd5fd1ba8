#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/error_or.h"

namespace vantle {

// One part of a multipart/byteranges answer: bytes `first` onwards of the file.
struct RangePart {
    std::uint64_t first = 0;
    std::string_view bytes;  // into the body given
};

// The parts of a multipart/byteranges `body` whose Content-Type is
// `content_type`, in the order they came. Any other type, a part without a
// Content-Range, or a body shorter than its parts say is refused; with
// `cut_short`, a body that ends early gives the parts that are whole.
ErrorOr<std::vector<RangePart>> split_byteranges(std::string_view body, std::string_view content_type,
                                                 bool cut_short = false);

}  // namespace vantle
