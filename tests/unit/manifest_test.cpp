/*
 * Checks how manifest text becomes a Manifest and how its versions are then looked up, ordered and
 * offered as updates. Small builders wrap raw JSON or make bare versions, so that each table row
 * holds only the text or field under test. A document wrong at the top level fails the whole parse
 * with a message, while a bad entry inside a sound document is dropped and leaves a note in
 * `skipped`. The ordering tests skip JSON and build ManifestVersion values directly.
 */
#include <gtest/gtest.h>

#include "state/manifest.h"

using namespace vantle;

namespace {

// A complete entry that parses. It serves both as the whole content of a good manifest and as the
// neighbour that must survive a bad one.
const char* kEntry = R"({"version":"1.0","channel":"stable","platform":"linux-x64","file":"a.zip","sha256":"ab","size_bytes":5})";

// The entry text goes in as it stands, so a caller can pass several entries joined by commas, or
// one that is not an object.
std::string manifest_with(const std::string& entry) {
    return R"({"schema_version":1,"versions":[)" + entry + "]}";
}

// Runs a parse that must be refused and hands back its message for comparison. The checks here are
// EXPECT because gtest's ASSERT macros return without a value and do not compile in a function
// that returns a string.
std::string failure(const std::string& text) {
    Manifest m;
    ErrorInfo e;
    EXPECT_FALSE(parse_manifest(text, m, e)) << text;
    EXPECT_EQ(e.code, ErrorCode::UNKNOWN);
    return e.message;
}

// Channel, platform and the rest stay at their defaults. An empty date makes an undated version,
// which the ordering treats differently from a dated one.
ManifestVersion v(const std::string& version, const std::string& date = "") {
    ManifestVersion m;
    m.version = version;
    m.release_date = date;
    return m;
}

}  // namespace

TEST(Manifest, ValidationMessages) {
    // A schema_version of the wrong type counts as missing, and so does a versions member that is
    // not an array. Byte positions count from zero: 1 is the end of the lone brace, and 45 is the
    // bracket that opens the second versions array, just after the repeated name and its colon.
    const std::pair<std::string, std::string> cases[] = {
        {"{", "Manifest is not valid JSON: expected object key at byte 1"},
        {"[]", "Manifest root must be a JSON object"},
        {R"({"versions":[]})", "Manifest is missing schema_version"},
        {R"({"schema_version":"1","versions":[]})", "Manifest is missing schema_version"},
        {R"({"schema_version":2,"versions":[]})", "Unsupported manifest schema_version 2 (expected 1)"},
        {R"({"schema_version":1})", "Manifest is missing the versions array"},
        {R"({"schema_version":1,"versions":{}})", "Manifest is missing the versions array"},
        // A newer schema is named as such even when its entries look different, wherever the number stands.
        {R"({"versions":[{"name":"x"}],"schema_version":2})", "Unsupported manifest schema_version 2 (expected 1)"},
        {R"({"schema_version":1,"versions":[],"versions":[]})",
         "Manifest is not valid JSON: member 'versions' appears twice at byte 45"},
    };
    for (const auto& [text, message] : cases) EXPECT_EQ(failure(text), message) << text;
}

