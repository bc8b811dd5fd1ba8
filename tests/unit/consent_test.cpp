/*
 * Checks that loading telemetry consent sets the caller's flag from what the file holds, and that
 * saving writes a fixed JSON text which loads back. The flag goes in by reference, so where a
 * change must show, its start value differs from the expected one. Both tests work in a temporary
 * folder of their own.
 */
#include <gtest/gtest.h>

#include <regex>

#include "state/consent.h"
#include "support/temp_dir.h"

using namespace vantle;
using vantle::test::TempDir;

TEST(Consent, LoadRules) {
    TempDir dir;
    const struct {
        const char* content;  // nullptr: no file
        bool start;
        bool expected;
    } cases[] = {
        {nullptr, true, false},
        {R"({"opted_in": true})", false, true},
        {R"({"opted_in": false, "updated_at": "x"})", true, false},
        {R"({"opted_in": "yes"})", true, false},
        {R"([true])", true, true},  // no such member: unchanged
        {R"({})", false, false},
        {"plain text", true, false},
    };
    for (const auto& c : cases) {
        // The cases share one folder, so the file of the previous case goes first.
        std::filesystem::remove(DataLayout(dir.path()).consent_file());
        if (c.content) test::write_file(DataLayout(dir.path()).consent_file(), c.content);
        bool opted = c.start;
        load_telemetry_consent(dir.path(), opted);
        EXPECT_EQ(opted, c.expected) << (c.content ? c.content : "(no file)");
    }
}

TEST(Consent, SaveFormatAndRoundTrip) {
    TempDir dir;
    ASSERT_TRUE(save_telemetry_consent(dir.path(), true));
    const std::string text = test::read_file(dir / "telemetry-consent.json");
    EXPECT_TRUE(std::regex_match(
        text, std::regex("\\{\n  \"opted_in\": true,\n  \"updated_at\": \"\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ\"\n\\}\n")))
        << text;
    bool opted = false;
    load_telemetry_consent(dir.path(), opted);
    EXPECT_TRUE(opted);
    ASSERT_TRUE(save_telemetry_consent(dir.path(), false));
    load_telemetry_consent(dir.path(), opted);
    EXPECT_FALSE(opted);
    // A save into a folder that was never made has to report failure.
    EXPECT_FALSE(save_telemetry_consent(dir / "missing", true));
}
