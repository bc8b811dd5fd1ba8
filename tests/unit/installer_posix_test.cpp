#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "install/engine_launch.h"
#include "support/temp_dir.h"

using namespace vantle;
using vantle::test::TempDir;

TEST(EngineLaunch, StartsDetachedAndReportsErrors) {
    TempDir dir;
    const std::string root = dir / "data";
    const std::string bin = root + "/engines/1.0/bin";
    std::filesystem::create_directories(bin);
    const std::string marker = dir / "marker";
    test::write_file(bin + "/VantleEngine",
                     "#!/bin/sh\n{ echo \"cwd $(pwd)\"; echo \"args $*\"; echo \"sid $(ps -o sid= -p $$)\"; } > '" +
                         marker + ".tmp' && mv '" + marker + ".tmp' '" + marker + "'\n");
    ::chmod((bin + "/VantleEngine").c_str(), 0755);
    ErrorInfo e;
    ASSERT_TRUE(launch_engine(root, "1.0", {"--level", "demo"}, e)) << e.message;
    for (int i = 0; i < 100 && !std::filesystem::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::string text = test::read_file(marker);
    EXPECT_NE(text.find("cwd " + std::filesystem::current_path().string()), std::string::npos) << text;
    EXPECT_NE(text.find("args --level demo"), std::string::npos) << text;
    EXPECT_EQ(text.find("sid " + std::to_string(::getsid(0))), std::string::npos) << "its own session: " << text;

    EXPECT_FALSE(launch_engine(root, "9.9", {}, e));
    EXPECT_EQ(e.code, ErrorCode::INSTALL_FAILED);
    EXPECT_EQ(e.message, "No launchable engine binary was found in the install folder for 9.9. The install may be "
                         "incomplete \xE2\x80\x94 try reinstalling.");
    ::chmod((bin + "/VantleEngine").c_str(), 0644);  // not executable
    EXPECT_FALSE(launch_engine(root, "1.0", {}, e));
    EXPECT_EQ(e.code, ErrorCode::UNKNOWN);
    EXPECT_EQ(e.message, "Could not start a process to launch the engine.");
}
