// Which earlier version an install takes its unchanged bytes from.
#include <gtest/gtest.h>

#include "app/reuse_source.h"
#include "core/system.h"
#include "state/registry.h"
#include "support/temp_dir.h"

using namespace vantle;
using vantle::test::TempDir;

// Each case lays out a fresh root with installed engines and kept archives, then asks which
// version can serve as the source for the wanted one.
TEST(ReuseSource, TheNearestEarlierVersionHere) {
    struct Case {
        const char* name;
        std::vector<std::string> installed;  // linux-x64
        std::vector<std::string> kept;       // archives in downloads/
        std::string wanted;
        std::string from;  // empty: none
        // The archive is expected when a zip was kept, the folder when the engine is installed; a
        // source may offer both.
        bool archive, folder;
    };
    // In the fourth case 1.0.5 wins for 1.1.0 although it is known only by its archive: installed
    // and kept versions compete in one order. In the last case 2.0.0 is taken, the nearer of the
    // two later ones.
    const std::vector<Case> cases = {
        {"nothing here", {}, {}, "1.1.0", "", false, false},
        {"only the version itself", {"1.1.0"}, {"1.1.0"}, "1.1.0", "", false, false},
        {"installed and kept", {"1.0.0"}, {"1.0.0"}, "1.1.0", "1.0.0", true, true},
        {"the nearest earlier of several", {"1.0.0", "1.2.0"}, {"0.9.0", "1.0.5"}, "1.1.0", "1.0.5", true, false},
        {"numbers, not text: 1.10 is after 1.9", {"1.9.0", "1.10.0"}, {}, "1.11.0", "1.10.0", false, true},
        {"a later one when there is no earlier", {"2.0.0", "3.0.0"}, {}, "1.0.0", "2.0.0", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        const DataLayout layout(root.path());
        EngineRegistry registry;
        registry.layout = layout;
        for (const std::string& v : c.installed) {
            ASSERT_TRUE(ensure_directory(layout.engine(v)));
            registry.engines.push_back({v, "linux-x64", "engines/" + v, 1, "2024-05-01T09:30:00Z", "stable"});
        }
        // An engine of another platform is no source.
        registry.engines.push_back({"1.0.9", "windows-x64", "engines/1.0.9", 1, "2024-05-01T09:30:00Z", "stable"});
        // For 1.1.0 this version would be nearer than 1.0.0 or 1.0.5. Its folder exists, so the
        // platform is what must rule it out.
        ASSERT_TRUE(ensure_directory(layout.engine("1.0.9")));
        ErrorInfo e;
        // reuse_source gets the layout and not this registry object, so the entries have to be on
        // disk before the call.
        ASSERT_TRUE(registry.save(e)) << e.message;
        ASSERT_TRUE(ensure_directory(layout.downloads()));
        for (const std::string& v : c.kept) test::write_file(layout.engine_archive(v), "PK");

        const std::optional<DeltaSource> source = reuse_source(layout, c.wanted, "linux-x64");
        if (c.from.empty()) {
            EXPECT_FALSE(source);
            continue;
        }
        ASSERT_TRUE(source);
        EXPECT_EQ(source->label, c.from);
        EXPECT_EQ(!source->archive.empty(), c.archive);
        EXPECT_EQ(!source->folder.empty(), c.folder);
    }
}
