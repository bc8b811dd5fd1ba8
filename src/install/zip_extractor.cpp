#include "install/zip_extractor.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "core/fd.h"
#include "core/files.h"
#include "core/system.h"

namespace vantle {
namespace {

constexpr std::size_t kBuffer = 256 * 1024;
constexpr std::size_t kEocdSearch = 22 + 65'535;

std::uint32_t rd16(const unsigned char* p) { return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8); }
std::uint32_t rd32(const unsigned char* p) { return rd16(p) | (rd16(p + 2) << 16); }

// Positioned reads through one window, for walking the headers.
class HeaderReader {
public:
    HeaderReader(int fd, std::uint64_t length) : fd_(fd), length_(length), window_(kBuffer) {}
    // A pointer to `size` bytes at `offset` (size <= the window), or null past the end.
    const unsigned char* at(std::uint64_t offset, std::size_t size) {
        if (offset > length_ || length_ - offset < size) return nullptr;
        if (offset < start_ || offset + size > start_ + filled_) {
            start_ = offset;
            filled_ = static_cast<std::size_t>(std::min<std::uint64_t>(window_.size(), length_ - offset));
            if (!read_at(fd_, start_, window_.data(), filled_)) {
                filled_ = 0;
                return nullptr;
            }
        }
        return window_.data() + (offset - start_);
    }

private:
    int fd_;
    std::uint64_t length_;
    std::vector<unsigned char> window_;
    std::uint64_t start_ = 0;
    std::size_t filled_ = 0;
};

struct FileEntry {
    std::string name;
    std::string out;
    std::uint32_t method = 0;
    std::uint64_t compressed = 0;
    std::uint64_t uncompressed = 0;
    std::uint64_t data_start = 0;
    std::uint32_t crc = 0;  // CRC-32 of the unpacked data, as the central directory declares it
    unsigned mode = 0644;
};

// Where an entry's local header and data lie, for the overlap check.
struct Span {
    std::uint64_t first = 0;
    std::uint64_t end = 0;  // one past the last byte
    const std::string* name = nullptr;
};

constexpr std::uint64_t kMaxUnpackedBytes = std::uint64_t{1} << 44;  // 16 TiB: no engine is larger

bool has_control_byte(const std::string& name) {
    for (const char c : name) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) return true;
    }
    return false;
}

