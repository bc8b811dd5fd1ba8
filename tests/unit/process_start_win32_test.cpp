/*
 * Checks on Windows that arguments reach a started engine unchanged and that launch failures are
 * reported. One test has the system split a built command line again; the other starts a real demo
 * program, which records what it received in a marker file the test reads back.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/windows_text.h"
#include "install/engine_launch.h"
#include "install/windows_command_line.h"
#include "support/temp_dir.h"

using namespace vantle;
using vantle::test::TempDir;

namespace {

// The demo engine (a real Windows program) installed as version 1.0 under `root`.
void install_demo_engine(const std::string& root) {
    // The folders must match where launch_engine looks for a version, and they must exist before
    // the copy.
    const std::filesystem::path bin = std::filesystem::path(root) / "engines" / "1.0" / "bin";
    std::filesystem::create_directories(bin);
    std::filesystem::copy_file(VANTLE_DEMO_ENGINE_PATH, bin / "VantleEngine.exe");
}

// Polls for up to 200 × 50 ms, about ten seconds, because a detached start returns without waiting
// for the engine.
std::string wait_for(const std::string& path) {
    for (int i = 0; i < 200 && !std::filesystem::exists(path); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return test::read_file(path);
}

// Each needs care in quoting: an empty argument vanishes without quotes, and a trailing backslash
// would escape the closing quote.
const std::vector<std::string> kAwkwardArgs = {"--level", "two words", "", R"(say "hi")", R"(C:\my dir\)",
                                               R"(a\"b)", "Zo\xC3\xAB \xE5\xB1\xB1\xE7\x94\xB0"};

}  // namespace

TEST(WindowsCommandLine, TheSystemReadsBackEveryArgument) {
    const std::wstring line = to_wide(windows_command_line(R"(C:\V\VantleEngine.exe)", kAwkwardArgs));
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(line.c_str(), &count);
    ASSERT_NE(argv, nullptr);
    // The program's own path comes first, hence one more than the arguments.
    ASSERT_EQ(count, static_cast<int>(kAwkwardArgs.size()) + 1);
    EXPECT_EQ(from_wide(argv[0]), R"(C:\V\VantleEngine.exe)");
    for (std::size_t i = 0; i < kAwkwardArgs.size(); ++i) EXPECT_EQ(from_wide(argv[i + 1]), kAwkwardArgs[i]);
    // CommandLineToArgvW returns a single block that the caller must free.
    LocalFree(argv);
}

TEST(EngineLaunch, StartsDetachedWithItsArgumentsAndWaitsWhenAttached) {
    TempDir dir;
    const std::string root = dir / "data";
    install_demo_engine(root);
    const std::string marker = dir / "marker";
    // Set before the launch, because the child takes its environment when it starts.
    const test::ScopedEnv env("VANTLE_ENGINE_MARKER", marker.c_str());
    const test::ScopedEnv session("VANTLE_REFRESH_TOKEN", "a-session-the-engine-must-not-see");

    ErrorInfo e;
    ASSERT_TRUE(launch_engine(root, "1.0", kAwkwardArgs, e)) << e.message;
    const std::string text = wait_for(marker);
    for (const std::string& arg : kAwkwardArgs) EXPECT_NE(text.find("arg " + arg + "\n"), std::string::npos) << arg;
    EXPECT_EQ(text.find("saw the launcher's session"), std::string::npos) << "secrets stay with the launcher";

    // Without this, the read below could find the first run's text.
    std::filesystem::remove(marker);
    int code = -1;
    ASSERT_TRUE(run_engine(root, "1.0", {"--exit-code=7"}, code, e)) << e.message;
    EXPECT_EQ(code, 7);
    EXPECT_NE(test::read_file(marker).find("arg --exit-code=7"), std::string::npos) << "finished before the return";

    EXPECT_FALSE(launch_engine(root, "9.9", {}, e));
    EXPECT_EQ(e.code, ErrorCode::INSTALL_FAILED);
    // A file named like the engine that Windows cannot run.
    test::write_file(root + "/engines/1.0/bin/VantleEngine.exe", "not a program");
    EXPECT_FALSE(launch_engine(root, "1.0", {}, e));
    EXPECT_EQ(e.code, ErrorCode::UNKNOWN);
    // rfind from position 0 tests the start only, as the system's reason follows.
    EXPECT_EQ(e.message.rfind("Could not start a process to launch the engine: ", 0), 0u) << e.message;
}
