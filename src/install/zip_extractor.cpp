#include "install/zip_extractor.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/files.h"
#include "core/system.h"

namespace vantle {
namespace {

constexpr std::size_t kOutBuffer = 256 * 1024;

std::uint32_t rd16(const unsigned char* p) { return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8); }
std::uint32_t rd32(const unsigned char* p) { return rd16(p) | (rd16(p + 2) << 16); }

// A read-only view of the whole archive.
class MappedFile {
public:
    explicit MappedFile(const std::string& path) {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) return;
        struct stat st{};
        if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
        size_ = static_cast<std::size_t>(st.st_size);
        if (size_ > 0) {
            void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
            if (p == MAP_FAILED) {
                ::close(fd_);
                fd_ = -1;
                return;
            }
            data_ = static_cast<const unsigned char*>(p);
            ::madvise(p, size_, MADV_SEQUENTIAL);
        }
    }
    ~MappedFile() {
        if (data_) ::munmap(const_cast<unsigned char*>(data_), size_);
        if (fd_ >= 0) ::close(fd_);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    bool ok() const { return fd_ >= 0; }
    const unsigned char* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    int fd_ = -1;
    const unsigned char* data_ = nullptr;
    std::size_t size_ = 0;
};

bool write_all(int fd, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, std::min<std::size_t>(size, 1 << 30));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool fail(ErrorInfo& error, std::string message) {
    error.set(ErrorCode::INSTALL_FAILED, std::move(message));
    return false;
}

// Inflates raw deflate data straight into `fd` through one bounded buffer.
// Returns an empty string or the reason for failure.
std::string inflate_to(int fd, const unsigned char* in, std::size_t in_size, std::uint64_t expected,
                       const std::string& out_path, bool& write_failed) {
    z_stream zs{};
    if (inflateInit2(&zs, -15) != Z_OK) return "zlib inflateInit failed";
    std::unique_ptr<unsigned char[]> buf(new unsigned char[kOutBuffer]);
    std::uint64_t produced = 0;
    std::size_t offset = 0;
    int rc = Z_OK;
    std::string reason;
    while (rc != Z_STREAM_END) {
        if (zs.avail_in == 0 && offset < in_size) {
            const std::size_t take = std::min<std::size_t>(in_size - offset, 1u << 30);
            zs.next_in = const_cast<Bytef*>(in + offset);
            zs.avail_in = static_cast<uInt>(take);
            offset += take;
        }
        zs.next_out = buf.get();
        zs.avail_out = static_cast<uInt>(kOutBuffer);
        rc = inflate(&zs, Z_NO_FLUSH);
        const std::size_t got = kOutBuffer - zs.avail_out;
        if (rc != Z_OK && rc != Z_STREAM_END && !(rc == Z_BUF_ERROR && got > 0)) {
            reason = "zlib inflate failed";  // corrupt data, or the input ran out early
            break;
        }
        // More output than the entry declares: the declared size is wrong.
        if (produced + got > expected) {
            reason = "zlib inflate failed";
            break;
        }
        if (got > 0 && !write_all(fd, buf.get(), got)) {
            write_failed = true;
            reason = "failed writing " + out_path;
            break;
        }
        produced += got;
        if (rc == Z_BUF_ERROR && zs.avail_in == 0 && offset >= in_size) {
            reason = "zlib inflate failed";
            break;
        }
    }
    inflateEnd(&zs);
    if (reason.empty() && produced != expected) reason = "inflated size mismatch";
    return reason;
}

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
    MappedFile zip(zip_path);
    if (!zip.ok()) return fail(error, "cannot read zip file " + zip_path);
    const unsigned char* data = zip.data();
    const std::size_t length = zip.size();
    if (length < 22) return fail(error, "zip file too small: " + zip_path);

    std::size_t eocd = std::string::npos;
    const std::size_t lowest = length > 65'557 ? length - 65'557 : 0;
    for (std::size_t pos = length - 22;; --pos) {
        if (rd32(data + pos) == 0x06054B50) {
            eocd = pos;
            break;
        }
        if (pos == lowest) break;
    }
    if (eocd == std::string::npos) return fail(error, "not a zip file (no end-of-central-directory): " + zip_path);
    const std::uint32_t count = rd16(data + eocd + 10);
    std::size_t offset = rd32(data + eocd + 16);

    if (!ensure_directory(dest_dir)) return fail(error, "cannot create " + dest_dir);

    for (std::uint32_t entry = 0; entry < count; ++entry) {
        if (offset > length || length - offset < 46 || rd32(data + offset) != 0x02014B50) {
            return fail(error, "corrupt zip central directory in " + zip_path);
        }
        const unsigned char* h = data + offset;
        const std::uint32_t method = rd16(h + 10);
        const std::uint32_t made_by_system = h[5];
        const std::uint64_t compressed = rd32(h + 20);
        const std::uint64_t uncompressed = rd32(h + 24);
        const std::size_t name_len = rd16(h + 28);
        const std::size_t extra_len = rd16(h + 30);
        const std::size_t comment_len = rd16(h + 32);
        const std::uint32_t external = rd32(h + 38);
        const std::size_t local = rd32(h + 42);
        if (length - offset - 46 < name_len) return fail(error, "corrupt zip central directory in " + zip_path);
        const std::string name(reinterpret_cast<const char*>(h + 46), name_len);
        const std::size_t next = offset + 46 + name_len + extra_len + comment_len;

        if (is_unsafe_name(name)) return fail(error, "zip entry has an unsafe path: " + name);
        const std::string out = join_path(dest_dir, name);

        if (name.back() == '/') {
            if (!ensure_directory(out)) return fail(error, "cannot create dir " + out);
            offset = next;
            continue;
        }
        if (local > length || length - local < 30 || rd32(data + local) != 0x04034B50) {
            return fail(error, "corrupt zip local header for " + name);
        }
        const std::size_t start = local + 30 + rd16(data + local + 26) + rd16(data + local + 28);
        if (start > length || length - start < compressed) return fail(error, "truncated zip entry " + name);

        if (const auto slash = out.rfind('/'); slash != std::string::npos) {
            if (!ensure_directory(out.substr(0, slash))) return fail(error, "cannot create dir for " + out);
        }
        // Unix archives carry permission bits: keep the execute bits, never setuid, setgid or sticky.
        mode_t mode = 0644;
        if (made_by_system == 3) mode |= static_cast<mode_t>((external >> 16) & 0111);
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
        if (fd < 0) return fail(error, "cannot write " + out);
        ::fchmod(fd, mode);

        std::string failure;
        if (method == 0) {
            if (compressed != uncompressed) {
                failure = "stored entry size mismatch: " + name;
            } else if (!write_all(fd, data + start, compressed)) {
                failure = "failed writing " + out;
            }
        } else if (method == 8 && uncompressed == 0) {
            // An empty file: nothing to write.
        } else if (method == 8) {
            bool write_failed = false;
            const std::string reason = inflate_to(fd, data + start, compressed, uncompressed, out, write_failed);
            if (write_failed) failure = reason;
            else if (!reason.empty()) failure = "failed to inflate " + name + ": " + reason;
        } else {
            failure = "unsupported zip compression method " + std::to_string(method) + " for " + name;
        }
        const bool closed = ::close(fd) == 0;
        if (failure.empty() && !closed) failure = "failed writing " + out;
        if (!failure.empty()) {
            ::unlink(out.c_str());
            return fail(error, failure);
        }
        offset = next;
    }
    return true;
}

}  // namespace vantle
