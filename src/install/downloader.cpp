#include "install/downloader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "core/files.h"
#include "core/sha256.h"
#include "core/system.h"
#include "install/resume_record.h"

namespace vantle {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kMaxChunkFiles = 16;
constexpr auto kReportInterval = std::chrono::milliseconds(100);

std::string lower_ascii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

bool verify_digest(const std::string& path, const std::string& expected, const std::string& precomputed,
                   ErrorInfo& error) {
    if (expected.empty()) return true;
    if (!is_regular_file(path)) {
        error.set(ErrorCode::AV_QUARANTINED,
                  "The downloaded file disappeared \xE2\x80\x94 it may have been quarantined by antivirus. Try "
                  "downloading again; do not disable your antivirus.");
        return false;
    }
    std::string actual = precomputed;
    if (actual.empty()) {
        std::string hash_error;
        actual = sha256_file(path, hash_error);
        if (actual.empty()) {
            error.set(ErrorCode::DOWNLOAD_FAILED, "Could not hash the downloaded file: " + hash_error);
            return false;
        }
    }
    const std::string want = lower_ascii(expected);
    actual = lower_ascii(actual);
    if (want == actual) return true;
    error.set(ErrorCode::HASH_MISMATCH, "Downloaded file failed SHA-256 verification (expected " + want + ", got " +
                                            actual + "). The download will be retried.");
    return false;
}

// Copies the whole of `in` to the end of `out`; in-kernel when the system allows.
bool append_file(int in, int out) {
    for (;;) {
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
        if (n > 0) continue;
        if (n == 0) return true;
        if (errno == EINTR) continue;
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return false;
        break;
    }
    std::vector<char> buf(1 << 20);
    for (;;) {
        const ssize_t n = ::read(in, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buf.data() + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            done += w;
        }
    }
}

}  // namespace

bool verify_download(const std::string& path, const std::string& expected_sha256, ErrorInfo& error) {
    return verify_digest(path, expected_sha256, {}, error);
}

// Everything one run knows about its download.
struct Downloader::Job {
    DownloadRequest request;
    const DownloadProgressCallback* on_progress = nullptr;
    std::string part_path;
    std::string resume_path;
    std::int64_t size = -1;
    int chunks = 1;
    std::string assembled_digest;  // SHA-256 taken while the chunks were joined
    std::string chunk_path(int i) const { return part_path + "." + std::to_string(i); }
};

Downloader::Downloader(DataLayout layout, const HttpClient& client)
    : layout_(std::move(layout)), downloads_dir_(layout_.downloads()), client_(client) {}

bool Downloader::swap(DownloadState from, DownloadState to) {
    DownloadState expected = from;
    return state_.compare_exchange_strong(expected, to);
}

bool Downloader::swap_any(std::initializer_list<DownloadState> from, DownloadState to) {
    const DownloadState current = state_.load();
    for (const DownloadState f : from) {
        if (f == current) return swap(current, to);
    }
    return false;
}

bool Downloader::transition(DownloadState to) {
    const DownloadState current = state_.load();
    return transition_allowed(current, to) && swap(current, to);
}

DownloadProgress Downloader::progress() const {
    std::lock_guard lock(progress_lock_);
    return progress_;
}

DownloadState Downloader::fail_run(ErrorInfo& error, ErrorCode code, std::string message) {
    error.set(code, std::move(message));
    using S = DownloadState;
    swap_any({S::Queued, S::Downloading, S::Verifying, S::Installing, S::Paused, S::Retrying}, S::Failed);
    return S::Failed;
}

void Downloader::discard_partial(const DataLayout& layout, const std::string& dest_path) {
    const DataLayout::Partial partial = layout.partial(dest_path);
    for (int i = 0; i < kMaxChunkFiles; ++i) std::remove(partial.chunk(i).c_str());
    std::remove(partial.resume.c_str());
    std::remove(partial.part.c_str());
}

DownloadState Downloader::end_cancelled() {
    using S = DownloadState;
    swap_any({S::Queued, S::Downloading, S::Verifying, S::Installing, S::Paused, S::Retrying}, S::Cancelled);
    return S::Cancelled;
}

