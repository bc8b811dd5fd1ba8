/*
 * Copies a folder tree and checks the copy by reading it back. The walk in copy_tree_verified()
 * makes folders and links as it meets them and hands regular files to copy_file_hashed(), which
 * keeps the digest of the bytes it read. Folder permissions, a flush and a second pass over the
 * recorded files follow, in that order. The count of copied bytes runs on from file to file and is
 * what the progress callback is told.
 */
#include "core/tree_copy.h"

#include <filesystem>
#include <memory>
#include <vector>

#include "core/fd.h"
#include "core/files.h"
#include "core/paths.h"
#include "core/sha256.h"
#include "core/system.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kBlock = std::size_t{1} << 20;

struct CopiedFile {
    std::string path;  // the copy
    std::vector<std::uint8_t> digest;
};

bool stopped(ErrorInfo& error) {
    return fail(error, ErrorCode::INTERRUPTED, "stopped before the copy was finished");
}

// Copies one file block by block, hashing what it read.
bool copy_file_hashed(const std::string& from, const std::string& to, unsigned mode, std::int64_t& copied,
                      const CopyProgress& progress, std::vector<std::uint8_t>& digest, ErrorInfo& error) {
    UniqueFd in = open_file(from, OpenMode::Read);
    if (!in) return fail(error, ErrorCode::UNKNOWN, "cannot read " + from);
    UniqueFd out = open_file(to, OpenMode::Write, mode);
    if (!out) return fail_writing(error, "cannot create " + to);
    std::unique_ptr<unsigned char[]> block(new unsigned char[kBlock]);
    Sha256 hash;
    for (std::uint64_t offset = 0;;) {
        const std::int64_t n = read_some(in.get(), offset, block.get(), kBlock);
        if (n < 0) return fail(error, ErrorCode::UNKNOWN, "cannot read " + from);
        if (n == 0) break;
        hash.update(block.get(), static_cast<std::size_t>(n));
        if (!write_all(out.get(), block.get(), static_cast<std::size_t>(n)))
            return fail_writing(error, "cannot write " + to);
        offset += static_cast<std::uint64_t>(n);
        copied += n;
        if (progress && !progress(copied)) return stopped(error);
    }
    // The mode asked at creation passed through the umask: set it as it was.
    (void)set_permissions(out.get(), mode);
    // Without a flush for the whole file system, each file has to be synced by itself before it is
    // closed; otherwise that is left to the single flush after the walk.
    if (!can_flush_file_system() && !sync_fd(out.get())) return fail_writing(error, "cannot write " + to);
    // Closed by hand, since some file systems report a failed write only at close and a destructor
    // could not pass that on.
    if (!out.close()) return fail_writing(error, "cannot write " + to);
    digest = hash.finish();
    return true;
}

// An unreadable copy gives an empty digest and so counts as a mismatch; the reason in `unreadable`
// is dropped.
bool hashes_as(const CopiedFile& file) {
    ErrorInfo unreadable;
    const std::string digest = sha256_file(file.path, unreadable);
    return !digest.empty() && digest == hex_lower(file.digest);
}

}  // namespace

std::int64_t tree_size(const std::string& folder) {
    std::int64_t total = 0;
    std::error_code ec;
    fs::recursive_directory_iterator it(fs_path(folder), ec), end;
    if (ec) return -1;
    for (; it != end; it.increment(ec)) {
        if (ec) return -1;
        // is_regular_file() follows links, so a link to a file has to be ruled out separately.
        if (it->is_regular_file(ec) && !it->is_symlink(ec)) total += static_cast<std::int64_t>(it->file_size(ec));
    }
    // A failed increment turns the iterator into the end one, so its error may first be seen here.
    return ec ? -1 : total;
}

bool copy_tree_verified(const std::string& from, const std::string& to, const CopyProgress& progress,
                        ErrorInfo& error) {
    if (std::error_code e; !ensure_directory(to, e)) return fail(error, write_failure_code(e), "cannot create " + to, e);
    std::vector<CopiedFile> files;
    std::vector<std::pair<std::string, fs::perms>> folders;
    std::int64_t copied = 0;
    std::error_code ec;
    const fs::path root = fs_path(from);
    fs::recursive_directory_iterator it(root, ec), end;
    if (ec) return fail(error, ErrorCode::UNKNOWN, "cannot read " + from + ": " + ec.message());
    for (; it != end; it.increment(ec)) {
        if (ec) return fail(error, ErrorCode::UNKNOWN, "cannot read " + from + ": " + ec.message());
        const fs::path relative = it->path().lexically_relative(root);
        const std::string source = path_text(it->path());
        // For a root /a and an entry /a/b/c, `relative` is b/c and the target is b/c under `to`.
        // The walk gives a folder before its contents, so the target's parent already exists.
        const std::string target = path_text(fs_path(to) / relative);
        const fs::file_status status = it->symlink_status(ec);
        if (ec) return fail(error, ErrorCode::UNKNOWN, "cannot read " + source + ": " + ec.message());
        if (fs::is_symlink(status)) {
            // The link's text is copied as it stands: a relative link now resolves from its new
            // place, an absolute one still names the old target.
            const fs::path link = fs::read_symlink(it->path(), ec);
            if (ec || !create_symlink(path_text(link), target))
                return fail(error, ErrorCode::UNKNOWN, "cannot copy the link " + source);
        } else if (fs::is_directory(status)) {
            if (std::error_code e; !ensure_directory(target, e))
                return fail(error, write_failure_code(e), "cannot create " + target, e);
            // Recorded in walk order, parents before children. The loop after the walk runs
            // backwards, so a child's permissions are set while its parent can still be entered.
            folders.emplace_back(target, status.permissions());
        } else if (fs::is_regular_file(status)) {
            CopiedFile file{target, {}};
            const auto mode = static_cast<unsigned>(status.permissions() & fs::perms::mask);
            if (!copy_file_hashed(source, target, mode, copied, progress, file.digest, error)) return false;
            files.push_back(std::move(file));
        } else {
            return fail(error, ErrorCode::UNKNOWN, "cannot copy " + source + ": not a file, folder or link");
        }
    }
    // Folders last: one without write permission is only closed once it is full.
    for (auto it_folder = folders.rbegin(); it_folder != folders.rend(); ++it_folder)
        fs::permissions(fs_path(it_folder->first), it_folder->second, ec);
    if (!flush_file_system(to)) return fail_writing(error, "cannot flush the copies in " + to);
    for (const CopiedFile& file : files) {
        // The count no longer grows during this pass; the call is made so that the caller can
        // still stop.
        if (progress && !progress(copied)) return stopped(error);
        if (!hashes_as(file))
            return fail(error, ErrorCode::UNKNOWN, "the copy " + file.path + " does not match its original");
    }
    return true;
}

}  // namespace vantle
