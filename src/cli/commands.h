#pragma once
#include "cli/cli_options.h"

namespace vantle::cli {

// Runs one parsed command; returns the process exit code.
int run_command(const Invocation& inv);

}  // namespace vantle::cli