Downloader::Outcome Downloader::stop_outcome() {
    if (pause_requested_) {
        swap(DownloadState::Downloading, DownloadState::Paused);
        return Outcome::Paused;
    }
    if (cancel_requested_) {
        end_cancelled();
        return Outcome::Cancelled;
    }
    return Outcome::Success;
}

void Downloader::report(std::int64_t downloaded, std::int64_t total, const DownloadProgressCallback& on_progress) {
    DownloadProgress copy;
    {
        std::lock_guard lock(progress_lock_);
        progress_.downloaded_bytes = downloaded;
        progress_.total_bytes = total;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_at_).count();
        progress_.bytes_per_second = ms > 0 ? static_cast<double>(downloaded) / (static_cast<double>(ms) / 1000.0) : 0.0;
        progress_.eta_seconds = progress_.bytes_per_second > 0 && downloaded < total
                                    ? static_cast<double>(total - downloaded) / progress_.bytes_per_second
                                    : -1.0;
        copy = progress_;
    }
    if (on_progress) on_progress(copy);
}

// The user's bandwidth limit is the total: transfers running at once share it.
std::int64_t Downloader::per_transfer_cap(int transfers) const {
    return bandwidth_share(client_.max_recv_kbps.load(), transfers);
}

DownloadState Downloader::run(const DownloadRequest& request, const DownloadProgressCallback& on_progress,
                              ErrorInfo& error) {
    pause_requested_ = false;
    cancel_requested_ = false;
    started_at_ = Clock::now();
    {
        std::lock_guard lock(progress_lock_);
        progress_ = DownloadProgress{};
        progress_.total_bytes = request.expected_size;
    }
    error = ErrorInfo{};

    Job job;
    job.request = request;
    job.on_progress = &on_progress;
    const DataLayout::Partial partial = layout_.partial(request.dest_path);
    job.part_path = partial.part;
    job.resume_path = partial.resume;

    if (!ensure_directory(downloads_dir_)) {
        return fail_run(error, ErrorCode::DOWNLOAD_FAILED, "cannot create downloads dir " + downloads_dir_);
    }

    // Size and range support.
    std::int64_t size = request.expected_size;
    bool ranges = false;
    const HttpResponse head = client_.head(request.url);
    if (head.status == 200) {
        if (size < 1) size = head.content_length;
        ranges = head.accept_ranges;
    }
    if (size > 0 && !ranges) {
        const std::string probe_path = join_path(downloads_dir_, ".range-probe");
        if (std::FILE* probe = std::fopen(probe_path.c_str(), "wb")) {
            std::int64_t written = 0;
            HttpResponse r;
            ranges = client_.download_range(request.url, 0, 0, probe, written, r, nullptr) && r.status == 206;
            std::fclose(probe);
            std::remove(probe_path.c_str());
        }
    }

    if (size > 0) {
        const std::int64_t free = free_space_probe ? free_space_probe(downloads_dir_) : free_disk_space(downloads_dir_);
        const std::int64_t need = 2 * size + 67'108'864;
        if (free != -1 && free < need) {
            return fail_run(error, ErrorCode::DISK_FULL,
                            "Not enough disk space: need about " + std::to_string(need / 1'048'576) +
                                " MB free, but only " + std::to_string(free / 1'048'576) + " MB is available.");
        }
    }

    using S = DownloadState;
    if (!swap_any({S::Queued, S::Paused, S::Retrying}, S::Downloading)) {
        return fail_run(error, ErrorCode::DOWNLOAD_FAILED, "internal error: cannot leave queued state");
    }

    job.size = size;
    job.chunks = effective_chunk_count(size, request.chunk_count);
    const bool chunked = ranges && size > 0;
    const int retries = std::max(0, request.max_retries);
    for (int attempt = 0; attempt <= retries; ++attempt) {
        if (cancel_requested_) return end_cancelled();
        if (attempt > 0) {
            swap(S::Downloading, S::Retrying);
            const auto wait = std::chrono::milliseconds(std::min(1000LL << (attempt - 1), 8000LL));
            std::this_thread::sleep_until(Clock::now() + wait);
            if (cancel_requested_) return end_cancelled();
            swap_any({S::Queued, S::Paused, S::Retrying}, S::Downloading);
        }
        const Outcome outcome = chunked ? chunked_attempt(job, error) : single_attempt(job, error);
        if (outcome == Outcome::Paused) return S::Paused;
        if (outcome == Outcome::Cancelled) return S::Cancelled;
        if (outcome == Outcome::Fatal) return fail_run(error, error.code, error.message);
        if (outcome == Outcome::Success) {
            error = ErrorInfo{};
            break;
        }
    }
    if (!error.ok()) return fail_run(error, error.code, error.message);
    return complete(job, error);
}

