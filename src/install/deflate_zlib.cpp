/*
 * Computes CRC-32 and inflates whole buffers with zlib, the latter as a single StreamInflater step
 * that must reach the stream's end.
 */
#include <zlib.h>

#include <limits>

#include "install/deflate.h"

namespace vantle {

std::uint32_t crc32_update(std::uint32_t crc, const void* data, std::size_t size) {
    // crc32_z takes a size_t length; crc32 takes a uInt, which would cut off sizes of 4 GiB and
    // more.
    return static_cast<std::uint32_t>(crc32_z(crc, static_cast<const Bytef*>(data), size));
}

Inflated inflate_whole(const void* in, std::size_t in_size, void* out, std::size_t out_size) {
    constexpr std::size_t kMost = std::numeric_limits<uInt>::max() - 1;
    if (in_size > kMost || out_size > kMost) return Inflated::Corrupt;
    StreamInflater inflater;
    if (!inflater.ready()) return Inflated::Corrupt;
    inflater.feed(in, in_size);
    std::size_t produced = 0;
    unsigned char spare = 0;
    // Room for out_size bytes; a stream that has not ended by then would make more.
    const StreamInflater::Step step =
        out_size == 0 ? inflater.inflate_into(&spare, 1, produced) : inflater.inflate_into(out, out_size, produced);
    // Only the spare byte can take `produced` past `out_size`: a stream that yields one byte where
    // 0 are expected ends with 1 > 0.
    if (step != StreamInflater::Step::End || produced > out_size) return Inflated::Corrupt;
    return produced == out_size ? Inflated::Whole : Inflated::Short;
}

}  // namespace vantle
