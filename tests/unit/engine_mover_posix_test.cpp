// Moving an engine to another file system (/dev/shm is one): copied,
// verified, swapped in, and the original removed only then.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "core/system.h"
#include "install/engine_installer.h"
#include "install/engine_mover.h"
#include "state/registry.h"
#include "support/platform.h"
#include "support/temp_dir.h"
#include "zip_writer.h"

using namespace vantle;

namespace {

namespace fs = std::filesystem;

// A data root on another file system than the temporary folder.
class OtherFileSystem {
public:
    // Leaves path_ empty when /dev/shm is missing, shares a device with the temporary folder, or
    // refuses a new folder. The fixture takes an empty path as the sign to skip.
    OtherFileSystem() {
        struct stat shm{}, tmp{};
        if (::stat("/dev/shm", &shm) != 0 || ::stat(fs::temp_directory_path().c_str(), &tmp) != 0 ||
            shm.st_dev == tmp.st_dev)
            return;
        // mkdtemp writes the final name over the X's, so this has to be an array it may change.
        char name[] = "/dev/shm/vantle-move-XXXXXX";
        if (::mkdtemp(name)) path_ = name;
    }
    ~OtherFileSystem() {
        // With an error code remove_all reports trouble here instead of throwing out of a
        // destructor.
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

struct MoveAcross : ::testing::Test {
    void SetUp() override {
        // The members are built before SetUp runs, so without a second file system `to` is just
        // "/new". The skip has to come before anything uses it.
        if (other.path().empty()) GTEST_SKIP() << "no second file system (/dev/shm) here";
        const std::string zip = dir / "engine.zip";
        // The script carries other mode bits than the rest, and the 5 MiB file makes the copy long
        // enough to be stopped midway.
        test::write_file(zip, devbackend::build_zip({{"README.txt", "engine", 0644, true},
                                                     {"bin/VantleEngine", "#!/bin/sh\n", 0755, true},
                                                     {"lib/big.bin", std::string(5 << 20, 'b'), 0644, true}}));
        ManifestVersion entry;
        entry.version = "1.0.0";
        entry.size_bytes = 5 << 20;
        EngineRegistry registry;
        registry.layout = from;
        ErrorInfo e;
        ASSERT_TRUE(EngineInstaller::install(from, zip, entry, "linux-x64", registry, nullptr, e)) << e.message;
        // Added after the install. The move has to carry it over as a link with the same relative
        // target, not as a copy of the file behind it.
        fs::create_symlink("lib/big.bin", from + "/engines/1.0.0/current");
    }
    // A registry that does not load gives 99, a count no test expects, so a failure cannot pass
    // for an empty list.
    static std::size_t listed(const std::string& root) {
        EngineRegistry registry;
        registry.layout = root;
        ErrorInfo e;
        return registry.load(e) ? registry.engines.size() : 99;
    }

    test::TempDir dir;
    OtherFileSystem other;
    std::string from = dir / "old";
    // Members are built in the order they are declared, so `dir` and `other` have to stay above
    // the two paths made from them.
    std::string to = other.path() + "/new";
};

TEST_F(MoveAcross, CopiesVerifiesThenRemovesTheOriginal) {
    ErrorInfo e;
    std::int64_t copied = 0;
    std::int64_t total = 0;
    // Notes both numbers and answers true, which lets the copy go on.
    const auto heard = [&](std::int64_t n, std::int64_t all) { return (copied = n), (total = all), true; };
    ASSERT_TRUE(EngineMover::move(from, to, "1.0.0", heard, e)) << e.message;
    // The big file alone has 5 MiB; the smaller ones come on top, hence at least.
    EXPECT_GE(copied, 5 << 20);
    EXPECT_EQ(copied, total);
    EXPECT_EQ(listed(to), 1u);
    EXPECT_EQ(listed(from), 0u);
    EXPECT_FALSE(fs::exists(from + "/engines/1.0.0"));
    EXPECT_EQ(test::read_file(to + "/engines/1.0.0/lib/big.bin"), std::string(5 << 20, 'b'));
    EXPECT_EQ(test::mode_of(to + "/engines/1.0.0/bin/VantleEngine"), 0755u);
    EXPECT_EQ(fs::read_symlink(to + "/engines/1.0.0/current"), "lib/big.bin");
    for (const auto& entry : fs::directory_iterator(to + "/engines"))
        EXPECT_EQ(entry.path().filename(), "1.0.0") << "left behind: " << entry.path();
    // The marker that tells where a copy came from must be gone once the move is complete.
    EXPECT_FALSE(fs::exists(DataLayout::moved_from_marker(to + "/engines/1.0.0")));
}

TEST_F(MoveAcross, AStoppedCopyLeavesNothingHalfDone) {
    ErrorInfo e;
    // Answers false from 2 MiB on, well before the 5 MiB are through, so the stop falls in the
    // middle of the copy.
    EXPECT_FALSE(EngineMover::move(from, to, "1.0.0", [](std::int64_t n, std::int64_t) { return n < (2 << 20); }, e));
    EXPECT_EQ(e.code, ErrorCode::INTERRUPTED);
    // The original has to stay both listed and whole, since it is the only complete copy left.
    EXPECT_EQ(listed(from), 1u);
    EXPECT_EQ(test::read_file(from + "/engines/1.0.0/README.txt"), "engine");
    EXPECT_EQ(listed(to), 0u);
    EXPECT_TRUE(fs::is_empty(to + "/engines")) << "the staging copy goes with the stop";
}

}  // namespace
