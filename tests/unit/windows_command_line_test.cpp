#include <gtest/gtest.h>

#include "install/windows_command_line.h"

using vantle::windows_command_line;

// What CommandLineToArgvW reads back as the same arguments (the Windows build
// checks that round trip with the system's own parser).
TEST(WindowsCommandLine, QuotesOnlyWhatNeedsIt) {
    struct Case {
        std::string arg;
        std::string written;
    };
    const Case cases[] = {
        {"--level", "--level"},
        {"", R"("")"},
        {"two words", R"("two words")"},
        {"tab\there", "\"tab\there\""},
        {R"(say "hi")", R"("say \"hi\"")"},
        {R"(C:\back\)", R"(C:\back\)"},          // no blank: backslashes stand as they are
        {R"(C:\my dir\)", R"("C:\my dir\\")"},   // before the closing quote they double
        {R"(a\"b)", R"("a\\\"b")"},              // before a quote, doubled and the quote escaped
        {R"(a\\b c)", R"("a\\b c")"},            // elsewhere untouched
        {"Zo\xC3\xAB \xE5\xB1\xB1\xE7\x94\xB0", "\"Zo\xC3\xAB \xE5\xB1\xB1\xE7\x94\xB0\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(windows_command_line(R"(C:\Vantle\bin\VantleEngine.exe)", {c.arg}),
                  R"("C:\Vantle\bin\VantleEngine.exe" )" + c.written)
            << c.arg;
    EXPECT_EQ(windows_command_line(R"(C:\Program Files\V.exe)", {}), R"("C:\Program Files\V.exe")");
    EXPECT_EQ(windows_command_line("V.exe", {"a", "b c"}), R"("V.exe" a "b c")");
}
