#include "install/zip_extractor.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "core/fd.h"
#include "core/files.h"
#include "core/system.h"
#include "install/zip_directory.h"

namespace vantle {
namespace {

constexpr std::size_t kBuffer = 256 * 1024;
// Room the unpacked files take beyond their bytes: a block per file at most,
// and the install's own records.
constexpr std::uint64_t kBlockPerFile = 4096;
constexpr std::uint64_t kSpareBytes = 64ull * 1024 * 1024;

// One file to write: the archive's item and where it goes.
struct Unpack {
    const std::string& name;
    std::string out;
    std::uint32_t method;
    std::uint64_t compressed;
    std::uint64_t uncompressed;
    std::uint64_t data_start;
    std::uint32_t crc;
    unsigned mode;
};

// Streams raw deflate data from the archive into `out` through bounded buffers.
// Returns "" or the failure text.
std::string inflate_entry(int zip, const Unpack& e, int out, unsigned char* in_buf, unsigned char* out_buf) {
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
            if (!read_at(zip, e.data_start + consumed, in_buf, take)) {
                reason = "zlib inflate failed";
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
std::string copy_stored(int zip, const Unpack& e, int out, unsigned char* buf) {
    if (e.compressed != e.uncompressed) return "stored entry size mismatch: " + e.name;
    uLong crc = crc32_z(0, nullptr, 0);
    for (std::uint64_t done = 0; done < e.compressed;) {
        const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(kBuffer, e.compressed - done));
        if (!read_at(zip, e.data_start + done, buf, take)) return "cannot read " + e.name + " from the archive";
        if (!write_all(out, buf, take)) return "failed writing " + e.out;
        crc = crc32_z(crc, buf, take);
        done += take;
    }
    if (crc != e.crc) return "failed to unpack " + e.name + ": CRC-32 mismatch";
    return {};
}

std::string write_entry(int zip, const Unpack& e, unsigned char* in_buf, unsigned char* out_buf) {
    UniqueFd out = open_file(e.out, OpenMode::Write, e.mode);
    if (!out) return "cannot write " + e.out;
    // The creation mode passes through the umask; an executable keeps its bits.
    if (e.mode != 0644 && !set_permissions(out.get(), e.mode)) return "cannot set the mode of " + e.out;
    std::string failure;
    if (e.method == 0) {
        failure = copy_stored(zip, e, out.get(), in_buf);
    } else if (e.method == 8) {
        if (e.uncompressed > 0) failure = inflate_entry(zip, e, out.get(), in_buf, out_buf);
    } else {
        failure = "unsupported zip compression method " + std::to_string(e.method) + " for " + e.name;
    }
    if (!out.close() && failure.empty()) failure = "failed writing " + e.out;
    if (!failure.empty()) remove_file(e.out);
    return failure;
}

// The archive, open for positioned reads; not open when it is not a regular file.
class ArchiveFile {
public:
    explicit ArchiveFile(const std::string& path) {
        if (!is_regular_file(path)) return;
        fd_ = open_file(path, OpenMode::Read);
        if (fd_) length_ = static_cast<std::uint64_t>(std::max<std::int64_t>(0, file_size(path)));
    }
    int fd() const { return fd_.get(); }
    std::uint64_t length() const { return length_; }

private:
    UniqueFd fd_;
    std::uint64_t length_ = 0;
};

// What unpacking takes on disk: the files' bytes, a block per entry, the margin.
std::uint64_t unpack_space(const ZipDirectory& directory) {
    return directory.unpacked_bytes + kBlockPerFile * directory.items.size() + kSpareBytes;
}

std::string megabytes(std::uint64_t bytes) { return std::to_string((bytes + 1'048'575) / 1'048'576); }

// Writes the files on a few threads; the first failure in archive order is reported.
std::string write_files(int zip, const std::vector<Unpack>& files) {
    std::atomic<std::size_t> next_index{0};
    std::atomic<bool> stop{false};
    std::mutex failure_lock;
    std::size_t failed_index = files.size();
    std::string failure;
    auto worker = [&] {
        auto in_buf = std::make_unique<unsigned char[]>(kBuffer);
        auto out_buf = std::make_unique<unsigned char[]>(kBuffer);
        for (;;) {
            const std::size_t i = next_index.fetch_add(1);
            if (i >= files.size() || stop.load()) return;
            std::string text = write_entry(zip, files[i], in_buf.get(), out_buf.get());
            if (!text.empty()) {
                std::lock_guard lock(failure_lock);
                if (i < failed_index) {
                    failed_index = i;
                    failure = std::move(text);
                }
                stop = true;
            }
        }
    };
    const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t thread_count = std::min<std::size_t>({hw, 4, files.size()});
    std::vector<std::thread> threads;
    for (std::size_t t = 1; t < thread_count; ++t) {
        try {
            threads.emplace_back(worker);
        } catch (const std::system_error&) {
            break;  // fewer helpers; this thread still does the work
        }
    }
    worker();
    for (std::thread& t : threads) t.join();
    return failure;
}

}  // namespace

bool ZipExtractor::is_unsafe_name(const std::string& name) { return is_unsafe_zip_name(name); }

bool ZipExtractor::space_needed(const std::string& zip_path, std::uint64_t& bytes, ErrorInfo& error) {
    ArchiveFile zip(zip_path);
    if (zip.fd() < 0) return fail(error, ErrorCode::INSTALL_FAILED, "cannot read zip file " + zip_path);
    ZipDirectory directory;
    if (!read_zip_directory(zip.fd(), zip.length(), zip_path, directory, error)) return false;
    bytes = unpack_space(directory);
    return true;
}

bool ZipExtractor::extract(const std::string& zip_path, const std::string& dest_dir, ErrorInfo& error) {
    ArchiveFile zip(zip_path);
    if (zip.fd() < 0) return fail(error, ErrorCode::INSTALL_FAILED, "cannot read zip file " + zip_path);
    // Everything is checked before anything is written.
    ZipDirectory directory;
    if (!read_zip_directory(zip.fd(), zip.length(), zip_path, directory, error)) return false;

    if (!ensure_directory(dest_dir)) return fail(error, ErrorCode::INSTALL_FAILED, "cannot create " + dest_dir);
    const std::uint64_t need = unpack_space(directory);
    if (const std::int64_t free = free_disk_space(dest_dir); free >= 0 && need > static_cast<std::uint64_t>(free)) {
        return fail(error, ErrorCode::DISK_FULL,
                    "Not enough disk space to unpack: need about " + megabytes(need) + " MiB free, but only " +
                        std::to_string(static_cast<std::uint64_t>(free) / 1'048'576) + " MiB is available.");
    }

    std::vector<Unpack> files;
    for (const ZipItem& item : directory.items) {
        const std::string out = join_path(dest_dir, item.path);
        if (item.kind == ZipItemKind::Folder) {
            if (!ensure_directory(out)) return fail(error, ErrorCode::INSTALL_FAILED, "cannot create dir " + out);
            continue;
        }
        if (const auto slash = item.path.find_last_of("/\\"); slash != std::string::npos) {
            if (!ensure_directory(join_path(dest_dir, item.path.substr(0, slash))))
                return fail(error, ErrorCode::INSTALL_FAILED, "cannot create dir for " + out);
        }
        if (item.kind == ZipItemKind::File)
            files.push_back({item.name, out, item.method, item.compressed, item.uncompressed, item.data_start, item.crc, item.mode});
    }
    if (std::string failure = write_files(zip.fd(), files); !failure.empty())
        return fail(error, ErrorCode::INSTALL_FAILED, failure);

    // Links last, so no file is ever written through one.
    for (const ZipItem& item : directory.items) {
        if (item.kind != ZipItemKind::Symlink) continue;
        const std::string out = join_path(dest_dir, item.path);
        if (!create_symlink(item.link_target, out))
            return fail(error, ErrorCode::INSTALL_FAILED, "cannot create the symbolic link " + out);
    }
    return true;
}

}  // namespace vantle
