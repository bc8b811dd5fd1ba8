#include "zip_writer.h"

#include <zlib.h>

namespace vantle::devbackend {
namespace {

void put16(std::string& out, std::uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

std::string raw_deflate(const std::string& data) {
    z_stream zs{};
    deflateInit2(&zs, Z_BEST_SPEED, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&zs, static_cast<uLong>(data.size())), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

}  // namespace

std::string build_zip(const std::vector<ZipEntry>& entries, const std::string& comment) {
    std::string out;
    std::string central;
    for (const ZipEntry& e : entries) {
        const bool folder = !e.name.empty() && e.name.back() == '/';
        const bool deflated = e.deflate && !folder && !e.content.empty();
        const std::string data = deflated ? raw_deflate(e.content) : e.content;
        const auto crc = static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(e.content.data()), static_cast<uInt>(e.content.size())));
        const auto offset = static_cast<std::uint32_t>(out.size());
        const std::uint32_t method =
            e.declared_method >= 0 ? static_cast<std::uint32_t>(e.declared_method) : (deflated ? 8u : 0u);
        const auto size = e.declared_size >= 0 ? static_cast<std::uint32_t>(e.declared_size)
                                               : static_cast<std::uint32_t>(e.content.size());
        const std::uint32_t unix_mode = (folder ? 0040000u : 0100000u) | (e.mode & 0777u);

        put32(out, 0x04034b50);
        put16(out, 20);  // version needed
        put16(out, 0);   // flags
        put16(out, method);
        put16(out, 0);       // time
        put16(out, 0x5821);  // date: 2024-01-01
        put32(out, crc);
        put32(out, static_cast<std::uint32_t>(data.size()));
        put32(out, size);
        put16(out, static_cast<std::uint32_t>(e.name.size()));
        put16(out, 0);
        out += e.name;
        out += data;

        put32(central, 0x02014b50);
        put16(central, (3u << 8) | 20u);  // made by Unix
        put16(central, 20);
        put16(central, 0);
        put16(central, method);
        put16(central, 0);
        put16(central, 0x5821);
        put32(central, crc);
        put32(central, static_cast<std::uint32_t>(data.size()));
        put32(central, size);
        put16(central, static_cast<std::uint32_t>(e.name.size()));
        put16(central, 0);  // extra
        put16(central, 0);  // comment
        put16(central, 0);  // disk
        put16(central, 0);  // internal attributes
        put32(central, unix_mode << 16);
        put32(central, offset);
        central += e.name;
    }
    const auto central_offset = static_cast<std::uint32_t>(out.size());
    out += central;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put32(out, static_cast<std::uint32_t>(central.size()));
    put32(out, central_offset);
    put16(out, static_cast<std::uint32_t>(comment.size() & 0xFFFF));
    out += comment;
    return out;
}

}  // namespace vantle::devbackend