// One bad entry never costs the others: it is left out, and said why.
TEST(Manifest, BadEntriesAreLeftOutWithANote) {
    // A required field that is empty or of the wrong type is reported as missing. In the size
    // notes the number after "entry" is the version text, not a position. 4398046511105 is 2^42 +
    // 1, one byte over the largest size accepted. In the last row a bad plugin size costs the
    // whole version entry, not just the plugin.
    const std::pair<std::string, std::string> cases[] = {
        {"3", "Manifest version entry is not an object"},
        {R"({"channel":"s"})", "Manifest version entry is missing required field 'version'"},
        {R"({"version":"1","channel":"s","platform":1,"file":"f","sha256":"x","size_bytes":1})",
         "Manifest version entry is missing required field 'platform'"},
        {R"({"version":"1","channel":"s","platform":"p","file":"f","sha256":"","size_bytes":1})",
         "Manifest version entry is missing required field 'sha256'"},
        {R"({"version":"1","channel":"s","platform":"p","file":"f","sha256":"x","size_bytes":-1})",
         "Manifest version entry 1 has invalid size_bytes"},
        {R"({"version":"1","channel":"s","platform":"p","file":"f","sha256":"x"})",
         "Manifest version entry 1 has invalid size_bytes"},
        // Sizes no archive has are refused before anything is computed with them.
        {R"({"version":"1","channel":"s","platform":"p","file":"f","sha256":"x","size_bytes":9223372036854775807})",
         "Manifest version entry 1 has invalid size_bytes"},
        {R"({"version":"1","channel":"s","platform":"p","file":"f","sha256":"x","size_bytes":4398046511105})",
         "Manifest version entry 1 has invalid size_bytes"},
        // A repeated key counts as written last, as anywhere in JSON.
        {R"({"version":"1","channel":"s","platform":"p","file":"f","sha256":"x","size_bytes":1,"file":""})",
         "Manifest version entry is missing required field 'file'"},
        {R"({"version":"2","channel":"s","platform":"p","file":"f","sha256":"x","size_bytes":1,
             "plugins":[{"id":"big","size_bytes":-4}]})",
         "Manifest plugin entry big of version 2 has invalid size_bytes"},
    };
    for (const auto& [entry, note] : cases) {
        Manifest m;
        ErrorInfo e;
        // The bad entry goes first, so finding 1.0 afterwards shows that parsing carried on past
        // it.
        const std::string text = manifest_with(entry + "," + kEntry);
        ASSERT_TRUE(parse_manifest(text, m, e)) << text << ": " << e.message;
        EXPECT_TRUE(find_version(m, "1.0", "linux-x64")) << "the good entry stays: " << text;
        // Comparing the whole list also proves that one bad entry leaves exactly one note and the
        // good one none.
        EXPECT_EQ(m.skipped, std::vector<std::string>{note}) << text;
    }
}

// The first size is exactly 2^42, the largest that passes, and the second entry shows that zero is
// valid too.
TEST(Manifest, ParsesEntriesAndPlugins) {
    const std::string text = R"({"schema_version":1,"updated_at":"2024-05-01","versions":[
        {"version":"1.2.0","channel":"stable","platform":"linux-x64","file":"e.zip","sha256":"AB",
         "size_bytes":4398046511104,"release_date":"2024-04-30","notes":"n",
         "plugins":["str",{"name":"no id"},{"id":"telemetry","name":"T","version":"1","file":"t.zip","sha256":"cd","size_bytes":7},
                    {"id":"x","optional":false},{"id":"y","optional":"no"}]},
        {"version":"0.9","channel":"beta","platform":"windows-x64","file":"w.zip","sha256":"ef","size_bytes":0}]})";
    Manifest m;
    ErrorInfo e;
    ASSERT_TRUE(parse_manifest(text, m, e)) << e.message;
    EXPECT_EQ(m.schema_version, 1);
    EXPECT_EQ(m.updated_at, "2024-05-01");
    // ASSERT stops the test here, since the indexing below would run off a shorter list.
    ASSERT_EQ(m.versions.size(), 2u);
    const ManifestVersion& a = m.versions[0];
    EXPECT_EQ(a.size_bytes, 4398046511104LL);
    EXPECT_EQ(a.sha256, "AB");
    EXPECT_EQ(a.notes, "n");
    // Five plugins are written and three kept: the plain string and the object without an id are
    // dropped, and the version entry stays.
    ASSERT_EQ(a.plugins.size(), 3u);
    EXPECT_EQ(a.plugins[0].id, "telemetry");
    EXPECT_EQ(a.plugins[0].size_bytes, 7);
    // A plugin is optional unless it says false outright: telemetry leaves the member out and y
    // gives a string, and both read as true.
    EXPECT_TRUE(a.plugins[0].optional);
    EXPECT_FALSE(a.plugins[1].optional);
    EXPECT_TRUE(a.plugins[2].optional);
    EXPECT_EQ(m.versions[1].size_bytes, 0);
    EXPECT_TRUE(m.versions[1].plugins.empty());

    // An empty platform matches any. The version must match in full, so 1.2 does not find 1.2.0,
    // although the ordering ranks those two as equal.
    EXPECT_EQ(find_version(m, "0.9", "")->platform, "windows-x64");
    EXPECT_FALSE(find_version(m, "0.9", "linux-x64"));
    EXPECT_FALSE(find_version(m, "1.2", ""));
}

