/*
 * Checks how settings are read from config.json, combined with environment variables and written
 * back. Each test works in its own temporary folder and controls the variables it depends on, so
 * the machine's settings cannot change the result. Two kinds of trouble are kept apart: an
 * unreadable file is reported through ErrorInfo, while a bad value inside a readable file only
 * adds a line to the ignored list. In both cases loading still returns a usable configuration.
 */
#include <gtest/gtest.h>

#include "state/config.h"
#include "support/platform.h"
#include "support/temp_dir.h"

using namespace vantle;
using vantle::test::ScopedEnv;
using vantle::test::TempDir;

namespace {
// Unsets the three variables that override settings and restores them when the test ends. It has
// to be declared before the first load, or a variable from the developer's shell would replace the
// values under test.
struct CleanEnv {
    ScopedEnv url{"VANTLE_BACKEND_URL", nullptr};
    ScopedEnv root{"VANTLE_DATA_ROOT", nullptr};
    ScopedEnv mirror{"VANTLE_FILES_MIRROR", nullptr};
};
}  // namespace

// The folder holds no config.json. That is the normal first start, so the defaults come back and
// no error is set.
TEST(Config, DefaultsWithoutFile) {
    CleanEnv env;
    TempDir dir;
    ErrorInfo error;
    const LauncherConfig c = load_config(dir.path(), error);
    EXPECT_EQ(c.backend_url, default_backend_url());
    EXPECT_EQ(c.data_root, "");
    EXPECT_EQ(c.chunk_count, 6);
    EXPECT_EQ(c.max_bandwidth_kbps, 0);
    EXPECT_EQ(c.max_retries, 3);
    EXPECT_EQ(error.message, "");
}

TEST(Config, FileValuesAndClamping) {
    CleanEnv env;
    TempDir dir;
    // Each row gives the file and the values expected from it. chunk_count is kept within 1 to 16,
    // so 0 and -5 become 1 and 40 becomes 16, and max_retries stops at 10. A fraction is cut, so
    // 8.7 gives 8. The text "8" is not converted and the default 6 stays. A file that is an array
    // instead of an object counts as having no settings.
    const struct {
        std::string json;
        std::int32_t chunks;
        std::int64_t kbps;
        std::int32_t retries;
        std::string url;
    } cases[] = {
        {R"({"chunk_count": 0})", 1, 0, 3, default_backend_url()},
        {R"({"chunk_count": -5})", 1, 0, 3, default_backend_url()},
        {R"({"chunk_count": 40})", 16, 0, 3, default_backend_url()},
        {R"({"chunk_count": "8"})", 6, 0, 3, default_backend_url()},
        {R"({"chunk_count": 8.7, "max_bandwidth_kbps": 512, "max_retries": 0})", 8, 512, 0, default_backend_url()},
        {R"({"base_url": "", "max_retries": 99})", 6, 0, 10, default_backend_url()},
        {R"({"base_url": 5, "unknown": true})", 6, 0, 3, default_backend_url()},
        {R"([1,2])", 6, 0, 3, default_backend_url()},
    };
    for (const auto& c : cases) {
        test::write_file(dir / "config.json", c.json);
        // A fresh error for each row, so a message from one file cannot be blamed on the next.
        ErrorInfo error;
        const LauncherConfig cfg = load_config(dir.path(), error);
        EXPECT_EQ(cfg.chunk_count, c.chunks) << c.json;
        EXPECT_EQ(cfg.max_bandwidth_kbps, c.kbps) << c.json;
        EXPECT_EQ(cfg.max_retries, c.retries) << c.json;
        EXPECT_EQ(cfg.backend_url, c.url) << c.json;
        EXPECT_EQ(error.message, "") << c.json;
    }
}

