/*
 * Checks where a data root keeps its files, how the registry of installed engines is saved and
 * loaded, and how the plugin list of one engine is. Most tests work on real files in a temporary
 * folder: they set a registry's layout, call save or load, then compare the JSON text on disk or
 * the entries that were accepted. The registry holds its entries between calls, while the plugin
 * list goes through two free functions that take the root and version anew. Exact texts and
 * messages are pinned, so a change of format fails here.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/files.h"
#include "state/plugin_list.h"
#include "state/registry.h"
#include "support/temp_dir.h"

using namespace vantle;
using vantle::test::TempDir;

namespace {
// The path comes from the version alone, so entries that differ in platform share one path here.
InstalledEngine engine(const std::string& version, const std::string& platform, std::int64_t size = 1) {
    return {version, platform, "engines/" + version, size, "2024-05-01T09:30:00Z", "stable"};
}
}  // namespace

TEST(DataLayout, EveryPathUnderTheRoot) {
    // Compared as paths: Windows joins with its own separator.
    const DataLayout layout("r");
    EXPECT_EQ(std::filesystem::path(layout.registry_file()), std::filesystem::path("r/registry.json"));
    // A root given with a trailing slash leads to the same folder. Path comparison treats a
    // doubled separator as one, so r//engines/1.0 would pass as well.
    EXPECT_EQ(std::filesystem::path(DataLayout("r/").engine("1.0")), std::filesystem::path("r/engines/1.0"));
    EXPECT_EQ(std::filesystem::path(layout.plugin_list("1.0")), std::filesystem::path("r/engines/1.0/plugins.json"));
    EXPECT_EQ(std::filesystem::path(layout.plugin("1.0", "telemetry")), std::filesystem::path("r/engines/1.0/plugins/telemetry"));
    EXPECT_EQ(layout.plugin("1.0", "../x"), "") << "an unsafe id gives no path";
    EXPECT_EQ(std::filesystem::path(layout.engine_archive("1.0")), std::filesystem::path("r/downloads/vantle-1.0.zip"));
    // The chunk name grows in two steps: the archive path goes into partial(), and chunk(2) adds
    // .part.2, so the pieces lie beside the archive.
    EXPECT_EQ(std::filesystem::path(layout.partial(layout.engine_archive("1.0")).chunk(2)), std::filesystem::path("r/downloads/vantle-1.0.zip.part.2"));
    EXPECT_EQ(std::filesystem::path(layout.manifest_cache()), std::filesystem::path("r/cache/manifest.json"));
    EXPECT_EQ(std::filesystem::path(layout.consent_file()), std::filesystem::path("r/telemetry-consent.json"));
}

TEST(Registry, MissingFileThenSaveCreatesRoot) {
    TempDir dir;
    EngineRegistry reg;
    // Neither data nor data/root exists yet, so save has to create both levels.
    reg.layout = dir / "data/root";
    ErrorInfo e;
    // A missing file is a first start, not an error: load succeeds with no engines.
    ASSERT_TRUE(reg.load(e));
    EXPECT_TRUE(reg.engines.empty());
    ASSERT_TRUE(reg.save(e)) << e.message;
    EXPECT_EQ(test::read_file(reg.layout.registry_file()), "{\n  \"engines\": [],\n  \"schema_version\": 1\n}\n");
}

TEST(Registry, RoundTripAndFormat) {
    TempDir dir;
    EngineRegistry reg;
    reg.layout = dir.path();
    // 9007199254740993 is 2^53 + 1, the first whole number a double cannot hold. A size that
    // passed through a double would come back as ...992 and fail both checks below.
    reg.engines = {engine("1.0", "linux-x64", 9007199254740993LL), engine("2.0", "linux-x64")};
    ErrorInfo e;
    ASSERT_TRUE(reg.save(e));
    const std::string text = test::read_file(dir / "registry.json");
    EXPECT_NE(text.find("{\n      \"channel\": \"stable\",\n      \"installed_at\": \"2024-05-01T09:30:00Z\",\n"
                        "      \"path\": \"engines/1.0\",\n      \"platform\": \"linux-x64\",\n"
                        "      \"size_bytes\": 9007199254740993,\n      \"version\": \"1.0\"\n    }"),
              std::string::npos)
        << text;
    EngineRegistry back;
    back.layout = dir.path();
    ASSERT_TRUE(back.load(e));
    ASSERT_EQ(back.engines.size(), 2u);
    EXPECT_EQ(back.engines[0].size_bytes, 9007199254740993LL);
    EXPECT_EQ(back.engines[1].version, "2.0");
}

TEST(Registry, TolerantLoadAndErrors) {
    TempDir dir;
    EngineRegistry reg;
    reg.layout = dir.path();
    ErrorInfo e;
    const std::pair<std::string, std::string> failures[] = {
        {"[1]", "registry.json is missing the engines array"},
        {R"({"engines":{}})", "registry.json is missing the engines array"},
        {"{", "registry.json is not valid JSON: expected object key at byte 1"},
    };
    for (const auto& [text, message] : failures) {
        // An entry is put in before each load, so the last check in the loop proves that a failed
        // load empties the list instead of keeping old entries.
        reg.engines = {engine("old", "p")};
        test::write_file(dir / "registry.json", text);
        e = {};
        EXPECT_FALSE(reg.load(e));
        EXPECT_EQ(e.code, ErrorCode::UNKNOWN);
        EXPECT_EQ(e.message, message);
        EXPECT_TRUE(reg.engines.empty());
    }
    // One entry of four survives: 3 is no object, the second has no version and the last has an
    // empty one. In the entry that stays, a size given as text becomes 0 and a channel given as a
    // number becomes empty.
    test::write_file(dir / "registry.json",
                     R"({"engines":[3,{"platform":"x"},{"version":"1.0","size_bytes":"12","channel":5},{"version":""}]})");
    ASSERT_TRUE(reg.load(e));
    ASSERT_EQ(reg.engines.size(), 1u);
    EXPECT_EQ(reg.engines[0].size_bytes, 0);
    EXPECT_EQ(reg.engines[0].channel, "");
}

TEST(Registry, SaveFailures) {
    TempDir dir;
    test::write_file(dir / "file", "");
    EngineRegistry reg;
    // The root is a regular file, so creating the folder fails whatever rights the test runs with.
    reg.layout = dir / "file";
    ErrorInfo e;
    EXPECT_FALSE(reg.save(e));
    EXPECT_EQ(e.code, ErrorCode::INSTALL_FAILED);
    EXPECT_EQ(e.message, "cannot create launcher data dir " + reg.layout.root());

    reg.layout = dir / "data";
    ASSERT_TRUE(reg.save(e));
    const std::string blocked = temporary_name(reg.layout.registry_file());  // this thread's temporary
    // A folder under the temporary's name stops save from opening it for writing. The file put
    // inside keeps it from being removed like an empty folder.
    std::filesystem::create_directory(blocked);
    test::write_file(blocked + "/x", "");
    e = {};
    EXPECT_FALSE(reg.save(e));
    EXPECT_EQ(e.code, ErrorCode::INSTALL_FAILED);
    // Searching backwards from position 0 can match only at the start, so this tests a prefix and
    // leaves the rest of the message open.
    EXPECT_EQ(e.message.rfind("cannot write registry.json: cannot open ", 0), 0u) << e.message;
}

TEST(Registry, UpsertContainsRemove) {
    EngineRegistry reg;
    reg.upsert(engine("1.0", "windows-x64"));
    reg.upsert(engine("2.0", "windows-x64"));
    // Same version and platform, new size: the entry is replaced where it stands, so the count
    // stays at two and index 0 shows 77.
    InstalledEngine replaced = engine("1.0", "windows-x64", 77);
    reg.upsert(replaced);
    ASSERT_EQ(reg.engines.size(), 2u);
    EXPECT_EQ(reg.engines[0].size_bytes, 77);
    // Version and platform together form the key, so 1.0 for another platform becomes a third
    // entry.
    reg.upsert(engine("1.0", "linux-x64"));
    EXPECT_EQ(reg.engines.size(), 3u);
    EXPECT_TRUE(reg.contains("1.0", ""));
    EXPECT_TRUE(reg.contains("1.0", "linux-x64"));
    EXPECT_FALSE(reg.contains("1.0", "LINUX-X64"));
    // An empty platform matches in contains, but remove needs the exact one and takes nothing out.
    EXPECT_FALSE(reg.remove("1.0", ""));
    EXPECT_TRUE(reg.remove("1.0", "windows-x64"));
    ASSERT_EQ(reg.engines.size(), 2u);
    EXPECT_EQ(reg.engines[0].version, "2.0");
    EXPECT_EQ(reg.engines[1].platform, "linux-x64");
}

TEST(PluginList, LoadSaveAndTolerance) {
    TempDir dir;
    ErrorInfo e;
    // The stale entry shows that load replaces what the list held, even when there is no file to
    // read.
    PluginList list = {{"stale", "0", true, "x"}};
    ASSERT_TRUE(load_plugin_list(dir.path(), "1.0", list, e));
    EXPECT_TRUE(list.empty());

    list = {{"telemetry", "1.0.0", false, "plugins/telemetry"}};
    ASSERT_TRUE(save_plugin_list(dir.path(), "1.0", list, e)) << e.message;
    EXPECT_EQ(test::read_file(dir / "engines/1.0/plugins.json"),
              "{\n  \"plugins\": [\n    {\n      \"enabled\": false,\n      \"id\": \"telemetry\",\n"
              "      \"path\": \"plugins/telemetry\",\n      \"version\": \"1.0.0\"\n    }\n  ],\n"
              "  \"schema_version\": 1\n}\n");
    ASSERT_TRUE(load_plugin_list(dir.path(), "1.0", list, e));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_FALSE(list[0].enabled);

    const std::string path = DataLayout(dir.path()).plugin_list("1.0");
    // A file without a plugins array reads as an empty list, while the registry treats a missing
    // engines array as an error.
    test::write_file(path, "{}");
    ASSERT_TRUE(load_plugin_list(dir.path(), "1.0", list, e));
    EXPECT_TRUE(list.empty());
    // Three of five entries stay: the number and the empty id are dropped. A missing or mistyped
    // enabled counts as true, so only c, with a real false, is off.
    test::write_file(path, R"({"plugins":[1,{"id":"a"},{"id":"b","enabled":"no"},{"id":""},{"id":"c","enabled":false}]})");
    ASSERT_TRUE(load_plugin_list(dir.path(), "1.0", list, e));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_TRUE(list[0].enabled);
    EXPECT_TRUE(list[1].enabled);
    EXPECT_FALSE(list[2].enabled);

    test::write_file(path, "nope");
    EXPECT_FALSE(load_plugin_list(dir.path(), "1.0", list, e));
    EXPECT_EQ(e.message, "plugins.json is not valid JSON: bad literal at byte 0");

    // A regular file stands where the folder for the version named "file" would go. The engines
    // folder above it is there from the earlier save.
    test::write_file(dir / "engines/file", "");
    e = {};
    EXPECT_FALSE(save_plugin_list(dir.path(), "file", list, e));
    EXPECT_EQ(e.code, ErrorCode::INSTALL_FAILED);
    EXPECT_EQ(e.message, "cannot create engine dir for file");
}
