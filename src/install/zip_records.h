#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>

// The ZIP format's on-disk records, each read from its bytes by a named
// struct. Values are little-endian; the caller makes sure `size` bytes lie
// behind every pointer it passes.
namespace vantle::zip {

inline std::uint32_t rd16(const unsigned char* p) { return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8); }
inline std::uint32_t rd32(const unsigned char* p) { return rd16(p) | (rd16(p + 2) << 16); }
inline std::uint64_t rd64(const unsigned char* p) { return std::uint64_t{rd32(p)} | (std::uint64_t{rd32(p + 4)} << 32); }

// A 16- or 32-bit field holding this says "see the ZIP64 records".
inline constexpr std::uint32_t kMore16 = 0xFFFF;
inline constexpr std::uint32_t kMore32 = 0xFFFFFFFF;

// End of central directory: the last record of every archive.
struct EndRecord {
    static constexpr std::uint32_t kSignature = 0x06054B50;
    static constexpr std::size_t kSize = 22;
    std::uint64_t entries = 0;
    std::uint64_t directory_size = 0;
    std::uint64_t directory_offset = 0;
    std::uint32_t comment_length = 0;
    // Any field saturated: the ZIP64 record holds the real values.
    bool needs_zip64 = false;

    static EndRecord read(const unsigned char* p);
};

// Stands right before the end record of a ZIP64 archive and says where the ZIP64 end record is.
struct Zip64Locator {
    static constexpr std::uint32_t kSignature = 0x07064B50;
    static constexpr std::size_t kSize = 20;
    std::uint64_t record_offset = 0;
    std::uint32_t disks = 0;

    static std::optional<Zip64Locator> read(const unsigned char* p);
};

struct Zip64EndRecord {
    static constexpr std::uint32_t kSignature = 0x06064B50;
    static constexpr std::size_t kSize = 56;
    std::uint64_t entries = 0;
    std::uint64_t directory_size = 0;
    std::uint64_t directory_offset = 0;

    static std::optional<Zip64EndRecord> read(const unsigned char* p);
};

// One entry of the central directory (its fixed part; the name, extra field
// and comment follow it).
struct CentralHeader {
    static constexpr std::uint32_t kSignature = 0x02014B50;
    static constexpr std::size_t kSize = 46;
    static constexpr std::uint16_t kZip64Extra = 0x0001;
    std::uint32_t made_by_host = 0;  // 3: Unix, whose mode bits the external attributes carry
    std::uint32_t flags = 0;
    std::uint32_t method = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressed = 0;
    std::uint64_t uncompressed = 0;
    std::uint32_t name_length = 0;
    std::uint32_t extra_length = 0;
    std::uint32_t comment_length = 0;
    std::uint32_t disk_start = 0;
    std::uint32_t external = 0;
    std::uint64_t local_offset = 0;

    bool encrypted() const { return (flags & 0x0001) != 0; }
    unsigned unix_mode() const { return made_by_host == 3 ? external >> 16 : 0; }
    std::size_t record_size() const { return kSize + name_length + extra_length + comment_length; }

    static std::optional<CentralHeader> read(const unsigned char* p);
    // Takes the 64-bit sizes and offset from the ZIP64 extra field for the
    // fields that are saturated; false when the extra field is malformed or
    // lacks one of them.
    [[nodiscard]] bool apply_zip64(const unsigned char* extra, std::size_t size);
};

// The local header before each entry's data.
struct LocalHeader {
    static constexpr std::uint32_t kSignature = 0x04034B50;
    static constexpr std::size_t kSize = 30;
    std::uint32_t name_length = 0;
    std::uint32_t extra_length = 0;

    static std::optional<LocalHeader> read(const unsigned char* p);
    std::uint64_t data_offset(std::uint64_t header_offset) const { return header_offset + kSize + name_length + extra_length; }
};

}  // namespace vantle::zip
