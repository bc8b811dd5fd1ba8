/*
 * Entry point that answers the version and help requests with exit code 0, and reports any plain
 * run as an error with code 1.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "runtime/command_line.h"

int main(int argc, char** argv) {
    // Skips the program name. With argc 0 both ends are argv, which gives an empty list.
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const vantle::StartupValues values = vantle::read_startup_values(args);
    switch (values.action) {
        case vantle::StartupValues::Action::PrintVersion:
            std::printf("%s %s\n", vantle::kProgramName, vantle::kProgramVersion);
            return 0;
        case vantle::StartupValues::Action::PrintHelp:
            std::printf("%s\n", vantle::kUsageLine);
            return 0;
        case vantle::StartupValues::Action::Run:
            break;
    }
    // The window is not part of this build yet.
    std::fprintf(stderr, "vantle-launcher: this build has no window yet; try --version or --help\n");
    return 1;
}
