#include <libdeflate.h>

#include "install/deflate.h"

namespace vantle {

std::uint32_t crc32_update(std::uint32_t crc, const void* data, std::size_t size) {
    return libdeflate_crc32(crc, data, size);
}

Inflated inflate_whole(const void* in, std::size_t in_size, void* out, std::size_t out_size) {
    // One decompressor per thread: a few kilobytes, reused for every entry.
    thread_local struct Holder {
        libdeflate_decompressor* d = libdeflate_alloc_decompressor();
        ~Holder() { libdeflate_free_decompressor(d); }
    } holder;
    if (!holder.d) return Inflated::Corrupt;
    std::size_t produced = 0;
    switch (libdeflate_deflate_decompress(holder.d, in, in_size, out, out_size, &produced)) {
        case LIBDEFLATE_SUCCESS: return produced == out_size ? Inflated::Whole : Inflated::Short;
        default: return Inflated::Corrupt;  // damaged, or more than out_size bytes
    }
}

}  // namespace vantle
