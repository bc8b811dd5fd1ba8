#include "install/delta_rebuild.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <system_error>
#include <map>
#include <thread>
#include <vector>

#include "core/fd.h"
#include "core/files.h"
#include "core/system.h"
#include "core/json.h"
#include "core/mutex.h"
#include "core/paths.h"
#include "core/sha256.h"
#include "install/assembly.h"
#include "install/byteranges.h"
#include "install/deflate.h"

namespace vantle {
namespace {

// What a rebuild writes down: which download it is and which fetched pieces
// are in the file. Local pieces are copied again on every run (cheap, and
// the hash decides).
struct RebuildRecord {
    std::string url, validator, sha256, from;
    std::uint64_t size = 0, pieces = 0, fetch_bytes = 0;
    std::string done;  // one '1' or '0' per piece
    std::map<std::size_t, std::uint64_t> partial;  // pieces begun: how many of their first bytes are in the file

    bool same_download(const RebuildRecord& other) const {
        return url == other.url && validator == other.validator && sha256 == other.sha256 && from == other.from &&
               size == other.size && pieces == other.pieces && fetch_bytes == other.fetch_bytes &&
               done.size() == other.done.size();
    }
};

RebuildRecord record_for(const RebuildJob& job) {
    RebuildRecord r;
    r.url = job.url;
    r.validator = job.validator;
    r.sha256 = job.sha256;
    r.from = job.source.label;
    r.size = job.size;
    r.pieces = job.plan.pieces.size();
    r.fetch_bytes = job.plan.fetch_bytes;
    r.done.assign(job.plan.pieces.size(), '0');
    return r;
}

bool load_record(const std::string& path, RebuildRecord& r) {
    std::string text;
    JsonValue doc;
    ErrorInfo unreadable;  // none: the rebuild starts afresh
    if (!read_text_file(path, text) || !parse_json(text, doc, unreadable)) return false;
    r.url = get_string(doc, "url");
    r.validator = get_string(doc, "validator");
    r.sha256 = get_string(doc, "sha256");
    r.from = get_string(doc, "from");
    r.size = static_cast<std::uint64_t>(get_int64(doc, "size", 0));
    r.pieces = static_cast<std::uint64_t>(get_int64(doc, "pieces", 0));
    r.fetch_bytes = static_cast<std::uint64_t>(get_int64(doc, "fetch_bytes", 0));
    r.done = get_string(doc, "done");
    if (const JsonValue* partial = find_member(doc, "partial"); partial && partial->is_object())
        for (const auto& [key, value] : partial->members) {
            const std::int64_t bytes = as_int64(value, 0);
            std::size_t piece = 0;
            if (std::from_chars(key.data(), key.data() + key.size(), piece).ec == std::errc() && bytes > 0)
                r.partial[piece] = static_cast<std::uint64_t>(bytes);
        }
    return true;
}

bool save_record(const std::string& path, const RebuildRecord& r) {
    JsonValue doc = JsonValue::object();
    doc.set("url", JsonValue::from_string(r.url));
    doc.set("validator", JsonValue::from_string(r.validator));
    doc.set("sha256", JsonValue::from_string(r.sha256));
    doc.set("from", JsonValue::from_string(r.from));
    doc.set("size", JsonValue::from_int(static_cast<std::int64_t>(r.size)));
    doc.set("pieces", JsonValue::from_int(static_cast<std::int64_t>(r.pieces)));
    doc.set("fetch_bytes", JsonValue::from_int(static_cast<std::int64_t>(r.fetch_bytes)));
    doc.set("done", JsonValue::from_string(r.done));
    JsonValue& partial = doc.set("partial", JsonValue::object());
    for (const auto& [piece, bytes] : r.partial)
        partial.set(std::to_string(piece), JsonValue::from_int(static_cast<std::int64_t>(bytes)));
    ErrorInfo unwritten;  // a record not kept costs only a fetch again
    return write_text_file_atomic(path, to_json_text(doc, 0), unwritten);
}

struct Range {
    std::uint64_t offset = 0, length = 0;
    std::size_t piece = SIZE_MAX;  // the plan's piece it finishes, if any
};

// Small ranges go together in one request: an engine update's thousand
// changed headers and small files are a few dozen requests.
constexpr std::size_t kMaxRangesPerRequest = 64;
constexpr std::uint64_t kMaxBatchBytes = 256 << 10;
constexpr std::uint64_t kSmallRange = 64 << 10;

std::vector<std::vector<Range>> batches_of(const std::vector<Range>& ranges) {
    std::vector<std::vector<Range>> batches;
    std::uint64_t bytes = 0;
    for (const Range& r : ranges) {
        const bool small = r.length <= kSmallRange;
        if (batches.empty() || !small || batches.back().size() >= kMaxRangesPerRequest ||
            bytes + r.length > kMaxBatchBytes || batches.back().front().length > kSmallRange) {
            batches.emplace_back();
            bytes = 0;
        }
        batches.back().push_back(r);
        bytes += r.length;
    }
    return batches;
}

// Told that a piece of the plan is in the file up to `reached` (its end: whole).
using PieceReached = std::function<void(std::size_t piece, std::uint64_t reached)>;

// The fetching side of one rebuild: ranges of the file host's archive into
// the file, over several connections.
class Fetcher {
public:
    Fetcher(const TransferContext& ctx, const RebuildJob& job, int fd, RebuildCounts& counts)
        : ctx_(ctx), job_(job), fd_(fd), counts_(counts) {}

