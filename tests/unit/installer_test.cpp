#include <gtest/gtest.h>

#include "core/files.h"

#include "core/system.h"
#include "install/downloader.h"
#include "install/engine_installer.h"
#include "state/plugin_list.h"
#include "install/engine_launch.h"
#include "install/plugin_manager.h"
#include "support/platform.h"
#include "support/temp_dir.h"
#include "zip_writer.h"

using namespace vantle;
using vantle::devbackend::build_zip;
using vantle::devbackend::ZipEntry;
using vantle::test::TempDir;

namespace {

std::vector<std::string> engines_listing(const std::string& root) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(root + "/engines")) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

struct InstallerFixture : ::testing::Test {
    TempDir dir;
    std::string root = dir / "data";
    EngineRegistry registry;
    ManifestVersion version;

    void SetUp() override {
        registry.layout = root;
        version.version = "1.2.0";
        version.channel = "stable";
        version.size_bytes = 1234;
    }
    std::string archive(const std::string& name, const std::vector<ZipEntry>& entries) {
        const std::string path = dir / name;
        test::write_file(path, build_zip(entries));
        return path;
    }
    std::string engine_zip(const std::string& marker) {
        return archive("engine-" + marker + ".zip",
                       {{"README.txt", marker, 0644, true}, {"bin/VantleEngine", "#!/bin/sh\n", 0755, true}});
    }
};

}  // namespace

TEST_F(InstallerFixture, FreshInstallAndReinstall) {
    ErrorInfo e;
    ASSERT_TRUE(EngineInstaller::install(root, engine_zip("first"), version, "linux-x64", registry, nullptr, e))
        << e.message;
    EXPECT_EQ(test::read_file(root + "/engines/1.2.0/README.txt"), "first");
    ASSERT_EQ(registry.engines.size(), 1u);
    EXPECT_EQ(registry.engines[0].path, "engines/1.2.0");
    EXPECT_EQ(registry.engines[0].size_bytes, 1234);
    EXPECT_EQ(engines_listing(root), std::vector<std::string>{"1.2.0"});

    test::write_file(root + "/engines/1.2.0/stale.txt", "old");
    std::filesystem::create_directories(root + "/engines/1.2.0/plugins/telemetry");
    test::write_file(root + "/engines/1.2.0/plugins/telemetry/plugin.json", "{}");
    test::write_file(root + "/engines/1.2.0/plugins.json", "{\"plugins\": []}");
    ASSERT_TRUE(EngineInstaller::install(root, engine_zip("second"), version, "linux-x64", registry, nullptr, e));
    EXPECT_EQ(test::read_file(root + "/engines/1.2.0/README.txt"), "second");
    EXPECT_FALSE(std::filesystem::exists(root + "/engines/1.2.0/stale.txt"));
    // The engine's plugins and their list survive a reinstall.
    EXPECT_EQ(test::read_file(root + "/engines/1.2.0/plugins/telemetry/plugin.json"), "{}");
    EXPECT_EQ(test::read_file(root + "/engines/1.2.0/plugins.json"), "{\"plugins\": []}");
    EXPECT_EQ(registry.engines.size(), 1u);
    EXPECT_EQ(engines_listing(root), std::vector<std::string>{"1.2.0"}) << "no .tmp- or .old- left";
    EngineRegistry reloaded;
    reloaded.layout = root;
    ASSERT_TRUE(reloaded.load(e));
    EXPECT_EQ(reloaded.engines.size(), 1u);
}

TEST_F(InstallerFixture, FailuresLeaveThePreviousInstall) {
    ErrorInfo e;
    ASSERT_TRUE(EngineInstaller::install(root, engine_zip("good"), version, "linux-x64", registry, nullptr, e));
    const struct {
        std::string zip;
        std::string prefix;
        ErrorCode code = ErrorCode::INSTALL_FAILED;
    } cases[] = {
        {archive("nested.zip", {{"MyEngine/bin/run", "x", 0644, true}, {"MyEngine/README", "x", 0644, true}}),
         "The archive holds everything inside one folder, MyEngine/; an engine archive must have the engine's "
         "files at its top level.", ErrorCode::ARCHIVE_LAYOUT},
        {archive("folders.zip", {{"a/x", "x", 0644, true}, {"b/y", "y", 0644, true}}),
         "The archive holds only folders at its top level (a/, b/)", ErrorCode::ARCHIVE_LAYOUT},
        {archive("evil.zip", {{"ok.txt", "x", 0644, true}, {"../escape", "x", 0644, true}}),
         "zip entry has an unsafe path: ../escape"},
        {dir / "no-such.zip", "cannot read zip file "},
    };
    for (const auto& c : cases) {
        e = {};
        EXPECT_FALSE(EngineInstaller::install(root, c.zip, version, "linux-x64", registry, nullptr, e));
        EXPECT_EQ(e.code, c.code) << e.message;
        EXPECT_EQ(e.message.rfind(c.prefix, 0), 0u) << e.message;
        EXPECT_EQ(test::read_file(root + "/engines/1.2.0/README.txt"), "good");
        EXPECT_EQ(engines_listing(root), std::vector<std::string>{"1.2.0"});
        EXPECT_FALSE(std::filesystem::exists(dir / "escape"));
    }
}

