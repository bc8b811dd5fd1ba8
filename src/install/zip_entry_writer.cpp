#include "install/zip_entry_writer.h"

#include <algorithm>

#include "core/fd.h"
#include "core/folder.h"
#include "install/entry_folders.h"
#include "install/deflate.h"
#include "install/zip_methods.h"

namespace vantle {
namespace {

constexpr std::size_t kBuffer = kUnpackBuffer;

// A failure naming the entry; the name is copied only when one is told.
std::string about(std::string_view before, std::string_view name, std::string_view after = {}) {
    std::string text(before);
    text += name;
    text += after;
    return text;
}
// One file to write: the archive's item and where it goes.
struct Unpack {
    std::string_view name;
    const Folder& folder;
    std::string_view file;  // its name in `folder`
    std::uint32_t method;
    std::uint64_t compressed;
    std::uint64_t uncompressed;
    std::uint64_t data_start;
    std::uint32_t crc;
    unsigned mode;
};

std::string failed_writing(const Unpack& e) { return about("failed writing " + e.folder.path(), "/", e.file); }

// Streams raw deflate data from the archive into `out` through bounded buffers.
// Returns "" or the failure text.
std::string inflate_streamed(const ArchiveSource& zip, const Unpack& e, int out, UnpackBuffers& buffers,
                             const std::atomic<bool>* stop) {
    StreamInflater inflater;
    if (!inflater.ready()) return about("failed to inflate ", e.name, ": zlib inflateInit failed");
    unsigned char* in_buf = buffers.in();
    unsigned char* out_buf = buffers.out();
    std::uint64_t consumed = 0;
    std::uint64_t produced = 0;
    std::uint32_t crc = 0;
    std::string reason;
    for (StreamInflater::Step step = StreamInflater::Step::More; step != StreamInflater::Step::End;) {
        if (inflater.needs_input() && consumed < e.compressed) {
            const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(kBuffer, e.compressed - consumed));
            if (!zip.read(e.data_start + consumed, in_buf, take)) {
                reason = "zlib inflate failed";
                break;
            }
            if (stop && stop->load(std::memory_order_relaxed)) {
                reason = "stopped";
                break;
            }
            inflater.feed(in_buf, take);
            consumed += take;
        }
        std::size_t got = 0;
        step = inflater.inflate_into(out_buf, kBuffer, got);
        // Corrupt data, input that ends before the stream does, or more output
        // than the entry declares: the data does not fit its header.
        if (step == StreamInflater::Step::Corrupt || produced + got > e.uncompressed) {
            reason = "zlib inflate failed";
            break;
        }
        if (got > 0 && !write_all(out, out_buf, got)) return failed_writing(e);
        crc = crc32_update(crc, out_buf, got);
        produced += got;
    }
    if (reason.empty() && produced != e.uncompressed) reason = "inflated size mismatch";
    if (reason.empty() && crc != e.crc) reason = "CRC-32 mismatch";
    return reason.empty() ? std::string() : about("failed to inflate ", e.name, ": " + reason);
}

// Inflates a small entry in one step: read whole, inflated whole, written once.
std::string inflate_in_memory(const ArchiveSource& zip, const Unpack& e, int out, UnpackBuffers& buffers,
                              const std::atomic<bool>* stop) {
    const auto packed = static_cast<std::size_t>(e.compressed);
    const auto size = static_cast<std::size_t>(e.uncompressed);
    unsigned char* in_buf = buffers.in(packed);
    unsigned char* out_buf = buffers.out(size);
    if (!zip.read(e.data_start, in_buf, packed)) return about("failed to inflate ", e.name, ": zlib inflate failed");
    if (stop && stop->load(std::memory_order_relaxed)) return about("failed to inflate ", e.name, ": stopped");
    switch (inflate_whole(in_buf, packed, out_buf, size)) {
        case Inflated::Whole: break;
        case Inflated::Short: return about("failed to inflate ", e.name, ": inflated size mismatch");
        case Inflated::Corrupt: return about("failed to inflate ", e.name, ": zlib inflate failed");
    }
    if (crc32_update(0, out_buf, size) != e.crc) return about("failed to inflate ", e.name, ": CRC-32 mismatch");
    if (!write_all(out, out_buf, size)) return failed_writing(e);
    return {};
}

// Inflates a large entry in one step between mappings of the archive and of
// the new file; false (nothing said) where either cannot be mapped.
bool inflate_mapped(const ArchiveSource& zip, const Unpack& e, int out, std::string& failure) {
    const FileMapping in = zip.map(e.data_start, static_cast<std::size_t>(e.compressed));
    if (!in.data()) return false;
    const FileMapping to = FileMapping::for_writing(out, static_cast<std::size_t>(e.uncompressed));
    if (!to.data()) return false;
    switch (inflate_whole(in.data(), in.size(), to.data(), to.size())) {
        case Inflated::Whole: break;
        case Inflated::Short: return failure = about("failed to inflate ", e.name, ": inflated size mismatch"), true;
        case Inflated::Corrupt: return failure = about("failed to inflate ", e.name, ": zlib inflate failed"), true;
    }
    if (crc32_update(0, to.data(), to.size()) != e.crc) failure = about("failed to inflate ", e.name, ": CRC-32 mismatch");
    return true;
}

// Copies a stored entry, checking its CRC-32 on the way.
std::string copy_stored(const ArchiveSource& zip, const Unpack& e, int out, unsigned char* buf,
                        const std::atomic<bool>* stop) {
    if (e.compressed != e.uncompressed) return about("stored entry size mismatch: ", e.name);
    std::uint32_t crc = 0;
    for (std::uint64_t done = 0; done < e.compressed;) {
        const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(kBuffer, e.compressed - done));
        if (stop && stop->load(std::memory_order_relaxed)) return "stopped";
        if (!zip.read(e.data_start + done, buf, take)) return about("cannot read ", e.name, " from the archive");
        if (!write_all(out, buf, take)) return failed_writing(e);
        crc = crc32_update(crc, buf, take);
        done += take;
    }
    if (crc != e.crc) return about("failed to unpack ", e.name, ": CRC-32 mismatch");
    return {};
}

}  // namespace