    // Fetches `ranges`; `done(piece)` is called for each finished range with a piece.
    // False with `error` on a failure or a stop; `ranges_ignored` when the host sent whole files.
    bool fetch(const std::vector<Range>& ranges, const PieceReached& done, ErrorInfo& error) {
        const std::vector<std::vector<Range>> batches = batches_of(ranges);
        std::atomic<std::size_t> next{0};
        auto connection = [&](int index) {
            const ConnectionReuse one_connection;
            const std::string scratch = job_.files.part + ".fetch" + std::to_string(index);
            while (ctx_.keep_going() && !failed()) {
                const std::size_t n = next++;
                if (n >= batches.size()) break;
                if (!fetch_batch(batches[n], scratch, done)) break;
            }
            remove_file(scratch);
        };
        const std::size_t count = std::min<std::size_t>(batches.size(), static_cast<std::size_t>(std::max(1, job_.connections)));
        std::vector<std::thread> threads;
        for (std::size_t c = 0; c < count; ++c) {
            try {
                threads.emplace_back(connection, static_cast<int>(c));
            } catch (const std::system_error&) {
                if (threads.empty()) fail("cannot start a download thread");
                break;  // fewer connections
            }
        }
        for (std::thread& t : threads) t.join();
        MutexLock lock(mutex_);
        if (!error_.ok()) {
            error = error_;
            return false;
        }
        if (!ctx_.keep_going()) {
            error.set(ErrorCode::DOWNLOAD_FAILED, "Download stopped.");
            return false;
        }
        return true;
    }
    bool ranges_ignored() const { return ranges_ignored_; }

private:
    bool failed() {
        MutexLock lock(mutex_);
        return !error_.ok();
    }
    void fail(const std::string& text, ErrorCode code = ErrorCode::DOWNLOAD_FAILED) {
        MutexLock lock(mutex_);
        if (error_.ok()) error_ = make_error(code, text);
    }
    void fail_response(const HttpResponse& response) {
        if (ctx_.retry_after && response.retry_after_seconds >= 0) *ctx_.retry_after = response.retry_after_seconds;
        if (response.range_ignored || response.status == 416) {
            ranges_ignored_ = true;
            return fail("the file host does not serve parts of the archive");
        }
        if (response.disk_full) return fail("Not enough disk space: the disk filled up during the download.", ErrorCode::DISK_FULL);
        if (!ctx_.keep_going()) return;
        fail(response.status != 0 && response.error.empty()
                 ? "The file host answered HTTP " + std::to_string(response.status) + "."
                 : "The connection to the file host failed (" + response.error + ").");
    }

