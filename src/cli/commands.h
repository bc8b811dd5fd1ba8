#pragma once
#include "cli/cli_options.h"

namespace vantle::cli {

// Runs one parsed command; returns the process exit code.
int run_command(const Invocation& inv);

// Each command's name and the options it takes, for completions.
struct CommandOptions {
    std::string name;
    std::vector<std::string> options;
};
std::vector<CommandOptions> command_options();

}  // namespace vantle::cli