// Precedence differs by setting. For the backend address the file wins and the environment only
// replaces the default, while VANTLE_DATA_ROOT applies to a file that names no data root.
TEST(Config, EnvironmentAndPrecedence) {
    TempDir dir;
    ScopedEnv url("VANTLE_BACKEND_URL", "http://env.example");
    ScopedEnv root("VANTLE_DATA_ROOT", "/tmp/env-root");
    ErrorInfo error;

    // A file that does not parse still lets the environment through, and the rest falls back to
    // defaults. Bytes are counted from 0: the brace is byte 0, so the missing quote is reported at
    // byte 1.
    test::write_file(dir / "config.json", "{not json");
    LauncherConfig c = load_config(dir.path(), error);
    EXPECT_EQ(c.backend_url, "http://env.example");
    EXPECT_EQ(c.data_root, "/tmp/env-root");
    EXPECT_EQ(c.chunk_count, 6);
    EXPECT_EQ(error.message, "expected object key at byte 1");

    test::write_file(dir / "config.json", R"({"base_url": "http://file.example"})");
    error = {};
    c = load_config(dir.path(), error);
    EXPECT_EQ(c.backend_url, "http://file.example");
    EXPECT_EQ(effective_data_root(c), "/tmp/env-root");
}

// Follows a configuration through save and load, and checks that values which apply to one run
// only do not end up in the file.
TEST(Config, SaveWritesAllKeysSorted) {
    CleanEnv env;
    TempDir dir;
    LauncherConfig c;
    c.backend_url = "http://127.0.0.1:5000";
    c.data_root = "/elsewhere";  // the download location sticks
    // Nine significant digits show any rounding on the way out: written with six digits, this
    // number would become 1e+09.
    c.max_bandwidth_kbps = 999'999'937;
    ErrorInfo error;
    // Neither "new" nor "root" exists yet, so saving has to create both levels.
    ASSERT_TRUE(save_config(c, dir / "new/root", error)) << error.message;
    // Compares the whole file, which pins the key order, the indentation and the final newline.
    // files_mirror is empty here and is left out.
    EXPECT_EQ(test::read_file(dir / "new/root/config.json"),
              "{\n  \"base_url\": \"http://127.0.0.1:5000\",\n  \"chunk_count\": 6,\n  \"data_root\": \"/elsewhere\",\n"
              "  \"keep_archives\": true,\n  \"max_bandwidth_kbps\": 999999937,\n  \"max_retries\": 3,\n  \"reuse_earlier_versions\": true\n}\n");
    const LauncherConfig back = load_config(dir / "new/root", error);
    EXPECT_EQ(back.max_bandwidth_kbps, 999'999'937);
    EXPECT_EQ(back.data_root, "/elsewhere");
    {
        // load_config applies the environment and load_config_file does not. Code that loads
        // settings in order to save them needs the second, or a one-run override would become
        // permanent.
        const test::ScopedEnv run_root("VANTLE_DATA_ROOT", "/for/this/run");
        EXPECT_EQ(load_config(dir / "new/root", error).data_root, "/for/this/run") << "the environment wins for its run";
        EXPECT_EQ(load_config_file(dir / "new/root", error).data_root, "/elsewhere") << "and is never what gets saved";
    }

    // Keys another version wrote stay; the mirror and the archive choice round-trip.
    test::write_file(dir / "new/root/config.json", "{\"from_a_newer_version\": [1, 2], \"keep_archives\": false}");
    // Reads the file that now holds the unknown key, changes one setting and saves it again. The
    // key can only survive if saving carries over what the launcher does not understand.
    LauncherConfig read = load_config(dir / "new/root", error);
    EXPECT_FALSE(read.keep_archives);
    read.files_mirror = "http://cache.studio:8080";
    ASSERT_TRUE(save_config(read, dir / "new/root", error)) << error.message;
    const std::string saved = test::read_file(dir / "new/root/config.json");
    EXPECT_NE(saved.find("\"from_a_newer_version\""), std::string::npos) << saved;
    EXPECT_EQ(load_config(dir / "new/root", error).files_mirror, "http://cache.studio:8080");
    {
        // For the mirror the environment wins over the saved value, unlike the backend address.
        ScopedEnv mirror("VANTLE_FILES_MIRROR", "http://other:1");
        EXPECT_EQ(load_config(dir / "new/root", error).files_mirror, "http://other:1");
    }

    // A plain file stands where the folder should be, so the folder cannot be created and the
    // message names the path.
    test::write_file(dir / "file", "");
    EXPECT_FALSE(save_config(c, dir / "file", error));
    EXPECT_EQ(error.message, "cannot create config dir " + (dir / "file"));
}

// Goes down the fallback chain: APPDATA, then XDG_DATA_HOME, then HOME, then a bare relative name.
// Each inner scope sets one variable, and the line after it takes that variable out of the way for
// the rest of the test, so the next fallback is reached.
TEST(Config, DefaultDataRoot) {
    CleanEnv env;
    {
        ScopedEnv appdata("APPDATA", "/appdata");
        EXPECT_EQ(default_data_root(), std::string("/appdata") + test::kSeparator + "VantleLauncher");
    }
    ScopedEnv appdata("APPDATA", "");
    {
        ScopedEnv xdg("XDG_DATA_HOME", "/xdg");
        EXPECT_EQ(default_data_root(), std::string("/xdg") + test::kSeparator + "VantleLauncher");
    }
    ScopedEnv xdg("XDG_DATA_HOME", nullptr);
    {
        ScopedEnv home("HOME", "/home/u");
        // Only the first separator follows the platform. The rest of the path is fixed text with
        // forward slashes on Windows too.
        EXPECT_EQ(default_data_root(), std::string("/home/u") + test::kSeparator + ".local/share/VantleLauncher");
    }
    ScopedEnv home("HOME", nullptr);
    EXPECT_EQ(default_data_root(), "VantleLauncher");
    LauncherConfig c;
    // effective_data_root uses the default only while the configuration names no data root.
    EXPECT_EQ(effective_data_root(c), "VantleLauncher");
    c.data_root = "/d";
    EXPECT_EQ(effective_data_root(c), "/d");
}

// A value of the wrong kind is never used, and the user is told which and why.
TEST(Config, IgnoredValuesAreNamed) {
    CleanEnv env;
    TempDir dir;
    // The notes are compared in order, and that order is the loader's, not the file's. In the
    // first row chunk_count comes first in the JSON, yet base_url is reported first. The last row
    // holds only acceptable values and must give no notes.
    const struct {
        std::string json;
        std::vector<std::string> ignored;
    } cases[] = {
        {R"({"chunk_count": "six", "base_url": 5})",
         {"base_url is not text, so its default is used", "chunk_count is not a number, so its default is used"}},
        {R"({"files_mirror": "http://[::1", "data_root": "games/vantle"})",
         {"files_mirror is not an http:// or https:// address, so its default is used",
          "data_root is not a full path, so its default is used"}},
        {R"({"files_mirror": "gopher://mirror/", "max_bandwidth_kbps": -5, "keep_archives": "yes"})",
         {"max_bandwidth_kbps -5 is less than 0, so 0 is used", "keep_archives is not true or false, so its default is used",
          "files_mirror is not an http:// or https:// address, so its default is used"}},
        {R"({"chunk_count": 8, "files_mirror": "", "data_root": "/srv/vantle"})", {}},
    };
    for (const auto& c : cases) {
        test::write_file(dir / "config.json", c.json);
        ErrorInfo error;
        const LauncherConfig cfg = load_config(dir.path(), error);
        EXPECT_EQ(cfg.ignored, c.ignored) << c.json;
        EXPECT_TRUE(error.ok()) << "the file itself is readable: " << c.json;
        // In the rows with notes, these three settings are either refused or absent, so each must
        // be at its default. The last row is skipped because its chunk count of 8 and its data
        // root are really used.
        if (!c.ignored.empty()) {
            EXPECT_EQ(cfg.chunk_count, 6) << c.json;
            EXPECT_TRUE(cfg.files_mirror.empty()) << c.json;
            EXPECT_TRUE(cfg.data_root.empty()) << c.json;
        }
    }
    // A number out of range is brought into range, and that is said too.
    test::write_file(dir / "config.json", R"({"chunk_count": 40})");
    ErrorInfo error;
    const LauncherConfig clamped = load_config(dir.path(), error);
    EXPECT_EQ(clamped.chunk_count, 16);
    // The note names the value found, the limit and the value used instead, so 40 is reported
    // together with the 16 that replaces it.
    EXPECT_EQ(clamped.ignored, std::vector<std::string>{"chunk_count 40 is more than 16, so 16 is used"});
}
