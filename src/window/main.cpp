/*
 * Starts the launcher: reads the arguments, answers those that only print something, and otherwise
 * runs the window, whose result becomes the exit code.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "core/system.h"
#include "window/command_line.h"
#include "window/console.h"
#include "window/window.h"

int main(int argc, char** argv) {
    // Comes before the first print, so that the text below can reach the terminal on Windows.
    vantle::attach_parent_console();
    const vantle::StartupValues values = vantle::read_startup_values(vantle::program_arguments(argc, argv));
    switch (values.action) {
        case vantle::StartupValues::Action::PrintVersion:
            std::printf("%s %s\n", vantle::kProgramName, vantle::kProgramVersion);
            return 0;
        case vantle::StartupValues::Action::PrintHelp:
            std::fputs(vantle::help_text().c_str(), stdout);
            return 0;
        case vantle::StartupValues::Action::UsageError:
            // Goes to stderr with exit code 2, which keeps it apart from requested output.
            std::fprintf(stderr, "%s: %s\n%s\n", vantle::kProgramName, values.usage_error.c_str(), vantle::kUsageLine);
            return 2;
        case vantle::StartupValues::Action::Run:
            break;
    }
    return vantle::run_window(values);
}
