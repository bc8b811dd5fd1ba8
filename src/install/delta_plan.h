#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "install/zip_directory.h"

namespace vantle {

// Where an earlier version's bytes lie on this machine.
struct DeltaSource {
    std::string label;    // the version, as the user knows it
    std::string archive;  // its verified archive, kept in downloads/; empty: none
    std::string folder;   // its installed folder; empty: none
};

enum class PieceFrom : std::uint8_t { Fetch, Archive, Folder };

// A run of bytes of the new archive and where it comes from.
struct DeltaPiece {
    std::uint64_t offset = 0;  // in the new archive
    std::uint64_t length = 0;
    std::uint64_t from = 0;    // in the kept archive (Archive), or in the installed file (Folder)
    std::uint32_t entry = 0;   // local pieces: the new directory's entry whose data this is
    std::uint32_t slack = 0;   // local pieces: the bytes after the data before the next header (a data descriptor)
    PieceFrom source = PieceFrom::Fetch;
};

// How the new archive is made: its pieces in order, covering all of it.
struct DeltaPlan {
    std::vector<DeltaPiece> pieces;
    std::uint64_t fetch_bytes = 0;
    std::uint64_t reuse_bytes = 0;
};

// Local data shorter than this is fetched with what surrounds it: a part of
// its own in the answer would cost about as much.
inline constexpr std::uint64_t kMinReuse = 1024;

inline constexpr std::uint64_t kMaxFetchPiece = 8ull << 20;

// Plans the archive of `size` bytes whose central directory is `target`
// (local headers unread) from what this machine holds: entries of the kept
// archive's directory `kept` (located; may be null) whose data is very likely
// the same bytes (same CRC-32, both sizes and method; the same name preferred,
// any other for a renamed file), and stored entries whose installed file in
// `folder` (may be empty) has the size. Everything else, the local headers
// included (they may differ in times and extra fields), is fetched.
//
// Where an entry's data starts is not in the central directory: it is taken
// to end where the next entry's header starts, less a data descriptor where
// the entry has one. A wrong guess is found when the header arrives
// (`local_data_start`), and the final hash decides in any case.
DeltaPlan plan_delta(const ZipDirectory& target, std::uint64_t size, const ZipDirectory* kept,
                     const std::string& folder);

// Where the local header of 30 bytes at `header`, found at `local_offset`,
// says its entry's data starts; none when it is no local header.
std::optional<std::uint64_t> local_data_start(const unsigned char (&header)[30], std::uint64_t local_offset);

}  // namespace vantle
