#include "install/zip_records.h"

namespace vantle::zip {

EndRecord EndRecord::read(const unsigned char* p) {
    EndRecord r;
    const std::uint32_t entries = rd16(p + 10);
    const std::uint32_t size = rd32(p + 12);
    const std::uint32_t offset = rd32(p + 16);
    r.entries = entries;
    r.directory_size = size;
    r.directory_offset = offset;
    r.comment_length = rd16(p + 20);
    r.needs_zip64 = entries == kMore16 || size == kMore32 || offset == kMore32;
    return r;
}

std::optional<Zip64Locator> Zip64Locator::read(const unsigned char* p) {
    if (rd32(p) != kSignature) return std::nullopt;
    Zip64Locator l;
    l.record_offset = rd64(p + 8);
    l.disks = rd32(p + 16);
    return l;
}

std::optional<Zip64EndRecord> Zip64EndRecord::read(const unsigned char* p) {
    if (rd32(p) != kSignature) return std::nullopt;
    Zip64EndRecord r;
    r.entries = rd64(p + 32);
    r.directory_size = rd64(p + 40);
    r.directory_offset = rd64(p + 48);
    return r;
}

std::optional<CentralHeader> CentralHeader::read(const unsigned char* p) {
    if (rd32(p) != kSignature) return std::nullopt;
    CentralHeader h;
    h.made_by_host = p[5];
    h.flags = rd16(p + 8);
    h.method = rd16(p + 10);
    h.crc = rd32(p + 16);
    h.compressed = rd32(p + 20);
    h.uncompressed = rd32(p + 24);
    h.name_length = rd16(p + 28);
    h.extra_length = rd16(p + 30);
    h.comment_length = rd16(p + 32);
    h.disk_start = rd16(p + 34);
    h.external = rd32(p + 38);
    h.local_offset = rd32(p + 42);
    return h;
}

bool CentralHeader::apply_zip64(const unsigned char* extra, std::size_t size) {
    const bool want_uncompressed = uncompressed == kMore32;
    const bool want_compressed = compressed == kMore32;
    const bool want_offset = local_offset == kMore32;
    if (!want_uncompressed && !want_compressed && !want_offset) return true;
    for (std::size_t at = 0; at + 4 <= size;) {
        const std::uint32_t id = rd16(extra + at);
        const std::size_t length = rd16(extra + at + 2);
        const unsigned char* field = extra + at + 4;
        if (length > size - at - 4) return false;
        at += 4 + length;
        if (id != kZip64Extra) continue;
        // Only the saturated fields are present, always in this order.
        std::size_t pos = 0;
        auto take = [&](std::uint64_t& value) {
            if (pos + 8 > length) return false;
            value = rd64(field + pos);
            pos += 8;
            return true;
        };
        if (want_uncompressed && !take(uncompressed)) return false;
        if (want_compressed && !take(compressed)) return false;
        if (want_offset && !take(local_offset)) return false;
        return true;
    }
    return false;
}

std::optional<LocalHeader> LocalHeader::read(const unsigned char* p) {
    if (rd32(p) != kSignature) return std::nullopt;
    LocalHeader h;
    h.name_length = rd16(p + 26);
    h.extra_length = rd16(p + 28);
    return h;
}

}  // namespace vantle::zip
