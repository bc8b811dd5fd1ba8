/*
 * Unpacks a ZIP archive into a folder in a fixed order: read and check the directory, prepare the
 * destination, check disk room, make folders, write files, make links. The path form of extract
 * opens the archive and hands it to the form taking a source, which runs these steps on the
 * calling thread, except that up to three helpers share the file writing. A failing step ends the
 * run, and what earlier steps wrote stays in place.
 */
#include "install/zip_extractor.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "core/sizes.h"
#include "core/fd.h"
#include "core/files.h"
#include "core/folder.h"
#include "core/system.h"
#include "install/disk_room.h"
#include "install/entry_folders.h"
#include "install/zip_directory.h"
#include "install/zip_entry_writer.h"

namespace vantle {
namespace {

// Room the unpacked files take beyond their bytes: a block per file at most.
constexpr std::uint64_t kBlockPerFile = 4096;

// The archive, open for positioned reads; not open when it is not a regular file.
class ArchiveFile {
public:
    explicit ArchiveFile(const std::string& path) {
        if (!is_regular_file(path)) return;
        fd_ = open_file(path, OpenMode::Read);
        // A negative size counts as 0, since the cast would otherwise turn it into a huge length.
        if (fd_) length_ = static_cast<std::uint64_t>(std::max<std::int64_t>(0, file_size(path)));
    }
    int fd() const { return fd_.get(); }
    std::uint64_t length() const { return length_; }

private:
    UniqueFd fd_;
    std::uint64_t length_ = 0;
};

// What unpacking takes on disk: the files' bytes and a block per entry, with room_for's margin.
std::uint64_t unpack_space(const ZipDirectory& directory) {
    // For 10 entries holding 1,000,000 bytes, room_for is given 1,000,000 + 10 * 4096 = 1,040,960.
    // Folders and links count a block too.
    return room_for(directory.unpacked_bytes + kBlockPerFile * directory.items.size());
}

// Writes the files (by index in `directory`) on a few threads; the first
// failure in archive order is reported.
std::string write_files(const ArchiveSource& zip, const ZipDirectory& directory, const Folder& root,
                        const std::vector<std::uint32_t>& files) {
    // The next position in `files` to hand out; fetch_add gives each position to one thread, so no
    // two write the same entry.
    std::atomic<std::size_t> next_index{0};
    std::atomic<bool> stop{false};
    std::mutex failure_lock;
    // One past the last position, so the first failure to arrive is lower and gets kept.
    std::size_t failed_index = files.size();
    std::string failure;
    auto worker = [&] {
        // Buffers and folder lookups belong to one thread each; what the threads change in common
        // is the counter, the flag and the failure under its lock.
        UnpackBuffers buffers;
        EntryFolders folders(root);
        for (;;) {
            const std::size_t i = next_index.fetch_add(1);
            if (i >= files.size() || stop.load()) return;
            std::string text = unpack_file(zip, directory.items[files[i]], folders, buffers);
            if (!text.empty()) {
                std::lock_guard lock(failure_lock);
                // `stop` is not passed to unpack_file, so files under way on other threads run to
                // their end. If position 7 fails first and position 5 after it, 5 replaces 7 as
                // the one reported.
                if (i < failed_index) {
                    failed_index = i;
                    failure = std::move(text);
                }
                stop = true;
            }
        }
    };
    const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
    // The calling thread is counted: 8 cores and 3 files give 3, so two helpers start. With no
    // files the count is 0 and worker returns at once.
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
    // The helpers use this function's locals by reference, so they must end before it returns.
    // After the joins `failure` can be read without the lock.
    for (std::thread& t : threads) t.join();
    return failure;
}

}  // namespace

std::uint64_t ZipExtractor::space_for(const ZipDirectory& directory) { return unpack_space(directory); }

bool ZipExtractor::is_unsafe_name(std::string_view name) { return is_unsafe_zip_name(name); }

bool ZipExtractor::space_needed(const std::string& zip_path, std::uint64_t& bytes, ErrorInfo& error) {
    ArchiveFile zip(zip_path);
    if (zip.fd() < 0) return fail(error, ErrorCode::INSTALL_FAILED, "cannot read zip file " + zip_path);
    ErrorOr<ZipDirectory> directory = read_zip_directory(FileSource(zip.fd()), zip.length(), zip_path);
    if (directory.is_error()) {
        error = directory.release_error();
        return false;
    }
    bytes = unpack_space(directory.value());
    return true;
}

bool ZipExtractor::extract(const std::string& zip_path, const std::string& dest_dir, ErrorInfo& error,
                           const AlreadyUnpacked& already, const BeforeWriting& before_writing) {
    ArchiveFile zip(zip_path);
    if (zip.fd() < 0) return fail(error, ErrorCode::INSTALL_FAILED, "cannot read zip file " + zip_path);
    // `zip` stays in scope for the whole call, which keeps the descriptor open while the threads
    // read.
    return extract(FileSource(zip.fd()), zip.length(), zip_path, dest_dir, error, already, before_writing);
}

bool ZipExtractor::extract(const ArchiveSource& source, std::uint64_t length, const std::string& name,
                           const std::string& dest_dir, ErrorInfo& error, const AlreadyUnpacked& already,
                           const BeforeWriting& before_writing) {
    // Everything is checked before anything is written.
    ErrorOr<ZipDirectory> read = read_zip_directory(source, length, name);
    if (read.is_error()) {
        error = read.release_error();
        return false;
    }
    const ZipDirectory& directory = read.value();

    if (!ensure_directory(dest_dir)) return fail(error, ErrorCode::INSTALL_FAILED, "cannot create " + dest_dir);
    // Runs before free space is measured, so room the callback frees is counted. On false,
    // whatever it put in `error` goes back unchanged.
    if (before_writing && !before_writing(directory, error)) return false;
    std::vector<bool> skip(directory.items.size(), false);
    std::uint64_t skipped_bytes = 0;
    if (already) {
        for (std::size_t i = 0; i < directory.items.size(); ++i) {
            const ZipItem& item = directory.items[i];
            // The kind is tested first, so `already` is asked about files only.
            if (item.kind != ZipItemKind::File || !already(i, item)) continue;
            skip[i] = true;
            skipped_bytes += item.uncompressed;
        }
    }
    // Only the bytes of skipped files come off; their blocks stay in, so the need errs on the high
    // side.
    const std::uint64_t need = unpack_space(directory) - skipped_bytes;
    // A negative answer skips the check; testing the sign first keeps the cast from making it a
    // huge amount of free space.
    if (const std::int64_t free = free_disk_space(dest_dir); free >= 0 && need > static_cast<std::uint64_t>(free)) {
        return fail(error, ErrorCode::DISK_FULL,
                    "Not enough disk space: " +
                        space_shortfall("unpacking", static_cast<std::int64_t>(need), free, dest_dir));
    }

    ErrorOr<Folder> root = Folder::open(dest_dir);
    if (root.is_error()) return fail(error, ErrorCode::INSTALL_FAILED, "cannot create " + dest_dir);
    if (ErrorOr<void> made = make_entry_folders(directory, root.value()); made.is_error()) {
        error = made.release_error();
        return false;
    }
    // Keeps the directory's order, which lets write_files compare failures by position.
    std::vector<std::uint32_t> files;
    for (std::size_t i = 0; i < directory.items.size(); ++i) {
        if (directory.items[i].kind == ZipItemKind::File && !skip[i]) files.push_back(static_cast<std::uint32_t>(i));
    }
    if (std::string failure = write_files(source, directory, root.value(), files); !failure.empty())
        return fail(error, ErrorCode::INSTALL_FAILED, failure);

    // Links last, so no file is ever written through one.
    EntryFolders folders(root.value());
    // `holding` yields the parent folder and puts the entry's own name in `link`, so the link is
    // made relative to that folder.
    for (const auto& [index, target] : directory.link_targets) {
        std::string_view link;
        ErrorOr<const Folder*> folder = folders.holding(directory.items[index].path(), link);
        if (folder.is_error() || !folder.value()->make_link(link, target))
            return fail(error, ErrorCode::INSTALL_FAILED,
                        "cannot create the symbolic link " + join_path(dest_dir, std::string(directory.items[index].path())));
    }
    return true;
}

}  // namespace vantle
