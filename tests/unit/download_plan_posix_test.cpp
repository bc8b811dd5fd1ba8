/*
 * Checks that a finished download reaches its place when that lies on another file system: the
 * content arrives whole, and neither the source nor a temporary file stays behind.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "install/assembly.h"
#include "support/temp_dir.h"

using namespace vantle;
using vantle::test::TempDir;

TEST(Assembly, PlacesAcrossFileSystemsByStreaming) {
    // /dev/shm is a file system of its own on most machines: a rename fails there.
    if (!std::filesystem::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
    TempDir dir;
    // The process id keeps test runs at the same time apart, since /dev/shm is shared.
    const std::string part = "/dev/shm/vantle-place-" + std::to_string(::getpid()) + ".part";
    const std::string content(2 << 20, 'z');
    test::write_file(part, content);
    const ErrorOr<void> placed = place_download(part, dir / "downloads/vantle-1.0.0.zip");
    ASSERT_FALSE(placed.is_error()) << placed.error().message;
    EXPECT_EQ(test::read_file(dir / "downloads/vantle-1.0.0.zip"), content);
    EXPECT_FALSE(std::filesystem::exists(part));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "downloads"), {}), 1) << "no temporary left";
}
