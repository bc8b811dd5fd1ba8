/*
 * These tests build zip archives in memory, sometimes patch single bytes of them, unpack them into
 * a temporary folder and compare the result message and the tree on disk. Most go through the
 * fixture's extract, which writes the bytes to a.zip, unpacks into "out" beside it, returns "ok"
 * or the error message, and expects INSTALL_FAILED on failure. Tests that look for another error
 * code, or pass more arguments, call ZipExtractor::extract themselves. Byte patches rely on the
 * fixed offsets of the zip records and on the little-endian helpers in the second unnamed
 * namespace. A fixture used twice unpacks over what its first run left.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "install/engine_layout.h"
#include "install/zip_entry_writer.h"
#include "install/zip_extractor.h"
#include "support/platform.h"
#include "support/temp_dir.h"
#include "unit/zip_fixture.h"
#include "zip_writer.h"

using namespace vantle;
using vantle::devbackend::build_zip;
using vantle::devbackend::ZipEntry;
using vantle::devbackend::ZipOptions;
using vantle::test::file;
using vantle::test::symlink_entry;
using vantle::test::TempDir;
using vantle::test::ZipFixture;

namespace {

// Files, folders and links below `dir`, links not followed.
std::size_t count_below(const std::string& dir) {
    // Errors end the walk instead of throwing, so a folder that was never created counts as 0. The
    // "nothing is written" checks depend on that, since a refused archive may leave no output
    // folder at all.
    std::size_t n = 0;
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
}

}  // namespace

TEST(ZipExtractor, ExtractsStoredDeflatedFoldersAndExecBits) {
    ZipFixture f;
    // The entries mix both storage forms: file() deflates unless its third argument is false, as
    // for readme.txt. "..x" and "a/..b/x" hold parts that merely begin with two dots, which must
    // not be taken for a climb to the parent folder.
    ZipEntry tool = file("bin/tool", "#!/bin/sh\necho hi\n");
    tool.mode = 04755;  // setuid must not survive
    const std::string big(300'000, 'x');
    ASSERT_EQ(f.extract(build_zip({file("docs/", ""), file("readme.txt", "hello", false), tool,
                                   file("data/big.bin", big), file("empty.txt", ""), file("..x", "dots"),
                                   file("a/..b/x", "ok")})),
              "ok");
    EXPECT_TRUE(std::filesystem::is_directory(f.out + "/docs"));
    EXPECT_EQ(test::read_file(f.out + "/readme.txt"), "hello");
    EXPECT_EQ(test::read_file(f.out + "/data/big.bin"), big);
    EXPECT_EQ(test::read_file(f.out + "/empty.txt"), "");
    EXPECT_EQ(test::read_file(f.out + "/..x"), "dots");
    EXPECT_EQ(test::read_file(f.out + "/a/..b/x"), "ok");
    if (test::kPermissionBits) {
        EXPECT_EQ(test::mode_of(f.out + "/bin/tool"), 0755u);
        // 0111 masks the execute bits of owner, group and others: a file packed without a mode of
        // its own must get none of them.
        EXPECT_EQ(test::mode_of(f.out + "/readme.txt") & 0111, 0u);
    }
    // Into a folder that holds the files already, they are replaced.
    test::write_file(f.out + "/readme.txt", "an older, longer text");
    // The text just written has 21 characters and "hello" has 5, so a file overwritten without
    // being cut to its new length would still show the old tail.
    ASSERT_EQ(f.extract(build_zip({file("readme.txt", "hello", false), file("data/big.bin", big)})), "ok");
    EXPECT_EQ(test::read_file(f.out + "/readme.txt"), "hello");
    EXPECT_EQ(test::read_file(f.out + "/data/big.bin"), big);
}

// Names written by older Windows tools separate folders with "\": they make
// the same tree as "/" would, and every path check sees them so.
TEST(ZipExtractor, BackslashesSeparateFolders) {
    ZipFixture f;
    ZipEntry tool = file("bin\\VantleEngine", "#!/bin/sh\n");
    tool.mode = 0755;
    // "Config\" comes after a file that already needed that folder. A folder entry for an existing
    // folder is accepted, unlike a second file of the same name.
    ASSERT_EQ(f.extract(build_zip({file("Config\\secret.ini", "key=1"), tool, file("Config\\", "")})), "ok");
    EXPECT_EQ(test::read_file(f.out + "/Config/secret.ini"), "key=1");
    EXPECT_TRUE(std::filesystem::is_regular_file(f.out + "/bin/VantleEngine"));
    // On POSIX a backslash is a legal character in a file name, so an extractor that did not split
    // on it would still succeed, with oddly named files directly in the output folder. The count
    // tells the two apart.
    EXPECT_EQ(count_below(f.out), 4u) << "Config, its file, bin and the engine; nothing named with a backslash";

    ZipFixture twice;
    // Duplicates are found after the separators are made alike: both names come to a/b.txt, though
    // their bytes in the archive differ.
    EXPECT_NE(twice.extract(build_zip({file("a\\b.txt", "1"), file("a/b.txt", "2")})).find("twice"), std::string::npos);
    ZipFixture outside;
    EXPECT_NE(outside.extract(build_zip({file("ok.txt", "x"), file("sub\\..\\..\\evil", "x")})).find("unsafe path"),
              std::string::npos);
}

// bsdtar writes "./" before every name; empty and "." parts name nothing.
TEST(ZipExtractor, DotAndEmptyPartsNameNothing) {
    ZipFixture f;
    const std::string zip = build_zip({file("./", ""), file("./README.txt", "engine"), file("./bin/", ""),
                                       file(".//bin/./tool", "#!/bin/sh\n")});
    test::write_file(f.zip, zip);
    ErrorInfo e;
    // Called directly because the fixture's extract has no way to pass the last argument,
    // holds_engine_layout. The archive must satisfy that check although every name in it starts
    // with "./".
    ASSERT_TRUE(ZipExtractor::extract(f.zip, f.out, e, {}, holds_engine_layout)) << e.message;
    EXPECT_EQ(test::read_file(f.out + "/README.txt"), "engine");
    EXPECT_TRUE(std::filesystem::is_regular_file(f.out + "/bin/tool"));
    // The three are README.txt, bin and bin/tool. "./" is the output folder itself, and "./bin/"
    // and ".//bin/./tool" must meet in one bin.
    EXPECT_EQ(count_below(f.out), 3u);

    ZipFixture twice;
    EXPECT_NE(twice.extract(build_zip({file("./a.txt", "1"), file("a.txt", "2")})).find("twice"), std::string::npos);
}

TEST(ZipExtractor, ArchiveLevelRefusals) {
    ZipFixture f;
    // An end-of-central-directory record without a comment takes 22 bytes. 21 bytes therefore fail
    // on size alone, while 22 zero bytes pass that check and fail for want of the record's
    // signature.
    EXPECT_EQ(f.extract(std::string(21, 'x')), "zip file too small: " + f.zip);
    EXPECT_EQ(f.extract(std::string(22, '\0')), "not a zip file (no end-of-central-directory): " + f.zip);
    // The record's comment length is a 16-bit field, so 65,535 is the longest comment and bounds
    // how far back from the end the record can start. One more byte puts it out of reach, and the
    // archive no longer counts as a zip file.
    EXPECT_EQ(f.extract(build_zip({file("a", "1")}, ZipOptions{std::string(65'535, 'c')})), "ok");
    EXPECT_EQ(f.extract(build_zip({file("a", "1")}, ZipOptions{std::string(65'536, 'c')})),
              "not a zip file (no end-of-central-directory): " + f.zip);
    ErrorInfo e;
    EXPECT_FALSE(ZipExtractor::extract(f.dir / "missing.zip", f.out, e));
    EXPECT_EQ(e.message, "cannot read zip file " + (f.dir / "missing.zip"));

    // Zero entries: the folder is made and that is all.
    std::filesystem::remove_all(f.out);
    EXPECT_EQ(f.extract(build_zip({})), "ok");
    EXPECT_TRUE(std::filesystem::is_directory(f.out));

    // A central directory that points past the end.
    std::string broken = build_zip({file("a", "1")});
    // The last six bytes of an archive without a comment are the directory's 32-bit offset and the
    // 16-bit comment length, so this sets the low byte of the offset. It becomes 127, while the
    // archive is only 30+1 bytes of local header, a few of data, 46+1 of directory and 22 of end
    // record.
    broken[broken.size() - 6] = '\x7f';
    EXPECT_EQ(f.extract(broken), "corrupt zip central directory in " + f.zip);
}

TEST(ZipExtractor, UnsafeNames) {
    // Any ".." part is refused, even where the path would resolve inside the folder, as "a/../x"
    // does. Each name gets a fresh fixture, so one case cannot leave files behind for the next.
    for (const std::string name : {"/etc/x", "\\x", "../x", "a/../x", "a\\..\\x", "a/..", ".."}) {
        ZipFixture f;
        // The message quotes the name as the archive spells it, backslashes included, not the form
        // with its separators made alike.
        EXPECT_EQ(f.extract(build_zip({file(name, "evil")})), "zip entry has an unsafe path: " + name) << name;
        // The output folder is "out" inside f.dir, so this is where "../x" would land.
        EXPECT_FALSE(std::filesystem::exists(f.dir / "x"));
    }
    // The empty name is put to the check directly; the loop below holds near misses that must stay
    // allowed.
    EXPECT_TRUE(ZipExtractor::is_unsafe_name(""));
    for (const std::string ok : {"..a", "a/..b", "a/b..c/d"}) EXPECT_FALSE(ZipExtractor::is_unsafe_name(ok));
}

TEST(ZipExtractor, EntrySizeChecks) {
    // declared_size replaces the unpacked size in the headers while the data stays true, and the
    // two directions fail differently. With 1001 declared for 1000 bytes the stream ends early,
    // giving a size mismatch. With 999 the output space runs out before the stream ends, giving a
    // zlib failure. The larger files repeat both: 5 MiB of data is declared as 4.5 MiB, then as
    // one byte more than it has.
    const struct {
        ZipEntry entry;
        std::string message;  // "%s" stands for the entry name
        // Whether the failing entry's own file may remain. It is false throughout: a partly
        // unpacked file must be gone once extract returns.
        bool leaves_file;
    } cases[] = {
        {[] { auto e = file("s.bin", "abc", false); e.declared_size = 4; return e; }(),
         "stored entry size mismatch: s.bin", false},
        {[] { auto e = file("d.bin", std::string(1000, 'q')); e.declared_size = 1001; return e; }(),
         "failed to inflate d.bin: inflated size mismatch", false},
        {[] { auto e = file("d.bin", std::string(1000, 'q')); e.declared_size = 999; return e; }(),
         "failed to inflate d.bin: zlib inflate failed", false},
        // A zip bomb's header promises little and delivers much: stopped at the declared size.
        {[] { auto e = file("bomb.bin", std::string(50'000'000, '\0')); e.declared_size = 1000; return e; }(),
         "failed to inflate bomb.bin: zlib inflate failed", false},
        // Files too large to inflate in memory are inflated between mappings of
        // the archive and the new file, or (larger still) streamed, with the same checks.
        {[] { auto e = file("huge.bin", std::string(kMappedEntry + (1 << 20), 'z')); e.declared_size = kMappedEntry + (1 << 20) + 1; return e; }(),
         "failed to inflate huge.bin: inflated size mismatch", false},
        {[] { auto e = file("big.bin", std::string(5 << 20, 'z')); e.declared_size = (9 << 20) / 2; return e; }(),
         "failed to inflate big.bin: zlib inflate failed", false},
        {[] { auto e = file("big.bin", std::string(5 << 20, 'z')); e.declared_size = (5 << 20) + 1; return e; }(),
         "failed to inflate big.bin: inflated size mismatch", false},
        // The reverse: a huge declared size is never allocated up front.
        {[] { auto e = file("huge.bin", "tiny"); e.declared_size = 0xFFFFFFF0; return e; }(),
         "failed to inflate huge.bin: inflated size mismatch", false},
    };
    for (const auto& c : cases) {
        ZipFixture f;
        // A good entry goes first, so the failure comes after something was written. Only the bad
        // entry is taken back.
        EXPECT_EQ(f.extract(build_zip({file("first.txt", "kept"), c.entry})), c.message);
        EXPECT_EQ(std::filesystem::exists(f.out + "/" + c.entry.name), c.leaves_file) << c.entry.name;
        EXPECT_EQ(test::read_file(f.out + "/first.txt"), "kept") << "earlier entries stay";
    }
}

// What other tools can write but this launcher does not unpack is refused
// from the directory, before a byte is written, naming what was found.
TEST(ZipExtractor, EncryptedEntriesAndOtherMethodsAreRefusedUpFront) {
    const struct {
        std::int32_t method;  // -1: Deflate, with the encryption flag set
        std::string says;
    } cases[] = {
        {12, "compresses m.bin with BZip2, which the launcher does not unpack; pack it again with Deflate"},
        {14, "with LZMA,"},
        {9, "with Deflate64,"},
        {93, "with Zstandard,"},
        {77, "with method 77,"},
        {99, "The archive's entry m.bin is encrypted; the launcher unpacks only archives made without a password."},
        {-1, "The archive's entry m.bin is encrypted"},
    };
    for (const auto& c : cases) {
        ZipFixture f;
        ZipEntry entry = file("m.bin", "xyz", false);
        entry.declared_method = c.method;
        std::string zip = build_zip({file("first.txt", "fine"), entry});
        // m.bin is the last entry, so the last central record signature is its own; a search from
        // the front would find first.txt's. The general purpose flags start at byte 8 of that
        // record, and their bit 0 marks an encrypted entry.
        if (c.method < 0) zip[zip.rfind(std::string("PK\x01\x02", 4)) + 8] |= 1;  // m.bin's flags
        test::write_file(f.zip, zip);
        // The fixture's extract expects INSTALL_FAILED, and these refusals carry
        // ARCHIVE_UNSUPPORTED, so the extractor is called directly.
        ErrorInfo e;
        EXPECT_FALSE(ZipExtractor::extract(f.zip, f.out, e)) << c.method;
        EXPECT_EQ(e.code, ErrorCode::ARCHIVE_UNSUPPORTED) << c.method;
        EXPECT_NE(e.message.find(c.says), std::string::npos) << e.message;
        // first.txt could be unpacked and stands before m.bin, yet it must be absent too: the
        // methods and flags of all entries are checked before the first is written.
        EXPECT_EQ(count_below(f.out), 0u) << c.method << ": nothing is written";
    }
}

TEST(ZipExtractor, CorruptDeflateDataAndTruncation) {
    ZipFixture f;
    std::string zip = build_zip({file("d.bin", std::string(5000, 'a') + std::string(5000, 'b'))});
    // Damage the deflate stream right after the local header (30 bytes + name).
    zip[30 + 5 + 2] = static_cast<char>(0xFF);
    zip[30 + 5 + 3] = static_cast<char>(0xFF);
    const std::string msg = f.extract(zip);
    // rfind from position 0 tests for a prefix. The rest of the message is left open, because
    // damaged data may be noticed at different points of inflating.
    EXPECT_EQ(msg.rfind("failed to inflate d.bin: ", 0), 0u) << msg;

    // Entry data running past the end of the file.
    std::string truncated = build_zip({file("t.bin", std::string(1000, 'z'), false)});
    // Keeps the local header and half of the 1000 stored bytes, then joins on the tail: the 46+5
    // byte directory record and the 22 byte end record. The result is 608 bytes long, but the
    // entry's data claims to run from 35 to 1035.
    std::string cut = truncated.substr(0, 30 + 5 + 500) + truncated.substr(truncated.size() - (46 + 5 + 22));
    // Re-point the central directory at its new place.
    const std::uint32_t cd = static_cast<std::uint32_t>(30 + 5 + 500);
    // Writes 535, or 0x217, as the bytes 17 02 00 00 over the directory offset. Without this the
    // directory itself would not be found, and the test would see that error instead of the
    // truncated entry.
    for (int i = 0; i < 4; ++i) cut[cut.size() - 6 + i] = static_cast<char>((cd >> (8 * i)) & 0xFF);
    EXPECT_EQ(f.extract(cut), "truncated zip entry t.bin");
}

namespace {

// Reads a little-endian 32-bit value from its highest byte down, so 17 02 00 00 gives 0x217. The
// cast to unsigned char keeps bytes from 0x80 up from being sign-extended into the higher ones.
std::uint32_t le32(const std::string& z, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(z[at + static_cast<std::size_t>(i)]);
    return v;
}
// The inverse of le32. It overwrites four bytes in place, so the archive's length and all its
// other offsets stay valid.
void put32(std::string& z, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) z[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
void put16(std::string& z, std::size_t at, std::uint16_t v) {
    z[at] = static_cast<char>(v & 0xFF);
    z[at + 1] = static_cast<char>(v >> 8);
}
// Offset of the first central directory record, read from the end record. It holds only for
// archives without a comment, where that record is the last 22 bytes.
std::size_t central_entry(const std::string& z) { return le32(z, z.size() - 6); }

// One real entry listed `copies` times in the central directory, each copy
// under its own name of the same length: far more out than the archive holds.
std::string one_entry_listed(int copies) {
    const std::string base = build_zip({file("e00", std::string(100'000, '\0'))});
    const std::size_t cd = central_entry(base);
    // With a single entry, everything between the directory's start and the end record is that
    // entry's record: 46 fixed bytes and the 3 of its name.
    const std::string record = base.substr(cd, base.size() - 22 - cd);
    std::string directory;
    for (int i = 0; i < copies; ++i) {
        std::string copy = record;
        // The name begins at byte 46; its "e" stays and the two digits change, so i = 37 gives
        // "e37". Two digits keep the names distinct for up to 100 copies. The local header offset
        // in the record is untouched, so all copies point at the same data.
        copy[46 + 1] = static_cast<char>('0' + i / 10);
        copy[46 + 2] = static_cast<char>('0' + i % 10);
        directory += copy;
    }
    std::string out = base.substr(0, cd) + directory + base.substr(base.size() - 22);
    const std::size_t eocd = out.size() - 22;
    // The end record must agree with the longer directory, or the archive would be refused as
    // corrupt before its shared data is noticed. Bytes 8 and 10 hold the entry counts for this
    // disk and in total, byte 12 the directory's size: 64 copies of 49 bytes make 3136. The
    // directory's offset needs no change, as nothing before it moved.
    put16(out, eocd + 8, static_cast<std::uint16_t>(copies));
    put16(out, eocd + 10, static_cast<std::uint16_t>(copies));
    put32(out, eocd + 12, static_cast<std::uint32_t>(directory.size()));
    return out;
}

// `count` small entries that each declare 4 GiB unpacked.
std::string declaring(std::size_t count) {
    auto big = file("big.bin", "small");
    // One below 0xFFFFFFFF, the value that sends a reader to the ZIP64 field, so this is still
    // taken as a plain 32-bit size.
    big.declared_size = std::int64_t{0xFFFFFFFE};
    std::vector<ZipEntry> many(count, big);
    // Distinct names keep the check for duplicates from refusing the archive before the declared
    // sizes are added up.
    for (std::size_t i = 0; i < many.size(); ++i) many[i].name = "big" + std::to_string(i) + ".bin";
    return build_zip(many);
}

}  // namespace

// Archives a compromised or careless publisher could sign: each is refused
// before it can write where it should not, fill the disk or install bad data.
TEST(ZipExtractor, HostileArchives) {
    const struct {
        const char* what;
        // A function, so that each archive is built only when its case runs and is released after
        // it.
        std::function<std::string()> archive;
        // Compared as a prefix, which lets the disk space case leave out the amounts that follow.
        std::string message;
        ErrorCode code = ErrorCode::INSTALL_FAILED;
        // False for the CRC-32 cases: a checksum is known only once the data has been unpacked, so
        // the output folder need not be empty then.
        bool checked_before_writing = true;
    } cases[] = {
        {"one name twice", [] { return build_zip({file("bin/x", "one"), file("bin/x", "two")}); },
         "zip archive holds bin/x twice"},
        {"a file and a folder on one path", [] { return build_zip({file("lib/a", "file"), file("lib/a/b", "x")}); },
         "zip entry lib/a/b lies inside a file of the archive"},
        {"a folder entry over a file", [] { return build_zip({file("x", "file"), file("x/", "")}); },
         "zip archive holds x/ twice"},
        {"data that does not match its CRC-32",
         [] {
             std::string z = build_zip({file("c.txt", "hello", false)});
             // The entry is stored, so its text stands in the archive as it is. "jello" keeps the
             // length of "hello", which leaves the checksum as the only thing that can fail.
             z[z.find("hello")] = 'j';
             return z;
         },
         "failed to unpack c.txt: CRC-32 mismatch", ErrorCode::INSTALL_FAILED, false},
        {"deflated data that does not match its CRC-32",
         [] {
             std::string z = build_zip({file("d.txt", std::string(2000, 'a'))});
             // Byte 16 of a central record is the CRC-32. The data and the local header stay true,
             // so the refusal shows that the directory's value is the one compared.
             put32(z, central_entry(z) + 16, 0x12345678);
             return z;
         },
         "failed to inflate d.txt: CRC-32 mismatch", ErrorCode::INSTALL_FAILED, false},
        {"a large deflated file that does not match its CRC-32",
         [] {
             // The same damage on 5 MiB, a size that is not inflated in memory, so the checksum is
             // tested on that path as well.
             std::string z = build_zip({file("big.txt", std::string(5 << 20, 'a'))});
             put32(z, central_entry(z) + 16, 0x12345678);
             return z;
         },
         "failed to inflate big.txt: CRC-32 mismatch", ErrorCode::INSTALL_FAILED, false},
        {"a NUL in a name", [] { return build_zip({file(std::string("evil\0.txt", 9), "x")}); },
         "zip entry has a control character in its name"},
        {"an escape sequence in a name", [] { return build_zip({file("a\x1b[2J", "x")}); },
         "zip entry has a control character in its name"},
        {"one local entry listed 64 times", [] { return one_entry_listed(64); }, "zip entries e00 and e01 share their data"},
        {"more declared than the disk holds (about 1 TB)", [] { return declaring(250); },
         "Not enough disk space: unpacking needs about", ErrorCode::DISK_FULL},
        {"more declared than any engine (about 18 TB)", [] { return declaring(4200); },
         "zip archive declares an impossible unpacked size"},
        // Symbolic links that would lead out of the engine folder.
        {"a link to an absolute path", [] { return build_zip({file("a", "1"), symlink_entry("lib/passwd", "/etc/passwd")}); },
         "zip entry lib/passwd is a symbolic link that leads outside the engine folder"},
        {"a link that climbs out", [] { return build_zip({symlink_entry("lib/up", "../../x")}); },
         "zip entry lib/up is a symbolic link that leads outside the engine folder"},
        {"a link out through another link",
         [] { return build_zip({symlink_entry("a/b/c", "../.."), symlink_entry("x", "a/b/c/../..")}); },
         "zip entry x is a symbolic link that leads outside the engine folder"},
        {"links in a loop", [] { return build_zip({symlink_entry("p", "q"), symlink_entry("q", "p")}); },
         "zip entry p is a symbolic link that leads outside the engine folder"},
        {"a file written through a link", [] { return build_zip({symlink_entry("lib", "."), file("lib/x", "1")}); },
         "zip entry lib/x lies inside a file of the archive"},
        {"a link with a control character", [] { return build_zip({symlink_entry("l", "a\nb")}); },
         "zip entry l is a symbolic link that leads outside the engine folder"},
        // ZIP64 records that do not hold together.
        {"saturated sizes without their ZIP64 field",
         [] {
             std::string z = build_zip({file("s.bin", "abc", false)});
             // Byte 24 is the unpacked size. All ones there means that the real size is in a ZIP64
             // extra field, which this record does not have.
             put32(z, central_entry(z) + 24, 0xFFFFFFFF);
             return z;
         },
         "corrupt zip64 sizes for s.bin"},
        {"a ZIP64 locator pointing past its record",
         [] {
             ZipOptions forced;
             forced.force_zip64 = true;
             std::string z = build_zip({file("a", "1")}, forced);
             // The 20 byte ZIP64 locator stands right before the 22 byte end record, and its byte
             // 8 starts the 64-bit offset of the ZIP64 end record. Setting the low half points
             // almost 2 GiB into an archive of a few hundred bytes.
             put32(z, z.size() - 22 - 20 + 8, 0x7FFFFFF0);
             return z;
         },
         "corrupt zip64 end of central directory"},
        {"a ZIP64 entry whose data reaches past the archive",
         [] {
             ZipOptions forced;
             forced.force_zip64 = true;
             std::string z = build_zip({file("a", std::string(100, 'a'), false)}, forced);
             // The 64-bit compressed size inside the central entry's extra field.
             const std::size_t cd = z.find(std::string("\x50\x4b\x01\x02", 4));
             // Past the 46 fixed bytes and the one byte name come 4 bytes of extra field header
             // and the 8 byte unpacked size; the packed size follows. Its low half becomes 1 GiB,
             // far more than the archive holds.
             put32(z, cd + 46 + 1 + 4 + 8, 0x40000000);
             return z;
         },
         "truncated zip entry a"},
    };
    for (const auto& c : cases) {
        ZipFixture f;
        // Not the fixture's extract, as one case expects DISK_FULL. That case also needs a disk
        // with less than about 1 TB free.
        test::write_file(f.zip, c.archive());
        ErrorInfo e;
        EXPECT_FALSE(ZipExtractor::extract(f.zip, f.out, e)) << c.what;
        EXPECT_EQ(e.code, c.code) << c.what;
        EXPECT_EQ(e.message.rfind(c.message, 0), 0u) << c.what << ": " << e.message;
        if (c.checked_before_writing) {
            EXPECT_EQ(count_below(f.out), 0u) << c.what << ": nothing is written";
        }
    }
}

// ZIP64 archives unpack exactly as the classic form of the same entries.
TEST(ZipExtractor, Zip64ArchivesMatchTheClassicForm) {
    std::vector<ZipEntry> entries = {file("docs/", ""), file("readme.txt", "hello", false),
                                     [] { auto e = file("bin/VantleEngine", "#!/bin/sh\n"); e.mode = 0755; return e; }(),
                                     file("data/big.bin", std::string(300'000, 'z')), file("empty.txt", ""),
                                     file("lib/libx.so.1", "x")};
    // Left out where the platform has no symbolic links, so both archives always carry the same
    // entries.
    if (test::kSymlinks) entries.push_back(symlink_entry("lib/libx.so", "libx.so.1"));
    ZipOptions forced;
    forced.force_zip64 = true;
    ZipFixture classic, zip64;
    ASSERT_EQ(classic.extract(build_zip(entries)), "ok");
    ASSERT_EQ(zip64.extract(build_zip(entries, forced)), "ok");
    for (const std::string path : {"/readme.txt", "/bin/VantleEngine", "/data/big.bin", "/empty.txt", "/lib/libx.so.1"})
        EXPECT_EQ(test::read_file(zip64.out + path), test::read_file(classic.out + path)) << path;
    if (test::kPermissionBits) {
        EXPECT_EQ(test::mode_of(zip64.out + "/bin/VantleEngine"), 0755u);
    }
    if (test::kSymlinks) {
        EXPECT_TRUE(std::filesystem::is_symlink(zip64.out + "/lib/libx.so"));
    }
    // The contents above cover files only; the count also takes in the empty docs folder and the
    // link.
    EXPECT_EQ(count_below(zip64.out), count_below(classic.out));
}

// More entries than the classic directory can count.
TEST(ZipExtractor, SeventyThousandEntries) {
    std::vector<ZipEntry> entries;
    // The 16-bit entry count of the classic end record stops at 65,535. Entry i goes to d(i /
    // 1000)/f(i % 1000), so 69,999 becomes d69/f999, and the 70 folders are counted besides the
    // files.
    for (int i = 0; i < 70'000; ++i)
        entries.push_back(file("d" + std::to_string(i / 1000) + "/f" + std::to_string(i % 1000), std::to_string(i), false));
    ZipFixture f;
    ASSERT_EQ(f.extract(build_zip(entries)), "ok");
    EXPECT_EQ(count_below(f.out), 70'000u + 70u);
    EXPECT_EQ(test::read_file(f.out + "/d69/f999"), "69999");
}

// Local headers are read front to back through a mapped window of half a
// mebibyte: headers windows apart, one that straddles a window's end, and
// small ones between, all found where they are.
TEST(ZipExtractor, HeadersAcrossTheReadingWindow) {
    constexpr std::size_t kWindow = 512 * 1024;
    const auto filled = [](std::size_t size, char seed) {
        std::string s(size, '\0');
        // The pattern repeats every 251 bytes, which does not divide the window size: data read
        // one window off would differ by 200 places in the pattern and fail the comparison.
        for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(seed + i * 7 % 251);
        return s;
    };
    // "a/x": header (30) + name (3) + data puts the next header 17 bytes
    // before the end of the window that starts at "a/x".
    const std::vector<ZipEntry> entries = {
        file("a/x", filled(kWindow - 50, 1), false), file("a/y", "small", false), file("b/big", filled(6 * kWindow, 2), false),
        file("b/z", filled(5000, 3)),           file("README.txt", "hi"),
    };
    ZipFixture f;
    ASSERT_EQ(f.extract(build_zip(entries)), "ok");
    // Comparing whole contents also catches a header found at the wrong place, since the data is
    // located from it.
    for (const ZipEntry& e : entries) EXPECT_EQ(test::read_file(f.out + "/" + e.name), e.content) << e.name;
}