Downloader::Outcome Downloader::chunked_attempt(Job& job, ErrorInfo& error) {
    ResumeRecord record;
    const bool trusted = load_resume_record(job.resume_path, record) && record.url == job.request.url &&
                         record.total_bytes == job.size &&
                         record.chunks_done.size() == static_cast<std::size_t>(job.chunks);
    if (!trusted) {
        record = ResumeRecord{job.request.url, job.size, std::vector<bool>(static_cast<std::size_t>(job.chunks), false)};
        for (int i = 0; i < kMaxChunkFiles; ++i) std::remove(job.chunk_path(i).c_str());
        save_resume_record(job.resume_path, record);
    }

    const bool pass_ok = chunk_pass(job, record, error);
    const Outcome stopped = stop_outcome();
    if (stopped != Outcome::Success) return stopped;
    if (!pass_ok) return Outcome::Failure;
    return assemble(job, job.chunks, error) ? Outcome::Success : Outcome::Failure;
}

bool Downloader::chunk_pass(Job& job, ResumeRecord& record, ErrorInfo& error) {
    const int chunks = job.chunks;

    std::atomic<std::int64_t> counter{0};    // bytes of finished chunks
    std::atomic<std::int64_t> kept{0};       // bytes of unfinished chunks already on disk
    std::atomic<std::int64_t> in_flight{0};  // bytes received by running transfers
    std::atomic<std::int64_t> last_report_ms{0};
    for (int i = 0; i < chunks; ++i) {
        if (record.chunks_done[static_cast<std::size_t>(i)]) counter += chunk_range(job.size, chunks, i).length();
    }
    std::mutex record_lock;
    std::mutex error_lock;
    bool error_flag = false;
    std::string error_text;

    auto record_error = [&](const std::string& text) {
        std::lock_guard lock(error_lock);
        error_flag = true;
        error_text = text;
    };
    auto mark_done = [&](int i) {
        std::lock_guard lock(record_lock);
        record.chunks_done[static_cast<std::size_t>(i)] = true;
        save_resume_record(job.resume_path, record);
    };
    auto report_now = [&] { report(counter.load() + kept.load() + in_flight.load(), job.size, *job.on_progress); };

    std::vector<int> pending;
    for (int i = 0; i < chunks; ++i) {
        if (!record.chunks_done[static_cast<std::size_t>(i)]) pending.push_back(i);
    }
    const std::int64_t cap = per_transfer_cap(static_cast<int>(pending.size()));

    auto chunk_thread = [&](int i) {
        const ChunkRange range = chunk_range(job.size, chunks, i);
        const std::int64_t len = range.length();
        const std::string path = job.chunk_path(i);
        std::int64_t have = file_size(path);
        if (have < 0 || have > len) have = 0;
        if (have == len) {
            mark_done(i);
            counter += len;
            report_now();
            return;
        }
        std::FILE* file = std::fopen(path.c_str(), have > 0 ? "ab" : "wb");
        if (!file) {
            record_error("cannot open chunk file " + path);
            return;
        }
        kept += have;
        std::setvbuf(file, nullptr, _IOFBF, 1 << 20);
        // Live progress while the transfer runs, and a prompt stop on pause or cancel;
        // the bytes already in the file are kept for the next run.
        std::int64_t live = 0;
        const ProgressCallback progress = [&](std::int64_t received) {
            in_flight += received - live;
            live = received;
            const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_at_).count();
            std::int64_t last = last_report_ms.load();
            if (now_ms - last >= kReportInterval.count() && last_report_ms.compare_exchange_strong(last, now_ms)) {
                report_now();
            }
            return !pause_requested_ && !cancel_requested_;
        };
        auto forget_live = [&] {
            in_flight -= live;
            live = 0;
        };
        std::int64_t expected = len - have;
        std::int64_t written = 0;
        HttpResponse response;
        bool ok = client_.download_range(job.request.url, range.first + have, range.last, file, written, response,
                                         progress, cap);
        forget_live();
        if (ok && response.status == 200) {
            std::fclose(file);
            std::remove(path.c_str());
            kept -= have;
            have = 0;
            file = std::fopen(path.c_str(), "wb");
            if (!file) {
                record_error("cannot reopen chunk file");
                return;
            }
            expected = len;
            response = HttpResponse{};
            ok = client_.download_range(job.request.url, range.first, range.last, file, written, response, progress,
                                        cap);
            forget_live();
            if (ok && response.status == 200) {
                record_error("server does not honour HTTP Range requests (chunk " + std::to_string(i) + ")");
                std::fclose(file);
                return;
            }
        }
        const bool closed = std::fclose(file) == 0;
        if (ok) {
            if (written == expected && closed) {
                kept -= have;
                counter += len;
                mark_done(i);
                report_now();
            } else {
                kept += written;
                record_error("chunk " + std::to_string(i) + " short read: got " + std::to_string(written) + " of " +
                             std::to_string(expected) + " bytes");
            }
        } else {
            kept += written;  // stays on disk for the next run
            if (!(pause_requested_ || cancel_requested_) || response.status != 0)
                record_error("chunk " + std::to_string(i) + " download failed: " +
                             (response.error.empty() ? "HTTP " + std::to_string(response.status) : response.error));
        }
    };

    std::vector<std::thread> threads;
    threads.reserve(pending.size());
    for (const int i : pending) {
        try {
            threads.emplace_back(chunk_thread, i);
        } catch (const std::system_error&) {
            record_error("cannot start a download thread for chunk " + std::to_string(i));
            break;
        }
    }
    for (std::thread& t : threads) t.join();

    // What is on disk: a paused download shows how far it got.
    report(counter.load() + kept.load(), job.size, *job.on_progress);
    if (error_flag) {
        error.set(ErrorCode::DOWNLOAD_FAILED, error_text);
        return false;
    }
    if (cancel_requested_) {
        error.set(ErrorCode::DOWNLOAD_FAILED, "Download cancelled.");
        return false;
    }
    if (pause_requested_) {
        error.set(ErrorCode::DOWNLOAD_FAILED, "Download paused.");
        return false;
    }
    return true;
}

