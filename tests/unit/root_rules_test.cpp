/*
 * Checks data_root_conflict, which gives an empty string for a folder that may become the data
 * root and otherwise the reason against it. A small tree is laid out first, because some answers
 * depend on what is on disk, and a table of candidates then runs against it.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "state/data_layout.h"
#include "state/root_rules.h"
#include "support/temp_dir.h"

using namespace vantle;
using vantle::test::TempDir;

TEST(DataRootRules, NeverInsideAnotherRootsEnginesOrAnEngine) {
    TempDir dir;
    const std::string old_root = dir / "old";
    const DataLayout old_layout(old_root);
    std::filesystem::create_directories(old_layout.downloads());
    std::filesystem::create_directories(old_layout.engine("big") + "/sub");
    // Only this engine gets a completion marker. A candidate below it is reported as inside the
    // installed engine, although it lies inside the engines folder too.
    test::write_file(DataLayout::completion_marker(old_layout.engine("big")), "{}");
    std::filesystem::create_directories(dir / "plain/engines/x");

    const struct {
        std::string candidate;
        // With an empty list the old root has to be recognised from disk. In the case with
        // new/engines/sub nothing exists on disk, and the list alone decides.
        std::vector<std::string> in_use;
        const char* why;  // empty: allowed
    } cases[] = {
        {dir / "new", {old_root}, ""},
        {old_root + "/Vantle", {old_root}, ""},               // beside engines/, not in it
        {dir / "plain/engines/x", {}, ""},                    // a folder named engines that is no root's
        {old_layout.engine("big") + "/sub", {}, "inside the installed engine"},
        {old_layout.engines() + "/elsewhere", {}, "inside the engines folder of the data root"},
        {old_layout.engines(), {}, "inside the engines folder of the data root"},
        {dir / "new/engines/sub", {dir / "new"}, "inside the engines folder of the data root"},
        {dir / "outer", {dir / "outer/engines/inner"}, "would hold the data root in use"},
    };
    for (const auto& c : cases) {
        const std::string why = data_root_conflict(c.candidate, c.in_use);
        if (*c.why == '\0') EXPECT_EQ(why, "") << c.candidate;
        else EXPECT_NE(why.find(c.why), std::string::npos) << c.candidate << ": " << why;
    }
}