// Streams raw deflate data from the archive into `out` through bounded buffers.
// Returns "" or the failure text.
std::string inflate_entry(int zip, const FileEntry& e, int out, unsigned char* in_buf, unsigned char* out_buf) {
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
std::string copy_stored(int zip, const FileEntry& e, int out, unsigned char* buf) {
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

std::string write_entry(int zip, const FileEntry& e, unsigned char* in_buf, unsigned char* out_buf) {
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

}  // namespace

bool ZipExtractor::is_unsafe_name(const std::string& name) {
    if (name.empty() || name[0] == '/' || name[0] == '\\') return true;
    auto is_sep = [](char c) { return c == '/' || c == '\\'; };
    for (std::size_t i = 0; i + 1 < name.size(); ++i) {
        if (name[i] != '.' || name[i + 1] != '.') continue;
        const bool start_ok = i == 0 || is_sep(name[i - 1]);
        const bool end_ok = i + 2 == name.size() || is_sep(name[i + 2]);
        if (start_ok && end_ok) return true;
    }
    return false;
}

bool ZipExtractor::extract(const std::string& zip_path, const std::string& dest_dir, ErrorInfo& error) {
    ArchiveFile zip(zip_path);
    if (zip.fd() < 0) return fail(error, ErrorCode::INSTALL_FAILED, "cannot read zip file " + zip_path);
    const std::uint64_t length = zip.length();
    if (length < 22) return fail(error, ErrorCode::INSTALL_FAILED, "zip file too small: " + zip_path);

    // The end-of-central-directory record lies within the last 22 + 65,535 bytes.
    const auto tail_size = static_cast<std::size_t>(std::min<std::uint64_t>(length, kEocdSearch));
    std::vector<unsigned char> tail(tail_size);
    if (!read_at(zip.fd(), length - tail_size, tail.data(), tail_size)) return fail(error, ErrorCode::INSTALL_FAILED, "cannot read zip file " + zip_path);
    std::size_t eocd = std::string::npos;
    for (std::size_t pos = tail_size - 22;; --pos) {
        if (rd32(tail.data() + pos) == 0x06054B50) {
            eocd = pos;
            break;
        }
        if (pos == 0) break;
    }
    if (eocd == std::string::npos) return fail(error, ErrorCode::INSTALL_FAILED, "not a zip file (no end-of-central-directory): " + zip_path);
    const std::uint32_t count = rd16(tail.data() + eocd + 10);
    std::uint64_t offset = rd32(tail.data() + eocd + 16);
    tail.clear();
    tail.shrink_to_fit();

    if (!ensure_directory(dest_dir)) return fail(error, ErrorCode::INSTALL_FAILED, "cannot create " + dest_dir);
    if (count == 0) return true;

    // Walk the headers in archive order: every structural problem is found
    // before any file is written, and folders are made as they come.
    HeaderReader reader(zip.fd(), length);
    std::vector<FileEntry> files;
    std::vector<std::uint64_t> local_starts;  // beside `files`
    std::set<std::string> file_paths;
    std::set<std::string> dir_paths;
    std::uint64_t unpacked = 0;
    bool encrypted = false;
    const std::uint64_t directory = offset;  // the entries' data lies before the central directory
    for (std::uint32_t entry = 0; entry < count; ++entry) {
        const unsigned char* h = reader.at(offset, 46);
        if (!h || rd32(h) != 0x02014B50) return fail(error, ErrorCode::INSTALL_FAILED, "corrupt zip central directory in " + zip_path);
        FileEntry e;
        if (rd16(h + 8) & 0x0001) encrypted = true;
        e.method = rd16(h + 10);
        e.crc = rd32(h + 16);
        e.compressed = rd32(h + 20);
        e.uncompressed = rd32(h + 24);
        const std::size_t name_len = rd16(h + 28);
        const std::size_t extra_len = rd16(h + 30);
        const std::size_t comment_len = rd16(h + 32);
        const std::uint32_t external = rd32(h + 38);
        const std::uint64_t local = rd32(h + 42);
        // Unix archives carry permission bits: keep the execute bits, never setuid, setgid or sticky.
        if (h[5] == 3) e.mode |= (external >> 16) & 0111;
        const unsigned char* name = reader.at(offset + 46, name_len);
        if (!name) return fail(error, ErrorCode::INSTALL_FAILED, "corrupt zip central directory in " + zip_path);
        e.name.assign(reinterpret_cast<const char*>(name), name_len);
        const std::uint64_t next = offset + 46 + name_len + extra_len + comment_len;

        if (has_control_byte(e.name))
            return fail(error, ErrorCode::INSTALL_FAILED, "zip entry has a control character in its name");
        if (is_unsafe_name(e.name)) return fail(error, ErrorCode::INSTALL_FAILED, "zip entry has an unsafe path: " + e.name);
        if (encrypted) return fail(error, ErrorCode::INSTALL_FAILED, "zip entry is encrypted: " + e.name);
        e.out = join_path(dest_dir, e.name);
        // Every path once, as a file or as a folder, never both.
        const bool is_dir = e.name.back() == '/' || e.name.back() == '\\';
        std::string path = e.name;
        while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.pop_back();
        for (std::size_t cut = path.find_first_of("/\\"); cut != std::string::npos;
             cut = path.find_first_of("/\\", cut + 1)) {
            if (file_paths.count(path.substr(0, cut)))
                return fail(error, ErrorCode::INSTALL_FAILED, "zip entry " + e.name + " lies inside a file of the archive");
            dir_paths.insert(path.substr(0, cut));
        }
        if (file_paths.count(path) || (!is_dir && dir_paths.count(path)))
            return fail(error, ErrorCode::INSTALL_FAILED, "zip archive holds " + e.name + " twice");
        (is_dir ? dir_paths : file_paths).insert(path);
        if (is_dir) {
            if (!ensure_directory(e.out)) return fail(error, ErrorCode::INSTALL_FAILED, "cannot create dir " + e.out);
            offset = next;
            continue;
        }
        const unsigned char* lh = reader.at(local, 30);
        if (!lh || rd32(lh) != 0x04034B50) return fail(error, ErrorCode::INSTALL_FAILED, "corrupt zip local header for " + e.name);
        e.data_start = local + 30 + rd16(lh + 26) + rd16(lh + 28);
        if (e.data_start > directory || directory - e.data_start < e.compressed) {
            return fail(error, ErrorCode::INSTALL_FAILED, "truncated zip entry " + e.name);
        }
        if (e.uncompressed > kMaxUnpackedBytes - unpacked)
            return fail(error, ErrorCode::INSTALL_FAILED, "zip archive declares an impossible unpacked size");
        unpacked += e.uncompressed;
        if (const auto slash = e.out.rfind('/'); slash != std::string::npos) {
            if (!ensure_directory(e.out.substr(0, slash))) return fail(error, ErrorCode::INSTALL_FAILED, "cannot create dir for " + e.out);
        }
        local_starts.push_back(local);
        files.push_back(std::move(e));
        offset = next;
    }

    // Each entry's bytes are its own: entries that share data or reach into
    // the directory are a forgery (one local entry listed many times is the
    // classic way to unpack far more than the archive holds).
    std::vector<Span> spans;
    spans.reserve(files.size());
    for (const FileEntry& f : files) {
        spans.push_back({local_starts[spans.size()], f.data_start + f.compressed, &f.name});
    }
    std::stable_sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.first < b.first; });
    for (std::size_t i = 1; i < spans.size(); ++i) {
        if (spans[i].first < spans[i - 1].end)
            return fail(error, ErrorCode::INSTALL_FAILED,
                        "zip entries " + *spans[i - 1].name + " and " + *spans[i].name + " share their data");
    }
    // Everything it unpacks must fit, before a byte of it is written.
    if (const std::int64_t free = free_disk_space(dest_dir); free >= 0 && unpacked > static_cast<std::uint64_t>(free)) {
        return fail(error, ErrorCode::DISK_FULL,
                    "Not enough disk space to unpack: need about " + std::to_string(unpacked / 1'048'576 + 1) +
                        " MB free, but only " + std::to_string(static_cast<std::uint64_t>(free) / 1'048'576) +
                        " MB is available.");
    }

    // Write the files on a few threads; the first failure in archive order is reported.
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
            std::string text = write_entry(zip.fd(), files[i], in_buf.get(), out_buf.get());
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
    if (!failure.empty()) return fail(error, ErrorCode::INSTALL_FAILED, failure);
    return true;
}

}  // namespace vantle