    // The bytes of one answer into the file; counted and reported.
    bool put(std::uint64_t offset, const char* data, std::size_t length) {
        if (offset > job_.size || job_.size - offset < length || !write_at(fd_, offset, data, length)) {
            fail("cannot write " + job_.files.part);
            return false;
        }
        return true;
    }

    bool fetch_batch(const std::vector<Range>& batch, const std::string& scratch,
                     const PieceReached& done) {
        std::vector<bool> covered(batch.size(), false);
        if (batch.size() > 1 && !multi_refused_) {
            if (fetch_together(batch, scratch, done, covered)) return true;
            if (failed() || !ctx_.keep_going()) return false;
        }
        for (std::size_t i = 0; i < batch.size(); ++i) {
            if (covered[i]) continue;
            if (!ctx_.keep_going()) return false;
            if (!fetch_one(batch[i], scratch, done)) return false;
        }
        return true;
    }

    // Downloads into the scratch file and reads it back whole (at most kMaxFetchPiece or kMaxBatchBytes and headers).
    bool download(const std::string& ranges, std::uint64_t expected, bool together, const std::string& scratch,
                  std::string& body, HttpResponse& response) {
        std::int64_t written = 0;
        bool ok = false;
        std::int64_t live = 0;
        const ProgressCallback progress = [&](std::int64_t received) {
            counts_.fetched += static_cast<std::uint64_t>(std::max<std::int64_t>(0, std::min<std::int64_t>(received, static_cast<std::int64_t>(expected)) - live));
            live = std::max(live, std::min<std::int64_t>(received, static_cast<std::int64_t>(expected)));
            if (ctx_.on_bytes) ctx_.on_bytes(static_cast<std::int64_t>(counts_.reused + counts_.fetched), false);
            return ctx_.keep_going();
        };
        {
            const FilePtr file = open_stream(scratch, "wb");
            if (!file) {
                fail("cannot create " + scratch);
                return false;
            }
            ++counts_.requests;
            ok = ctx_.http.download_ranges(job_.url, ranges, file.get(), written, response, progress, ctx_.limiter,
                                           job_.validator);
            if (std::fflush(file.get()) != 0) ok = false;
        }
        counts_.fetched -= static_cast<std::uint64_t>(live);  // counted again by what is written
        if (!ok) {
            // Several ranges in one request refused (some hosts answer those
            // whole): each is asked for on its own from now on.
            if (together && (response.range_ignored || response.status == 416) && ctx_.keep_going()) {
                multi_refused_ = true;
                return false;
            }
            fail_response(response);
            return false;
        }
        if (!read_text_file(scratch, body)) {
            fail("cannot read " + scratch);
            return false;
        }
        return true;
    }

    bool fetch_one(const Range& r, const std::string& scratch, const PieceReached& done) {
        std::string body;
        HttpResponse response;
        const std::string range = std::to_string(r.offset) + "-" + std::to_string(r.offset + r.length - 1);
        if (!download(range, r.length, false, scratch, body, response)) {
            // What arrived before a stop or a failure is kept for the next run.
            if (r.piece != SIZE_MAX && read_text_file(scratch, body) && !body.empty() && body.size() <= r.length &&
                put(r.offset, body.data(), body.size())) {
                counts_.fetched += body.size();
                done(r.piece, r.offset + body.size());
            }
            return false;
        }
        if (body.size() != r.length) {
            fail("the file host sent " + std::to_string(body.size()) + " bytes where " + std::to_string(r.length) +
                 " were asked for");
            return false;
        }
        if (!put(r.offset, body.data(), body.size())) return false;
        counts_.fetched += r.length;
        done(r.piece, r.offset + r.length);
        return true;
    }

