#include "install/zip_entry_writer.h"

#include <zlib.h>

#include <algorithm>

#include "core/fd.h"
#include "core/files.h"

namespace vantle {
namespace {

constexpr std::size_t kBuffer = kUnpackBuffer;
// One file to write: the archive's item and where it goes.
struct Unpack {
    const std::string& name;
    const std::string& out;
    std::uint32_t method;
    std::uint64_t compressed;
    std::uint64_t uncompressed;
    std::uint64_t data_start;
    std::uint32_t crc;
    unsigned mode;
};

// Streams raw deflate data from the archive into `out` through bounded buffers.
// Returns "" or the failure text.
std::string inflate_entry(const ArchiveSource& zip, const Unpack& e, int out, unsigned char* in_buf, unsigned char* out_buf,
                          const std::atomic<bool>* stop) {
    z_stream zs{};
    if (inflateInit2(&zs, -15) != Z_OK) return "failed to inflate " + e.name + ": zlib inflateInit failed";
    std::uint64_t consumed = 0;
    std::uint64_t produced = 0;
    uLong crc = crc32_z(0, nullptr, 0);
    std::string reason;
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        if (zs.avail_in == 0 && consumed < e.compressed) {
            const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(kBuffer, e.compressed - consumed));
            if (!zip.read(e.data_start + consumed, in_buf, take)) {
                reason = "zlib inflate failed";
                break;
            }
            if (stop && stop->load(std::memory_order_relaxed)) {
                reason = "stopped";
                break;
            }
            zs.next_in = in_buf;
            zs.avail_in = static_cast<uInt>(take);
            consumed += take;
        }
        zs.next_out = out_buf;
        zs.avail_out = static_cast<uInt>(kBuffer);
        rc = inflate(&zs, Z_NO_FLUSH);
        const std::size_t got = kBuffer - zs.avail_out;
        // Corrupt data, input that ends before the stream does, or more output
        // than the entry declares: the data does not fit its header.
        if ((rc != Z_OK && rc != Z_STREAM_END) || produced + got > e.uncompressed) {
            reason = "zlib inflate failed";
            break;
        }
        if (got > 0 && !write_all(out, out_buf, got)) {
            inflateEnd(&zs);
            return "failed writing " + e.out;
        }
        crc = crc32_z(crc, out_buf, got);
        produced += got;
    }
    inflateEnd(&zs);
    if (reason.empty() && produced != e.uncompressed) reason = "inflated size mismatch";
    if (reason.empty() && crc != e.crc) reason = "CRC-32 mismatch";
    return reason.empty() ? std::string() : "failed to inflate " + e.name + ": " + reason;
}

// Copies a stored entry, checking its CRC-32 on the way.
std::string copy_stored(const ArchiveSource& zip, const Unpack& e, int out, unsigned char* buf,
                        const std::atomic<bool>* stop) {
    if (e.compressed != e.uncompressed) return "stored entry size mismatch: " + e.name;
    uLong crc = crc32_z(0, nullptr, 0);
    for (std::uint64_t done = 0; done < e.compressed;) {
        const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(kBuffer, e.compressed - done));
        if (stop && stop->load(std::memory_order_relaxed)) return "stopped";
        if (!zip.read(e.data_start + done, buf, take)) return "cannot read " + e.name + " from the archive";
        if (!write_all(out, buf, take)) return "failed writing " + e.out;
        crc = crc32_z(crc, buf, take);
        done += take;
    }
    if (crc != e.crc) return "failed to unpack " + e.name + ": CRC-32 mismatch";
    return {};
}

}  // namespace

UnpackBuffers::UnpackBuffers()
    : in(std::make_unique<unsigned char[]>(kUnpackBuffer)), out(std::make_unique<unsigned char[]>(kUnpackBuffer)) {}

std::string unpack_file(const ArchiveSource& zip, const ZipItem& item, const std::string& out_path, UnpackBuffers& buffers,
                        const std::atomic<bool>* stop) {
    const Unpack e{item.name, out_path, item.method, item.compressed, item.uncompressed, item.data_start, item.crc, item.mode};
    unsigned char* in_buf = buffers.in.get();
    unsigned char* out_buf = buffers.out.get();
    UniqueFd out = open_file(e.out, OpenMode::Write, e.mode);
    if (!out) return "cannot write " + e.out;
    // The creation mode passes through the umask; an executable keeps its bits.
    if (e.mode != 0644 && !set_permissions(out.get(), e.mode)) return "cannot set the mode of " + e.out;
    std::string failure;
    if (e.method == 0) {
        failure = copy_stored(zip, e, out.get(), in_buf, stop);
    } else if (e.method == 8) {
        if (e.uncompressed > 0) failure = inflate_entry(zip, e, out.get(), in_buf, out_buf, stop);
    } else {
        failure = "unsupported zip compression method " + std::to_string(e.method) + " for " + e.name;
    }
    if (!out.close() && failure.empty()) failure = "failed writing " + e.out;
    if (!failure.empty()) remove_file(e.out);
    return failure;
}

}  // namespace vantle
