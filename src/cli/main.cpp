/*
 * Starts the command line: parses the arguments once, then answers a version or help request,
 * reports a usage error or runs the command, and returns the exit code.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli_options.h"
#include "cli/command_table.h"
#include "cli/commands.h"
#include "cli/handlers.h"
#include "cli/output.h"
#include "cli/terminal.h"
#include "core/system.h"

int main(int argc, char** argv) {
    using namespace vantle::cli;
    prepare_console();
    const Invocation inv = parse_invocation(vantle::program_arguments(argc, argv));
    // Both settings come before the first possible usage_failure, which reads them.
    set_json_usage_errors(inv.json);
    set_color_mode(inv.color);
    if (inv.version) {
        std::printf("vantle 0.1.0\n");
        return 0;
    }
    // Tested before the usage error, so a request for help wins unless its text is empty.
    if (inv.help) {
        const std::string text = inv.command.empty() ? general_help() : command_help(inv.command);
        if (text.empty()) return usage_failure(inv.usage_error);
        print_help(text, stdout);
        return 0;
    }
    if (!inv.usage_error.empty()) return usage_failure(inv.usage_error);
    if (inv.command.empty()) {
        print_help(general_help(), stderr);
        return 2;
    }
    return run_command(inv);
}
