/*
 * Checks how the launcher turns its arguments into startup values, in two stages.
 * scan_command_line only records what was written, while read_startup_values also fills in default
 * folders. The remaining tests cover the search for the UI folder and the help text. The tables
 * hold one command line per row, and the failure messages print the arguments or the resulting
 * error, so a broken row can be found.
 */
#include <gtest/gtest.h>

#include "core/system.h"
#include "window/command_line.h"
#include "support/temp_dir.h"

using namespace vantle;
using Action = StartupValues::Action;
using vantle::test::TempDir;

TEST(CommandLine, Scan) {
    // The rows fix these rules: a repeated option keeps its last value, "--data-root=/x" equals
    // the two-word form, and the first of --help and --version decides the action. The scan ends
    // there, so in "--smoke --version --data-root x" smoke is already true while data_root stays
    // empty.
    const struct {
        std::vector<std::string> args;
        Action action;
        std::string data_root, backend_url, ui_dir;
        bool smoke;
        std::string smoke_out;
    } cases[] = {
        {{}, Action::Run, "", "", "", false, ""},
        {{"--data-root", "/d", "--backend-url", "http://b", "--ui-dir", "u", "--smoke", "--smoke-out", "o"},
         Action::Run, "/d", "http://b", "u", true, "o"},
        {{"--data-root", "a", "--data-root", "b"}, Action::Run, "b", "", "", false, ""},
        {{"--ui-dir", ""}, Action::Run, "", "", "", false, ""},
        {{"--data-root=/x", "--smoke"}, Action::Run, "/x", "", "", true, ""},
        {{"--smoke", "--version", "--data-root", "x"}, Action::PrintVersion, "", "", "", true, ""},
        {{"-h"}, Action::PrintHelp, "", "", "", false, ""},
        {{"--help", "--version"}, Action::PrintHelp, "", "", "", false, ""},
    };
    for (const auto& c : cases) {
        const StartupValues v = scan_command_line(c.args);
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        EXPECT_EQ(v.action, c.action) << joined;
        EXPECT_EQ(v.data_root, c.data_root) << joined;
        EXPECT_EQ(v.backend_url, c.backend_url) << joined;
        EXPECT_EQ(v.ui_dir, c.ui_dir) << joined;
        EXPECT_EQ(v.smoke, c.smoke) << joined;
        EXPECT_EQ(v.smoke_out, c.smoke_out) << joined;
    }
}

// Mistyped or incomplete options are refused, saying what was wrong, never
// skipped into a start on the default data root.
TEST(CommandLine, MistakesAreRefused) {
    // An option does not swallow another option as its value, so "--data-root --smoke" reports a
    // missing value. Names are case-sensitive. A close misspelling such as --verison also gets a
    // suggestion.
    const struct {
        std::vector<std::string> args;
        std::string said;
    } cases[] = {
        {{"--verison"}, "unknown option '--verison'; did you mean '--version'?"},
        {{"--data-root"}, "--data-root needs a value"},
        {{"--data-root", "--smoke"}, "--data-root needs a value"},
        {{"--SMOKE"}, "unknown option '--SMOKE'"},
        {{"stray"}, "unexpected argument 'stray'"},
        {{"-v"}, "unknown option '-v'"},
    };
    for (const auto& c : cases) {
        const StartupValues v = scan_command_line(c.args);
        EXPECT_EQ(v.action, Action::UsageError) << c.args.front();
        // Compares only the start of the message, so the parser may add further advice after it.
        EXPECT_EQ(v.usage_error.rfind(c.said, 0), 0u) << v.usage_error;
    }
}

// The scan alone leaves smoke_out empty when the option is absent, as the first row of the Scan
// table shows. read_startup_values replaces that with "smoke-out" and keeps values that were
// given.
TEST(CommandLine, FolderDefaults) {
    const StartupValues v = read_startup_values({});
    EXPECT_EQ(v.smoke_out, "smoke-out");
    EXPECT_FALSE(v.ui_dir.empty());
    EXPECT_EQ(read_startup_values({"--smoke-out", "shots", "--ui-dir", "mine"}).ui_dir, "mine");
    EXPECT_EQ(read_startup_values({"--smoke-out", "shots"}).smoke_out, "shots");
}

// Builds the folder up step by step. The result changes from the plain "ui" to the folder beside
// the executable only once login.rml is in it.
TEST(CommandLine, UiFolderBesideExecutable) {
    TempDir dir;
    // The executable itself is never created, as only its path is used to find the folder next to
    // it.
    const std::string exe = dir / "bin/vantle-launcher";
    EXPECT_EQ(resolve_ui_dir("", exe), "ui");
    std::filesystem::create_directories(dir / "bin/ui");
    EXPECT_EQ(resolve_ui_dir("", exe), "ui") << "the folder alone is not enough";
    test::write_file(dir / "bin/ui/login.rml", "<html></html>");
    EXPECT_EQ(resolve_ui_dir("", exe), dir / "bin/ui");
    // A folder named by the user wins, even though a complete one lies beside the executable.
    EXPECT_EQ(resolve_ui_dir("given", exe), "given");
    EXPECT_EQ(resolve_ui_dir("", ""), "ui");
    EXPECT_FALSE(executable_path().empty());
}

// The help fits a terminal of 80 columns and names every option the scan takes.
TEST(CommandLine, HelpFitsAndNamesEveryOption) {
    const std::string help = help_text();
    std::size_t start = 0;
    // end - start is the length of a line without its newline, and start then moves just past that
    // newline. The limit of 79 leaves one of the 80 columns free.
    for (std::size_t end; (end = help.find('\n', start)) != std::string::npos; start = end + 1)
        EXPECT_LE(end - start, 79u) << help.substr(start, end - start);
    // The space after "--smoke " matters: without it the search would already be satisfied by
    // "--smoke-out".
    for (const char* option : {"--data-root DIR", "--backend-url URL", "--ui-dir DIR", "--smoke-out DIR", "--smoke ",
                               "--version", "--help"})
        EXPECT_NE(help.find(option), std::string::npos) << option;
}
