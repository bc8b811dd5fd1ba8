#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <sys/stat.h>

#include "install/zip_extractor.h"
#include "support/platform.h"
#include "support/temp_dir.h"
#include "unit/zip_fixture.h"
#include "zip_writer.h"

// Symbolic links and the zip tool: what Linux engine builds carry.
using namespace vantle;
using vantle::devbackend::build_zip;
using vantle::devbackend::ZipEntry;
using vantle::test::file;
using vantle::test::symlink_entry;
using vantle::test::TempDir;
using vantle::test::ZipFixture;


TEST(ZipExtractor, ArchiveFromTheZipTool) {
    ZipFixture f;
    std::filesystem::create_directories(f.dir / "src/sub");
    test::write_file(f.dir / "src/sub/VantleTool", "#!/bin/sh\n");
    std::filesystem::permissions(f.dir / "src/sub/VantleTool", std::filesystem::perms(0755));
    test::write_file(f.dir / "src/notes.txt", std::string(100'000, 'n'));
    std::filesystem::create_symlink("VantleTool", f.dir / "src/sub/tool");
    // -y keeps links as links, as engine builds are packed; -fz forces ZIP64 records.
    const std::string cmd = "cd '" + (f.dir / "src") + "' && zip -qry -fz '" + f.zip + "' . >/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    ErrorInfo e;
    ASSERT_TRUE(ZipExtractor::extract(f.zip, f.out, e)) << e.message;
    EXPECT_EQ(test::read_file(f.out + "/notes.txt"), std::string(100'000, 'n'));
    EXPECT_NE(test::mode_of(f.out + "/sub/VantleTool") & 0100, 0u);
    EXPECT_TRUE(std::filesystem::is_symlink(f.out + "/sub/tool"));
    EXPECT_EQ(std::filesystem::read_symlink(f.out + "/sub/tool"), "VantleTool");
}

TEST(ZipExtractor, SymbolicLinksInsideTheFolder) {
    ZipFixture f;
    ASSERT_EQ(f.extract(build_zip({symlink_entry("lib/libvantle.so", "libvantle.so.1"), file("lib/libvantle.so.1", "ELF"),
                                   symlink_entry("bin/data", "../share/data"), file("share/data/a.txt", "a"),
                                   symlink_entry("current", "bin/data/./a.txt"), symlink_entry("here", ".")})),
              "ok");
    EXPECT_TRUE(std::filesystem::is_symlink(f.out + "/lib/libvantle.so"));
    EXPECT_EQ(std::filesystem::read_symlink(f.out + "/lib/libvantle.so"), "libvantle.so.1");
    EXPECT_EQ(test::read_file(f.out + "/lib/libvantle.so"), "ELF");
    EXPECT_EQ(test::read_file(f.out + "/bin/data/a.txt"), "a");
    EXPECT_EQ(test::read_file(f.out + "/current"), "a");
    EXPECT_TRUE(std::filesystem::is_symlink(f.out + "/here"));
}

// A trailing dot is part of a POSIX name (Windows would drop it, and refuses these).
TEST(ZipExtractor, TrailingDotsArePlainNamesHere) {
    for (const std::string ok : {"a..", "...", "CON", "x:y"}) EXPECT_FALSE(ZipExtractor::is_unsafe_name(ok)) << ok;
}

// Files keep the permission bits they were packed with, as bsdtar and unzip
// keep them, but never setuid, setgid or sticky, always readable and writable
// by their owner, and through the umask like any file the user makes.
TEST(ZipExtractor, PermissionBitsFromTheZipTool) {
    const struct {
        const char* name;
        unsigned packed;
        unsigned unpacked;  // under a umask of 022
    } cases[] = {
        {"private.ini", 0600, 0600}, {"readonly.txt", 0444, 0644}, {"group.cfg", 0640, 0640},
        {"tool", 0755, 0755},        {"setuid-tool", 06755, 0755}, {"sticky", 01644, 0644},
        {"everyone.txt", 0666, 0644}, {"none", 0000, 0600},
    };
    ZipFixture f;
    std::filesystem::create_directories(f.dir / "src");
    for (const auto& c : cases) {
        test::write_file(f.dir / ("src/" + std::string(c.name)), c.name);
        ASSERT_EQ(::chmod((f.dir / ("src/" + std::string(c.name))).c_str(), c.packed), 0) << c.name;
    }
    const std::string cmd = "cd '" + (f.dir / "src") + "' && zip -qr '" + f.zip + "' . >/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const mode_t before = ::umask(022);
    ErrorInfo e;
    const bool extracted = ZipExtractor::extract(f.zip, f.out, e);
    ::umask(before);
    ASSERT_TRUE(extracted) << e.message;
    for (const auto& c : cases) EXPECT_EQ(test::mode_of(f.out + "/" + c.name), c.unpacked) << c.name;
}

// A folder of the destination that is a link (put there before or while the
// install runs) is refused, never written through.
TEST(ZipExtractor, AFolderThatIsALinkIsNotWrittenThrough) {
    ZipFixture f;
    const std::string outside = f.dir / "outside";
    std::filesystem::create_directories(outside + "/b");
    std::filesystem::create_directories(f.out);
    std::filesystem::create_directory_symlink(outside, f.out + "/a");
    const std::string said = f.extract(build_zip({file("top.txt", "1"), file("a/b/x.txt", "2")}));
    EXPECT_NE(said.find("cannot create dir"), std::string::npos) << said;
    EXPECT_NE(said.find("/a"), std::string::npos) << said;
    EXPECT_TRUE(std::filesystem::is_empty(outside + "/b"));
}
