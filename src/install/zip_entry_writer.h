#pragma once
#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

#include "install/archive_source.h"
#include "install/zip_directory.h"

namespace vantle {

class EntryFolders;

inline constexpr std::size_t kUnpackBuffer = 256 * 1024;
// A deflated file up to this size (packed and unpacked) is inflated in one
// step from memory, the fast way; larger ones stream through kUnpackBuffer.
inline constexpr std::size_t kWholeEntry = 1024 * 1024;
// A larger one, up to this size, is inflated in one step too where the
// archive and the new file can be mapped: the whole-buffer inflater is about
// twice as fast as the streaming one, and mapped pages are the system's to
// drop, not the heap's. (Above it the mapped pages would crowd the memory.)
inline constexpr std::size_t kMappedEntry = 64 * 1024 * 1024;

// The buffers one unpacking thread streams every file through: kUnpackBuffer
// each, grown up to kWholeEntry when a file is inflated whole.
class UnpackBuffers {
public:
    unsigned char* in(std::size_t size = kUnpackBuffer) { return in_.at_least(size); }
    unsigned char* out(std::size_t size = kUnpackBuffer) { return out_.at_least(size); }

private:
    struct Room {
        std::unique_ptr<unsigned char[]> bytes;
        std::size_t size = 0;
        unsigned char* at_least(std::size_t wanted) {
            if (size < wanted) {
                bytes.reset(new unsigned char[wanted]);  // not zeroed: every byte is written before it is read
                size = wanted;
            }
            return bytes.get();
        }
    };
    Room in_, out_;
};

// Writes one located file entry into its folder among `folders` (stored or
// deflated, its CRC-32 and size checked, its mode set). Returns "" or the
// failure, with no file left behind; "stopped" when `stop` was set meanwhile.
std::string unpack_file(const ArchiveSource& zip, const ZipItem& item, EntryFolders& folders, UnpackBuffers& buffers,
                        const std::atomic<bool>* stop = nullptr);

}  // namespace vantle
