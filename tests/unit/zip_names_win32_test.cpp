#include <gtest/gtest.h>

#include "core/system.h"
#include "install/zip_extractor.h"

using vantle::ZipExtractor;

// Names Windows would turn into a device, a drive, a data stream or another
// name are refused before anything is written; near misses stay allowed.
TEST(ZipExtractor, NamesWindowsCannotStoreAsWritten) {
    for (const char* bad : {"CON", "bin/con", "aux.txt", "a/NUL.tar.gz", "COM1", "lpt9.log", "conin$", "x:y",
                            "C:evil", "bin/C:/x", "trail.", "dir./x", "trail ", "q?.txt", "a<b", "pipe|d", "star*"})
        EXPECT_TRUE(ZipExtractor::is_unsafe_name(bad)) << bad;
    for (const char* good : {"console.txt", "COM10", "LPT", "bin/VantleEngine.exe", "a.b/c", "content/", "..x",
                             "a/..b/x", "Zo\xC3\xAB/\xE5\xB1\xB1\xE7\x94\xB0.txt"})
        EXPECT_FALSE(ZipExtractor::is_unsafe_name(good)) << good;
}

// A version named like a device never becomes a folder.
TEST(SafePathComponent, NoDevicesOnWindows) {
    for (const char* bad : {"CON", "nul.1", "1.0.", "1.0 "}) EXPECT_FALSE(vantle::is_safe_path_component(bad)) << bad;
    EXPECT_TRUE(vantle::is_safe_path_component("1.2.0-beta"));
}
