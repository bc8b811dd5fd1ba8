#include "install/remote_directory.h"

#include <algorithm>
#include <cstdio>

#include "core/fd.h"
#include "core/files.h"

namespace vantle {
namespace {

// The last bytes of an archive, fetched into a scratch file and read from
// there (a large directory is never held in memory twice).
class TailSource final : public ArchiveSource {
public:
    TailSource() = default;
    TailSource(const TailSource&) = delete;
    TailSource& operator=(const TailSource&) = delete;
    ~TailSource() { forget(); }
    // The scratch file stays when this goes.
    void keep() {
        fd = UniqueFd();
        path.clear();
    }
    void forget() {
        fd = UniqueFd();
        if (!path.empty()) remove_file(path);
        path.clear();
    }

    std::string path;  // the scratch file
    std::uint64_t base = 0;
    std::uint64_t size = 0;
    UniqueFd fd;
    mutable std::uint64_t lowest_missing = UINT64_MAX;  // the first byte asked for that is not here

    bool read(std::uint64_t offset, void* out, std::size_t wanted) const override {
        if (!fd || offset < base || offset - base > size || size - (offset - base) < wanted) {
            lowest_missing = std::min(lowest_missing, offset);
            return false;
        }
        return read_at(fd.get(), offset - base, out, wanted);
    }
};

// The first request asks for the end records' search window, or more of a
// larger archive (its directory is larger too), up to 1 MiB.
std::uint64_t first_tail(std::uint64_t length) {
    return std::min(length, std::max<std::uint64_t>(65'557, std::min<std::uint64_t>(1 << 20, length / 32)));
}
// A directory larger than this is not worth holding: such an archive is
// worked on once it is whole.
constexpr std::uint64_t kMaxTail = 64ull << 20;

// Bytes [first, last] of `url` into the scratch file, open for reading.
bool fetch_range(const RemoteFetch& fetch, const std::string& url, const std::string& validator, std::uint64_t first,
                 std::uint64_t last, const std::string& scratch, TailSource& out) {
    out.forget();
    out.path = scratch;
    bool ok = false;
    {
        const FilePtr file{open_stream(scratch, "wb")};
        if (!file) return false;
        std::int64_t written = 0;
        HttpResponse response;
        const ProgressCallback go_on = [&fetch](std::int64_t) { return !fetch.stop || !fetch.stop->load(); };
        ok = fetch.http.download_range(url, static_cast<std::int64_t>(first), static_cast<std::int64_t>(last),
                                       file.get(), written, response, go_on, fetch.limiter, validator) &&
             written == static_cast<std::int64_t>(last - first + 1);
    }
    if (ok) out.fd = open_file(scratch, OpenMode::Read);
    out.base = first;
    out.size = last - first + 1;
    out.lowest_missing = UINT64_MAX;
    return ok && out.fd;
}

}  // namespace

ErrorOr<ZipDirectory> fetch_remote_directory(const RemoteFetch& fetch, const std::string& url,
                                             const std::string& validator, std::int64_t size,
                                             const std::string& scratch, std::uint64_t* tail_from) {
    const ErrorInfo not_fetched = make_error(ErrorCode::DOWNLOAD_FAILED, "the archive's directory could not be fetched");
    if (size <= 0) return not_fetched;
    const auto length = static_cast<std::uint64_t>(size);
    auto stopped = [&fetch] { return fetch.stop && fetch.stop->load(); };
    TailSource tail;
    const std::uint64_t first = fetch.exact ? std::min<std::uint64_t>(length, 65'557) : first_tail(length);
    if (!fetch_range(fetch, url, validator, length - first, length - 1, scratch, tail))
        return not_fetched;
    const auto done = [&](ErrorOr<ZipDirectory> read) {
        if (tail_from && !read.is_error()) {
            *tail_from = tail.base;
            tail.keep();
        }
        return read;
    };
    ErrorOr<ZipDirectory> read = read_central_directory(tail, length, url);
    // The directory starts before the bytes fetched: fetch it whole once.
    if (!read.is_error() || tail.lowest_missing >= tail.base || length - tail.lowest_missing > kMaxTail || stopped())
        return done(std::move(read));
    const std::uint64_t from = tail.lowest_missing;
    if (!fetch_range(fetch, url, validator, from, length - 1, scratch, tail)) return not_fetched;
    return done(read_central_directory(tail, length, url));
}

}  // namespace vantle
