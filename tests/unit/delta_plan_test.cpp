// Planning an archive from an earlier one, and reading answers in parts.
#include <gtest/gtest.h>

#include "core/fd.h"
#include "core/system.h"
#include "install/byteranges.h"
#include "install/delta_plan.h"
#include "support/temp_dir.h"
#include "zip_fixture.h"

using namespace vantle;
using vantle::test::TempDir;

namespace {

// Writes the archive to disk and reads its directory back. With `located` the result also tells
// where the data of each entry starts, which the test needs for the old archive and for checking;
// without it only the central directory is read.
ZipDirectory directory_of(const std::string& path, const std::string& bytes, bool located) {
    test::write_file(path, bytes);
    // The source gets the bare descriptor, so `fd` has to stay open until the read is over.
    const UniqueFd fd = open_file(path, OpenMode::Read);
    ErrorOr<ZipDirectory> read = located ? read_zip_directory(FileSource(fd.get()), bytes.size(), path)
                                         : read_central_directory(FileSource(fd.get()), bytes.size(), path);
    EXPECT_FALSE(read.is_error()) << read.error().message;
    return read.release_value();
}

// Makes repeatable content: the same size and seed give the same bytes. Going from seed 3 to 4
// shifts each byte by 131, so the two versions of c.bin have one size but differ everywhere.
std::string filled(std::size_t size, char seed) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(seed * 131 + i * 7 + i / 97);
    return s;
}

}  // namespace

// The plan covers the new archive exactly, reuses the data that is the same
// (renamed too) where it really lies, and fetches headers, changes and what
// is too small to be worth a part of its own.
TEST(DeltaPlan, ReusesSameDataWhereItLies) {
    TempDir dir;
    const std::string old_zip = devbackend::build_zip({test::file("a.bin", filled(50'000, 1)), test::file("b.bin", filled(40'000, 2), false),
                                                       test::file("c.bin", filled(30'000, 3)), test::file("tiny", "x")});
    // Against the old archive, tiny has changed, b.bin has a new name, a.bin is the same in
    // another place, and c.bin keeps its name and size but not its content.
    const std::string new_zip = devbackend::build_zip({test::file("tiny", "y"), test::file("renamed-b.bin", filled(40'000, 2), false),
                                                       test::file("a.bin", filled(50'000, 1)), test::file("c.bin", filled(30'000, 4))});
    const ZipDirectory kept = directory_of(dir / "old.zip", old_zip, true);
    const ZipDirectory target = directory_of(dir / "new.zip", new_zip, false);
    // The same bytes as `target`, read with data positions. The plan never sees this one; it only
    // serves to check the offsets that the plan worked out.
    const ZipDirectory truth = directory_of(dir / "truth.zip", new_zip, true);

    const DeltaPlan plan = plan_delta(target, new_zip.size(), &kept, {});
    std::uint64_t at = 0;
    std::vector<std::string> reused;
    for (const DeltaPiece& piece : plan.pieces) {
        // Each piece has to start where the one before it ended. Together with the total checked
        // after the loop, this rules out gaps and overlaps.
        EXPECT_EQ(piece.offset, at) << "pieces follow each other";
        at += piece.length;
        if (piece.source == PieceFrom::Fetch) continue;
        const ZipItem& entry = truth.items[piece.entry];
        reused.emplace_back(entry.name());
        // A reused piece starts at the entry's data and not at its header, so the header in front
        // of it belongs to a fetched piece.
        EXPECT_EQ(piece.offset, entry.data_start());
        EXPECT_EQ(old_zip.substr(piece.from, piece.length), new_zip.substr(piece.offset, piece.length));
    }
    EXPECT_EQ(at, new_zip.size());
    // The pieces come in the order of the new archive, with renamed-b.bin before a.bin, so the
    // names are sorted before they are compared.
    std::sort(reused.begin(), reused.end());
    EXPECT_EQ(reused, (std::vector<std::string>{"a.bin", "renamed-b.bin"}));
    EXPECT_EQ(plan.fetch_bytes + plan.reuse_bytes, new_zip.size());

    // Stored data from the installed files, where a file of the size is there.
    ASSERT_TRUE(ensure_directory(dir / "installed"));
    // This is the only file in the folder and no old archive is given, so its 40,000 bytes are all
    // that can be reused.
    test::write_file(dir / "installed/renamed-b.bin", filled(40'000, 2));
    const DeltaPlan from_folder = plan_delta(target, new_zip.size(), nullptr, dir / "installed");
    EXPECT_EQ(from_folder.reuse_bytes, 40'000u);
}

TEST(Byteranges, SplitsTheAnswer) {
    const std::string body =
        "\r\n--XYZ\r\nContent-Type: application/zip\r\nContent-Range: bytes 0-2/100\r\n\r\nabc"
        "\r\n--XYZ\r\nContent-Range: bytes 10-14/100\r\n\r\n\r\n--X\r\n--XYZ--\r\n";
    struct Case {
        const char* name;
        std::string body;
        std::string type;
        bool cut_short;
        std::vector<std::pair<std::uint64_t, std::string>> parts;  // empty: refused
    };
    // The range 10-14 covers five bytes, the line break and `--X`, which begin like the boundary
    // but stop after its first letter. Cut at 90 bytes, the body still holds the first part whole
    // (its data ends at byte 75) and breaks off six letters into the header of the second. That is
    // refused unless `cut_short` allows it, and then only the whole part comes back.
    const std::vector<Case> cases = {
        {"two parts, one holding what looks like a boundary", body, "multipart/byteranges; boundary=XYZ", false,
         {{0, "abc"}, {10, "\r\n--X"}}},
        {"quoted boundary", body, "multipart/byteranges; boundary=\"XYZ\"", false, {{0, "abc"}, {10, "\r\n--X"}}},
        {"not in parts", "abc", "application/zip", false, {}},
        {"cut short", body.substr(0, 90), "multipart/byteranges; boundary=XYZ", false, {}},
        {"cut short, whole parts taken", body.substr(0, 90), "multipart/byteranges; boundary=XYZ", true, {{0, "abc"}}},
        {"a part without its range", "--XYZ\r\nContent-Type: x\r\n\r\nabc\r\n--XYZ--", "multipart/byteranges; boundary=XYZ",
         false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ErrorOr<std::vector<RangePart>> parts = split_byteranges(c.body, c.type, c.cut_short);
        if (c.parts.empty()) {
            EXPECT_TRUE(parts.is_error());
            // A refused answer has no parts to compare, so the case ends here.
            continue;
        }
        ASSERT_FALSE(parts.is_error()) << parts.error().message;
        std::vector<std::pair<std::uint64_t, std::string>> got;
        for (const RangePart& p : parts.value()) got.emplace_back(p.first, std::string(p.bytes));
        EXPECT_EQ(got, c.parts);
    }
}