TEST_F(InstallerFixture, UnwritableRegistryRollsBackDiskAndMemory) {
    ErrorInfo e;
    ASSERT_TRUE(EngineInstaller::install(root, engine_zip("good"), version, "linux-x64", registry, nullptr, e));
    const std::string before = test::read_file(root + "/registry.json");
    // Block the registry's temporary file so the atomic write cannot happen.
    std::filesystem::create_directories(temporary_name(root + "/registry.json") + "/block");

    ManifestVersion other = version;
    other.version = "2.0.0";
    EXPECT_FALSE(EngineInstaller::install(root, engine_zip("new"), other, "linux-x64", registry, nullptr, e));
    EXPECT_EQ(e.message.rfind("installed engine but cannot update registry: cannot write registry.json: ", 0), 0u)
        << e.message;
    EXPECT_FALSE(std::filesystem::exists(root + "/engines/2.0.0"));
    EXPECT_FALSE(registry.contains("2.0.0", "")) << "the new entry is withdrawn from memory too";

    ManifestVersion again = version;
    again.size_bytes = 999;
    EXPECT_FALSE(EngineInstaller::install(root, engine_zip("replacement"), again, "linux-x64", registry, nullptr, e));
    EXPECT_EQ(test::read_file(root + "/engines/1.2.0/README.txt"), "good");
    ASSERT_EQ(registry.engines.size(), 1u);
    EXPECT_EQ(registry.engines[0].size_bytes, 1234) << "the replaced entry is restored";
    EXPECT_EQ(test::read_file(root + "/registry.json"), before);
    EXPECT_EQ(engines_listing(root), std::vector<std::string>{"1.2.0"});
}

TEST_F(InstallerFixture, DownloaderStateAndUnsafeVersions) {
    HttpClient http;
    Downloader d(dir / "downloads", http);
    ASSERT_TRUE(d.transition(DownloadState::Downloading));
    ErrorInfo e;
    EXPECT_FALSE(EngineInstaller::install(root, engine_zip("x"), version, "linux-x64", registry, &d, e));
    EXPECT_EQ(e.message, "internal error: install started from unexpected state downloading");
    EXPECT_EQ(d.state(), DownloadState::Failed);

    Downloader ok(dir / "downloads", http);
    ok.transition(DownloadState::Downloading);
    ok.transition(DownloadState::Verifying);
    ASSERT_TRUE(EngineInstaller::install(root, engine_zip("x"), version, "linux-x64", registry, &ok, e));
    EXPECT_EQ(ok.state(), DownloadState::Complete);

    for (const std::string bad : {"../evil", "..", "a/b", ""}) {
        ManifestVersion v = version;
        v.version = bad;
        e = {};
        EXPECT_FALSE(EngineInstaller::install(root, engine_zip("x"), v, "linux-x64", registry, nullptr, e)) << bad;
        EXPECT_EQ(e.code, ErrorCode::INSTALL_FAILED);
        EXPECT_FALSE(EngineInstaller::uninstall(root, bad, "linux-x64", registry, e));
    }
    EXPECT_TRUE(std::filesystem::exists(root + "/engines/1.2.0/README.txt")) << "nothing was removed";
}

TEST_F(InstallerFixture, UninstallAndHandDeletedFolder) {
    ErrorInfo e;
    ASSERT_TRUE(EngineInstaller::install(root, engine_zip("a"), version, "linux-x64", registry, nullptr, e));
    ASSERT_TRUE(EngineInstaller::uninstall(root, "1.2.0", "linux-x64", registry, e)) << e.message;
    EXPECT_FALSE(std::filesystem::exists(root + "/engines/1.2.0"));
    EXPECT_TRUE(registry.engines.empty());

    ASSERT_TRUE(EngineInstaller::install(root, engine_zip("a"), version, "linux-x64", registry, nullptr, e));
    std::filesystem::remove_all(root + "/engines/1.2.0");
    ASSERT_TRUE(EngineInstaller::uninstall(root, "1.2.0", "linux-x64", registry, e));
    EXPECT_TRUE(registry.engines.empty());
}