TEST(Manifest, FailedParseLeavesPreviousManifest) {
    Manifest m;
    ErrorInfo e;
    ASSERT_TRUE(parse_manifest(manifest_with(kEntry), m, e));
    // The same Manifest is passed again, so the one version still in it must come from the first
    // parse.
    EXPECT_FALSE(parse_manifest(R"({"schema_version":2,"versions":[]})", m, e));
    EXPECT_EQ(m.versions.size(), 1u);
}

TEST(VersionOrder, IsNewer) {
    // Differing dates decide before version numbers, and a dated version beats an undated one.
    // Otherwise parts compare as numbers, so 1.10 beats 1.9, and absent parts count as 0. A
    // pre-release ranks below its release but above lower numbers. Equal versions give false both
    // ways round, so "newer" is strict.
    const struct {
        ManifestVersion a, b;
        bool newer;
    } cases[] = {
        {v("2.0"), v("1.99.99"), true},
        {v("1.2.0"), v("1.2"), false},
        {v("1.2"), v("1.2.0"), false},
        {v("1.10"), v("1.9"), true},
        {v("1.2"), v("1.2-beta"), true},
        {v("1.2-beta"), v("1.2"), false},
        {v("1.2-beta"), v("1.1"), true},
        {v("1.2-rc"), v("1.2-beta"), true},
        {v("1.2-beta.2"), v("1.2-beta"), true},
        {v("1.2-beta"), v("1.2-beta"), false},
        {v("7rc"), v("7"), false},
        {v("1.x"), v("1.0"), false},
        {v("1.99999999999"), v("1.0"), false},  // out of 32-bit range reads as 0
        {v("1.0", "2024-05-01"), v("9.0", "2024-04-30"), true},
        {v("9.0", "2024-04-30"), v("1.0", "2024-05-01"), false},
        {v("1.0", "2024-05"), v("1.0", "2024-05-01"), false},
        {v("1.0", "2024-05-01"), v("9.0", ""), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_newer(c.a, c.b), c.newer) << c.a.version << "/" << c.a.release_date << " vs " << c.b.version
                                               << "/" << c.b.release_date;
    }
}

TEST(VersionOrder, LatestAndUpdateCheck) {
    Manifest m;
    // Appends in call order, which matters below because position settles a tie.
    auto add = [&](const char* version, const char* channel, const char* platform, const char* date, const char* file) {
        ManifestVersion x = v(version, date);
        x.channel = channel;
        x.platform = platform;
        x.file = file;
        m.versions.push_back(x);
    };
    add("1.0", "stable", "linux-x64", "2024-01-01", "first");
    add("1.0", "stable", "linux-x64", "2024-01-01", "second");
    add("2.0-beta", "beta", "linux-x64", "2024-06-01", "beta");
    add("3.0", "stable", "windows-x64", "2025-01-01", "win");
    // Both 1.0 entries tie, and the earlier one stays because the second is not strictly newer. An
    // empty channel or platform filters nothing, so the next two calls widen the choice to the
    // beta and then to the Windows build.
    EXPECT_EQ(latest_version(m, "stable", "linux-x64")->file, "first");
    EXPECT_EQ(latest_version(m, "", "linux-x64")->file, "beta");
    EXPECT_EQ(latest_version(m, "", "")->file, "win");
    EXPECT_FALSE(latest_version(m, "nightly", ""));

    // The installed side is only a version string and has no date. The same version is still no
    // update, even though the entry carries a date.
    EXPECT_FALSE(is_update_for(*latest_version(m, "stable", "linux-x64"), "1.0"));
    EXPECT_TRUE(is_update_for(*latest_version(m, "stable", "linux-x64"), "5.0")) << "a dated entry beats an undated one";
    EXPECT_TRUE(is_update_for(v("1.1"), "1.0"));
    EXPECT_FALSE(is_update_for(v("1.0.0"), "1.0"));
}