bool Downloader::assemble(Job& job, int chunks, ErrorInfo& error) {
    const int out = ::open(job.part_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        error.set(ErrorCode::DOWNLOAD_FAILED, "cannot create " + job.part_path);
        return false;
    }
    // The digest is taken from the chunk files while they are joined, so the
    // assembled file need not be read a second time.
    job.assembled_digest.clear();
    std::string digest;
    std::thread hasher;
    if (!job.request.sha256.empty()) {
        try {
            hasher = std::thread([&job, chunks, &digest] {
                Sha256 sha;
                std::vector<std::uint8_t> buf(1 << 20);
                std::int64_t total = 0;
                for (int i = 0; i < chunks; ++i) {
                    const int fd = ::open(job.chunk_path(i).c_str(), O_RDONLY | O_CLOEXEC);
                    if (fd < 0) return;
                    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
                    ssize_t n;
                    while ((n = ::read(fd, buf.data(), buf.size())) > 0) {
                        sha.update(buf.data(), static_cast<std::size_t>(n));
                        total += n;
                    }
                    ::close(fd);
                    if (n < 0) return;
                }
                if (total == job.size) digest = hex_lower(sha.finish());
            });
        } catch (const std::system_error&) {
            // Verification then hashes the assembled file instead.
        }
    }
    bool ok = true;
    for (int i = 0; i < chunks && ok; ++i) {
        const int in = ::open(job.chunk_path(i).c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0) {
            error.set(ErrorCode::DOWNLOAD_FAILED, "missing chunk file " + std::to_string(i));
            ok = false;
            break;
        }
        if (!append_file(in, out)) {
            error.set(ErrorCode::DOWNLOAD_FAILED, "failed writing assembled file");
            ok = false;
        }
        ::close(in);
    }
    if (hasher.joinable()) hasher.join();
    if (::close(out) != 0 && ok) {
        error.set(ErrorCode::DOWNLOAD_FAILED, "failed closing assembled file");
        ok = false;
    }
    if (ok) job.assembled_digest = digest;
    return ok;
}