TEST_F(InstallerFixture, RecoveryAfterACrash) {
    ErrorInfo e;
    ASSERT_TRUE(EngineInstaller::install(root, engine_zip("a"), version, "linux-x64", registry, nullptr, e));
    // Killed between setting the old install aside and moving the new one in.
    std::filesystem::rename(root + "/engines/1.2.0", root + "/engines/.old-1.2.0-0123456789abcdef");
    std::filesystem::create_directories(root + "/engines/.tmp-1.2.0-fedcba9876543210/bin");
    // Killed after the swap of another version, before its plugins followed
    // the new install and the set-aside copy was removed.
    const std::string old3 = root + "/engines/.old-3.0-0000000000000001";
    std::filesystem::create_directories(root + "/engines/3.0/x");
    std::filesystem::create_directories(old3 + "/plugins/telemetry");
    test::write_file(old3 + "/plugins/telemetry/plugin.json", "{}");
    test::write_file(old3 + "/plugins.json", "{\"plugins\": []}");
    const auto notes = EngineInstaller::recover(root);
    EXPECT_EQ(notes.size(), 4u);
    EXPECT_EQ(test::read_file(root + "/engines/1.2.0/README.txt"), "a");
    EXPECT_EQ(engines_listing(root), (std::vector<std::string>{"1.2.0", "3.0"}));
    EXPECT_EQ(test::read_file(root + "/engines/3.0/plugins/telemetry/plugin.json"), "{}");
    EXPECT_EQ(test::read_file(root + "/engines/3.0/plugins.json"), "{\"plugins\": []}");
}

TEST(EngineLaunch, FindsTheProgramByTheRules) {
    TempDir dir;
    const struct {
        std::vector<std::string> files;
        std::string expected;
    } cases[] = {
        {{"notes.txt", "bin/VantleEngine"}, "bin/VantleEngine"},
        {{"TOOL.EXE"}, ""},
        {{"vantleengine"}, ""},
        {{"Vantl"}, ""},
        {{"Vantle"}, "Vantle"},
        {{"tool.exe.bak"}, "tool.exe.bak"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string d = dir / std::to_string(n++);
        for (const auto& f : c.files) {
            std::filesystem::create_directories(std::filesystem::path(d + "/" + f).parent_path());
            test::write_file(d + "/" + f, "x");
        }
        // Compared as paths: Windows names them with its own separator.
        EXPECT_EQ(std::filesystem::path(find_engine_binary(d)),
                  std::filesystem::path(c.expected.empty() ? "" : d + "/" + c.expected));
    }
    EXPECT_EQ(find_engine_binary(dir / "missing"), "");
}

TEST(Plugins, ToggleAndUninstall) {
    TempDir dir;
    ErrorInfo e;
    EXPECT_FALSE(set_plugin_enabled(dir.path(), "1.0", "telemetry", false, e));
    EXPECT_EQ(e.code, ErrorCode::NOT_INSTALLED);
    EXPECT_EQ(e.message, "Plugin is not installed for this engine version.");
    ASSERT_TRUE(save_plugin_list(dir.path(), "1.0", {{"telemetry", "1", true, "plugins/telemetry"}, {"x", "2", true, "plugins/x"}}, e));
    std::filesystem::create_directories(dir / "engines/1.0/plugins/telemetry");
    ASSERT_TRUE(set_plugin_enabled(dir.path(), "1.0", "telemetry", false, e));
    PluginList list;
    ASSERT_TRUE(load_plugin_list(dir.path(), "1.0", list, e));
    EXPECT_FALSE(list[0].enabled);
    ASSERT_TRUE(uninstall_plugin(dir.path(), "1.0", "telemetry", e));
    ASSERT_TRUE(load_plugin_list(dir.path(), "1.0", list, e));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].id, "x");
    EXPECT_FALSE(std::filesystem::exists(dir / "engines/1.0/plugins/telemetry"));
    EXPECT_FALSE(uninstall_plugin(dir.path(), "1.0", "../..", e));
    EXPECT_EQ(e.code, ErrorCode::INSTALL_FAILED);
    EXPECT_TRUE(std::filesystem::exists(dir / "engines/1.0"));
}