    bool fetch_together(const std::vector<Range>& batch, const std::string& scratch, const PieceReached& done,
                        std::vector<bool>& covered) {
        std::string ranges;
        std::uint64_t expected = 0;
        for (const Range& r : batch) {
            if (!ranges.empty()) ranges += ",";
            ranges += std::to_string(r.offset) + "-" + std::to_string(r.offset + r.length - 1);
            expected += r.length;
        }
        std::string body;
        HttpResponse response;
        if (!download(ranges, expected, true, scratch, body, response)) {
            // The parts that arrived whole before a stop or a failure are kept.
            if (read_text_file(scratch, body) && !body.empty())
                if (ErrorOr<std::vector<RangePart>> parts = split_byteranges(body, response.content_type, true);
                    !parts.is_error())
                    (void)take_parts(batch, parts.value(), done, covered);
            return false;
        }
        ErrorOr<std::vector<RangePart>> parts = split_byteranges(body, response.content_type);
        if (parts.is_error()) {
            // One part for many ranges (a host that merges them or answers the
            // first only): each is asked for on its own from now on.
            multi_refused_ = true;
            return false;
        }
        if (!take_parts(batch, parts.value(), done, covered)) {
            multi_refused_ = true;  // parts missing: asked for one by one
            return false;
        }
        return true;
    }

    // Writes the parts that hold whole ranges of the batch; whether every range was among them.
    bool take_parts(const std::vector<Range>& batch, const std::vector<RangePart>& parts, const PieceReached& done,
                    std::vector<bool>& covered) {
        // Only the bytes asked for are written: a part the host sent beyond
        // them (ranges merged, or ones never asked for) leaves the rest alone.
        for (const RangePart& part : parts) {
            const std::uint64_t part_end = part.first + part.bytes.size();
            for (std::size_t i = 0; i < batch.size(); ++i) {
                const Range& r = batch[i];
                const std::uint64_t first = std::max(r.offset, part.first);
                const std::uint64_t end = std::min(r.offset + r.length, part_end);
                if (covered[i] || first >= end) continue;
                if (!put(first, part.bytes.data() + (first - part.first), static_cast<std::size_t>(end - first)))
                    return false;
                if (first == r.offset && end == r.offset + r.length) covered[i] = true;
            }
        }
        bool all = true;
        for (std::size_t i = 0; i < batch.size(); ++i) {
            if (!covered[i]) {
                all = false;
                continue;
            }
            counts_.fetched += batch[i].length;
            done(batch[i].piece, batch[i].offset + batch[i].length);
        }
        return all;
    }

    const TransferContext& ctx_;
    const RebuildJob& job_;
    int fd_;
    RebuildCounts& counts_;
    Mutex mutex_;
    ErrorInfo error_ GUARDED_BY(mutex_);
    std::atomic<bool> ranges_ignored_{false};
    std::atomic<bool> multi_refused_{false};
};

// `length` bytes at `from` in `in` to `to` in `out`.
bool copy_bytes(int in, std::uint64_t from, int out, std::uint64_t to, std::uint64_t length) {
    std::vector<char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(length, 1 << 20)));
    for (std::uint64_t done = 0; done < length;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length - done));
        if (!read_at(in, from + done, buffer.data(), n) || !write_at(out, to + done, buffer.data(), n)) return false;
        done += n;
    }
    return true;
}

// Copies one local piece into the file; false when its bytes cannot be had
// (or, from an installed file, do not have the entry's CRC-32).
bool copy_piece(const RebuildJob& job, const DeltaPiece& piece, int archive_fd, int out_fd) {
    UniqueFd own;
    int in = archive_fd;
    std::uint64_t from = piece.from;
    const ZipItem& entry = job.target->items[piece.entry];
    if (piece.source == PieceFrom::Folder) {
        own = open_file(join_path(job.source.folder, std::string(entry.path())), OpenMode::Read);
        in = own.get();
        from = 0;
    }
    if (in < 0) return false;
    std::vector<char> buffer(std::min<std::uint64_t>(piece.length, 1 << 20));
    std::uint32_t crc = 0;
    for (std::uint64_t done = 0; done < piece.length;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), piece.length - done));
        if (!read_at(in, from + done, buffer.data(), n) || !write_at(out_fd, piece.offset + done, buffer.data(), n))
            return false;
        if (piece.source == PieceFrom::Folder) crc = crc32_update(crc, buffer.data(), n);
        done += n;
    }
    return piece.source != PieceFrom::Folder || crc == entry.crc;
}

}  // namespace