Downloader::Outcome Downloader::single_attempt(Job& job, ErrorInfo& error) {
    std::FILE* file = std::fopen(job.part_path.c_str(), "wb");
    if (!file) {
        error.set(ErrorCode::DOWNLOAD_FAILED, "cannot create " + job.part_path);
        return Outcome::Fatal;
    }
    std::setvbuf(file, nullptr, _IOFBF, 1 << 20);
    job.assembled_digest.clear();
    auto last = Clock::now() - kReportInterval;
    const ProgressCallback progress = [&](std::int64_t received) {
        if (Clock::now() - last >= kReportInterval) {
            last = Clock::now();
            report(received, job.size >= 1 ? job.size : received, *job.on_progress);
        }
        return !pause_requested_ && !cancel_requested_;
    };
    std::int64_t written = 0;
    HttpResponse response;
    const bool ok = client_.download_whole(job.request.url, file, written, response, progress, per_transfer_cap(1));
    const bool closed = std::fclose(file) == 0;
    Outcome result = Outcome::Success;
    if (ok && closed) {
        job.size = written;
        report(written, written, *job.on_progress);
    } else {
        error.set(ErrorCode::DOWNLOAD_FAILED,
                  "download failed: " + (!closed ? std::string("cannot write ") + job.part_path
                                         : response.error.empty() ? "HTTP " + std::to_string(response.status)
                                                                  : response.error));
        result = Outcome::Failure;
    }
    const Outcome stopped = stop_outcome();
    if (stopped != Outcome::Success) {
        error.set(ErrorCode::DOWNLOAD_FAILED, stopped == Outcome::Paused ? "Download paused." : "Download cancelled.");
        return stopped;
    }
    return result;
}

DownloadState Downloader::complete(Job& job, ErrorInfo& error) {
    using S = DownloadState;
    if (!swap(S::Downloading, S::Verifying)) {
        return fail_run(error, ErrorCode::DOWNLOAD_FAILED, "internal error: cannot enter verifying state");
    }
    if (before_verify) before_verify();
    ErrorInfo verify_error;
    if (!verify_digest(job.part_path, job.request.sha256, job.assembled_digest, verify_error)) {
        std::remove(job.part_path.c_str());
        std::remove(job.resume_path.c_str());
        return fail_run(error, verify_error.code, verify_error.message);
    }

    const std::string& dest = job.request.dest_path;
    const auto cut = dest.find_last_of("/\\");
    if (cut != std::string::npos && cut > 0) ensure_directory(dest.substr(0, cut));
    if (!rename_path(job.part_path, dest)) {
        std::string bytes;
        if (!read_text_file(job.part_path, bytes)) {
            return fail_run(error, ErrorCode::INSTALL_FAILED, "cannot read verified download");
        }
        std::string write_error;
        if (!write_text_file_atomic(dest, bytes, write_error)) {
            return fail_run(error, ErrorCode::INSTALL_FAILED, "cannot place downloaded file: " + write_error);
        }
        std::remove(job.part_path.c_str());
    }
    std::remove(job.resume_path.c_str());
    for (int i = 0; i < kMaxChunkFiles; ++i) std::remove(job.chunk_path(i).c_str());

    if (job.size >= 1) {
        report(job.size, job.size, *job.on_progress);
    } else {
        const std::int64_t d = progress().downloaded_bytes;
        report(d, d, *job.on_progress);
    }
    return S::Verifying;
}

}  // namespace vantle