std::string unpack_file(const ArchiveSource& zip, const ZipItem& item, EntryFolders& folders, UnpackBuffers& buffers,
                        const std::atomic<bool>* stop) {
    std::string_view file;
    ErrorOr<const Folder*> folder = folders.holding(item.path(), file);
    if (folder.is_error()) return folder.error().message;
    const Unpack e{item.name(), *folder.value(), file, item.method, item.compressed, item.uncompressed, item.data_start(),
                   item.crc, item.mode};
    // Into a staging folder, a file is made new: one call, relative to its
    // folder's handle. Where a file is there already, it is emptied and
    // written again; a link there is never followed.
    UniqueFd out = e.folder.create_file(e.file, e.mode);
    if (!out) return about("cannot write " + e.folder.path(), "/", e.file);
    // The entry's mode applies as it is created, through the umask like any
    // file the user makes (files are only ever written new: a staging folder
    // holds nothing else).
    std::string failure;
    if (e.method == 0) {
        failure = copy_stored(zip, e, out.get(), buffers.in(), stop);
    } else if (e.method != 8) {
        failure = unsupported_method_refusal(e.method, std::string(e.name)).message;
    } else if (e.uncompressed > 0) {
        if (e.compressed <= kWholeEntry && e.uncompressed <= kWholeEntry)
            failure = inflate_in_memory(zip, e, out.get(), buffers, stop);
        else if (e.compressed > kMappedEntry || e.uncompressed > kMappedEntry ||
                 !inflate_mapped(zip, e, out.get(), failure))
            failure = inflate_streamed(zip, e, out.get(), buffers, stop);
    }
    if (!out.close() && failure.empty()) failure = failed_writing(e);
    if (!failure.empty()) e.folder.remove_file(e.file);
    return failure;
}

}  // namespace vantle