std::optional<UnfinishedRebuild> unfinished_rebuild(const DataLayout::Partial& files) {
    RebuildRecord record;
    if (!load_record(files.rebuild(), record) || record.size == 0) return std::nullopt;
    // Fetched pieces are not sized in the record: what is done of what the plan fetches, roughly.
    const auto done = static_cast<std::uint64_t>(std::count(record.done.begin(), record.done.end(), '1'));
    const std::uint64_t pieces = std::max<std::uint64_t>(1, record.done.size());
    return UnfinishedRebuild{static_cast<std::int64_t>(record.size),
                             static_cast<std::int64_t>(record.fetch_bytes * done / pieces)};
}

void discard_rebuild(const DataLayout::Partial& files) {
    // The file is the rebuild's only while its record is there: a chunked
    // download writes there too.
    if (!is_regular_file(files.rebuild())) return;
    remove_file(files.rebuild());
    remove_file(files.part);
}

RebuildResult rebuild_archive(const TransferContext& ctx, const RebuildJob& job, RebuildCounts& counts) {
    RebuildResult result;
    auto unusable = [&result](std::string why) {
        result.end = RebuildEnd::Unusable;
        result.error = make_error(ErrorCode::DOWNLOAD_FAILED, std::move(why));
        return result;
    };
    auto stopped_or_failed = [&](const Fetcher& fetcher, ErrorInfo error) {
        result.error = std::move(error);
        result.end = fetcher.ranges_ignored() ? RebuildEnd::Unusable
                     : ctx.keep_going()       ? RebuildEnd::Failed
                                              : RebuildEnd::Stopped;
        return result;
    };

    // Fetched pieces of an earlier run of this very rebuild are kept.
    const std::string record_file = job.files.rebuild();
    RebuildRecord record = record_for(job);
    RebuildRecord kept;
    const bool resuming = load_record(record_file, kept) && kept.same_download(record) && file_size(job.files.part) >= 0;
    if (resuming) {
        record.done = kept.done;
        record.partial = kept.partial;
    }
    if (!resuming) {
        // The file may hold a chunked download's bytes: its record goes with them.
        remove_file(job.files.resume);
        remove_file(job.files.part);
    }
    const UniqueFd out = open_file(job.files.part, OpenMode::Update);
    if (!out) return unusable("cannot create " + job.files.part);
    const int fd = out.get();
    if (!resuming && !save_record(record_file, record)) return unusable("cannot write " + record_file);

    UniqueFd archive;
    if (!job.source.archive.empty()) archive = open_file(job.source.archive, OpenMode::Read);
    UniqueFd tail;
    if (!job.tail_path.empty()) tail = open_file(job.tail_path, OpenMode::Read);
    auto report = [&](bool settled) {
        if (ctx.on_bytes) ctx.on_bytes(static_cast<std::int64_t>(counts.reused + counts.fetched), settled);
    };

    // Local pieces first; one that cannot be had is fetched with the rest.
    std::vector<Range> pending;
    std::vector<Range> local;
    for (std::size_t i = 0; i < job.plan.pieces.size(); ++i) {
        const DeltaPiece& piece = job.plan.pieces[i];
        if (piece.source == PieceFrom::Fetch) {
            if (record.done[i] == '1') {
                counts.fetched += piece.length;
            } else if (const std::uint64_t end = piece.offset + piece.length; tail && end > job.tail_from) {
                // Fetched already with the directory: taken from there.
                const std::uint64_t first = std::max(piece.offset, job.tail_from);
                if (!copy_bytes(tail.get(), first - job.tail_from, fd, first, end - first))
                    return unusable("cannot read " + job.tail_path);
                counts.fetched += end - first;
                if (first > piece.offset) pending.push_back({piece.offset, first - piece.offset, i});
                else record.done[i] = '1';
            } else {
                const auto begun = record.partial.find(i);
                const std::uint64_t have = begun == record.partial.end() ? 0 : std::min(begun->second, piece.length - 1);
                counts.fetched += have;
                pending.push_back({piece.offset + have, piece.length - have, i});
            }
            continue;
        }
        if (!ctx.keep_going()) break;
        if (copy_piece(job, piece, archive.get(), fd)) {
            counts.reused += piece.length;
            local.push_back({piece.offset, piece.length, i});
        } else {
            pending.push_back({piece.offset, piece.length});
        }
        report(false);
    }
    report(true);

    // The record is written down at most every second while pieces arrive
    // (an archive of 300,000 entries has as many pieces), and when the fetching ends.
    Mutex record_mutex;
    auto last_saved = std::chrono::steady_clock::now();
    Fetcher fetcher(ctx, job, fd, counts);
    const PieceReached mark = [&](std::size_t piece, std::uint64_t reached) {
        if (piece == SIZE_MAX) return;
        const DeltaPiece& p = job.plan.pieces[piece];
        MutexLock lock(record_mutex);
        if (reached >= p.offset + p.length) {
            record.done[piece] = '1';
            record.partial.erase(piece);
        } else {
            record.partial[piece] = reached - p.offset;
        }
        if (const auto now = std::chrono::steady_clock::now(); now - last_saved >= std::chrono::seconds(1)) {
            last_saved = now;
            (void)save_record(record_file, record);
        }
    };
    ErrorInfo error;
    if (!ctx.keep_going()) return stopped_or_failed(fetcher, make_error(ErrorCode::DOWNLOAD_FAILED, "Download stopped."));
    const bool fetched = fetcher.fetch(pending, mark, error);
    (void)save_record(record_file, record);  // the threads are done: no lock needed
    if (!fetched) return stopped_or_failed(fetcher, std::move(error));

    // The headers are here now. Data whose header puts it elsewhere than
    // planned (its writer made the data descriptor another size) is copied
    // there when it still lies before the next header, and the few bytes it
    // leaves are fetched; otherwise the entry is fetched.
    std::vector<Range> misplaced;
    std::vector<Range> placed;
    for (const Range& r : local) {
        DeltaPiece piece = job.plan.pieces[r.piece];
        const ZipItem& entry = job.target->items[piece.entry];
        unsigned char header[30];
        const std::optional<std::uint64_t> start =
            read_at(fd, entry.local_offset, header, sizeof header) ? local_data_start(header, entry.local_offset)
                                                                    : std::nullopt;
        if (start == piece.offset) {
            placed.push_back({r.offset, r.length});
            continue;
        }
        const std::uint64_t region_end = piece.offset + piece.length + piece.slack;
        const bool fits = start && *start >= entry.local_offset + sizeof header && *start + piece.length <= region_end;
        const std::uint64_t planned = piece.offset;
        if (fits) {
            piece.offset = *start;
            if (copy_piece(job, piece, archive.get(), fd)) {
                placed.push_back({piece.offset, piece.length});
                // What the copy at the planned place covered and the data does not.
                misplaced.push_back(*start > planned ? Range{planned, *start - planned}
                                                     : Range{*start + piece.length, planned - *start});
                counts.reused -= misplaced.back().length;
                continue;
            }
        }
        misplaced.push_back({planned, std::max(region_end, planned + piece.length) - planned});
        counts.reused -= piece.length;
    }
    if (!misplaced.empty()) {
        if (!fetcher.fetch(misplaced, [](std::size_t, std::uint64_t) {}, error)) return stopped_or_failed(fetcher, std::move(error));
    }

    ErrorInfo hash_error;
    result.digest = sha256_file(job.files.part, hash_error);
    if (result.digest.empty()) return unusable("cannot hash " + job.files.part + ": " + hash_error.message);
    // Compared as every download is (the digest given, not hashed again).
    const auto matches = [&] { return !verify_download(job.files.part, job.sha256, result.digest).is_error(); };
    if (!matches() && !placed.empty()) {
        // Some reused data was not what the archive holds: fetch all of it.
        std::uint64_t again = 0;
        for (const Range& r : placed) again += r.length;
        counts.reused -= again;
        counts.refetched += again;
        if (!fetcher.fetch(placed, [](std::size_t, std::uint64_t) {}, error)) return stopped_or_failed(fetcher, std::move(error));
        result.digest = sha256_file(job.files.part, hash_error);
    }
    if (!matches())
        return unusable("the archive made from the file host's parts does not have the expected SHA-256");
    remove_file(record_file);
    result.end = RebuildEnd::Done;
    return result;
}

}  // namespace vantle
