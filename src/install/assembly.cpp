#include "install/assembly.h"

#include <filesystem>
#include <system_error>
#include <thread>
#include <vector>

#include "core/paths.h"
#include "core/fd.h"
#include "core/files.h"
#include "core/sha256.h"
#include "core/system.h"

namespace vantle {
namespace {

std::string lower_ascii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// The SHA-256 of the chunk files read in order; empty when one is missing,
// unreadable, or they do not add up to the download's size.
std::string hash_chunks(const ChunkPlan& plan) {
    Sha256 sha;
    std::vector<std::uint8_t> buf(1 << 20);
    std::int64_t total = 0;
    for (int i = 0; i < plan.chunks; ++i) {
        const UniqueFd fd = open_file(plan.files.chunk(i), OpenMode::Read);
        const std::int64_t length = file_size(plan.files.chunk(i));
        if (!fd || length < 0) return {};
        for (std::uint64_t offset = 0; static_cast<std::int64_t>(offset) < length;) {
            const std::int64_t left = length - static_cast<std::int64_t>(offset);
            const auto take = static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(buf.size())));
            if (!read_at(fd.get(), offset, buf.data(), take)) return {};
            sha.update(buf.data(), take);
            offset += take;
            total += static_cast<std::int64_t>(take);
        }
    }
    return total == plan.size ? hex_lower(sha.finish()) : std::string();
}

}  // namespace

bool assemble_chunks(const ChunkPlan& plan, bool hash, std::string& digest, ErrorInfo& error) {
    digest.clear();
    UniqueFd out = open_file(plan.files.part, OpenMode::Write);
    if (!out) {
        error.set(ErrorCode::DOWNLOAD_FAILED, "cannot create " + plan.files.part);
        return false;
    }
    std::string taken;
    std::thread hasher;
    if (hash) {
        try {
            hasher = std::thread([&plan, &taken] { taken = hash_chunks(plan); });
        } catch (const std::system_error&) {
            // Verification then hashes the joined file instead.
        }
    }
    bool ok = true;
    for (int i = 0; i < plan.chunks && ok; ++i) {
        const UniqueFd in = open_file(plan.files.chunk(i), OpenMode::Read);
        if (!in) {
            error.set(ErrorCode::DOWNLOAD_FAILED, "missing chunk file " + std::to_string(i));
            ok = false;
        } else if (!copy_range(in.get(), 0, out.get(), -1)) {
            error.set(ErrorCode::DOWNLOAD_FAILED, "failed writing assembled file");
            ok = false;
        }
    }
    if (hasher.joinable()) hasher.join();
    if (!out.close() && ok) {
        error.set(ErrorCode::DOWNLOAD_FAILED, "failed closing assembled file");
        ok = false;
    }
    if (ok) digest = taken;
    return ok;
}

bool verify_download(const std::string& path, const std::string& expected_sha256, ErrorInfo& error,
                     const std::string& precomputed) {
    if (expected_sha256.empty()) return true;
    if (!is_regular_file(path)) {
        error.set(ErrorCode::AV_QUARANTINED,
                  "The downloaded file disappeared \xE2\x80\x94 it may have been quarantined by antivirus. Try "
                  "downloading again; do not disable your antivirus.");
        return false;
    }
    std::string actual = precomputed;
    if (actual.empty()) {
        ErrorInfo hash_error;
        actual = sha256_file(path, hash_error);
        if (actual.empty()) {
            error.set(ErrorCode::DOWNLOAD_FAILED, "Could not hash the downloaded file: " + hash_error.message);
            return false;
        }
    }
    const std::string want = lower_ascii(expected_sha256);
    actual = lower_ascii(actual);
    if (want == actual) return true;
    error.set(ErrorCode::HASH_MISMATCH, "Downloaded file failed SHA-256 verification (expected " + want + ", got " +
                                            actual + "). The download will be retried.");
    return false;
}

bool place_download(const std::string& part, const std::string& dest, ErrorInfo& error) {
    if (!ensure_directory(parent_folder(dest))) {
        error.set(ErrorCode::INSTALL_FAILED, "cannot create the folder for " + dest);
        return false;
    }
    std::error_code ec;
    std::filesystem::rename(fs_path(part), fs_path(dest), ec);
    if (!ec) return true;
    // Another file system, or a target the system will not rename over.
    ErrorInfo copy_error;
    if (!copy_file_atomic(part, dest, copy_error)) {
        error.set(ErrorCode::INSTALL_FAILED, "cannot place downloaded file: " + copy_error.message);
        return false;
    }
    remove_file(part);
    return true;
}

void discard_partial(const DataLayout::Partial& files) {
    for (int i = 0; i < kMaxChunkFiles; ++i) remove_file(files.chunk(i));
    remove_file(files.resume);
    remove_file(files.part);
    remove_file(files.choices);
}

}  // namespace vantle
