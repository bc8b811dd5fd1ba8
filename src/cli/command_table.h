#pragma once
#include <functional>
#include <string>
#include <vector>

#include "cli/arguments.h"

namespace vantle {
class AppCore;
}

namespace vantle::cli {

class Output;

// One row per command: its usage, help, options and handler. The general
// help, each command's help, the man page, completions and argument checks
// all read it.
struct CommandSpec {
    // One or more forms, each with a line for the general help.
    struct Form {
        const char* synopsis;  // "install VERSION [--telemetry] [--reinstall]"
        const char* summary;   // "download, verify and install an engine"
    };
    const char* name;
    std::vector<Form> forms;
    const char* description;  // the help's paragraph, two spaces in
    std::vector<OptionSpec> options;
    std::vector<Conflict> conflicts;
    // How many words it takes, and what a wrong count is told: "one VERSION"
    // becomes "install needs one VERSION"; without it, the usage is shown
    // ("takes no arguments" when it takes none).
    std::size_t min_words = 0;
    std::size_t max_words = 0;
    const char* words_needed = nullptr;
    // Runs it. Commands that need no launcher state (help, completion) have
    // `run_plain` instead, and no data root is opened for them.
    int (*run)(AppCore&, const Arguments&, Output&) = nullptr;
    int (*run_plain)(const Arguments&) = nullptr;
    // Words completed after the command (subcommands, keys, shells).
    std::function<std::vector<std::string>()> completions = {};
    // Appended to the description (the configuration keys, say).
    std::function<std::string()> more_help = {};
    // Plumbing for the shell completions: runs, but no help or completion names it.
    bool hidden = false;
};

const std::vector<CommandSpec>& command_table();
// The commands a user is shown: the table without its hidden rows.
std::vector<const CommandSpec*> visible_commands();
const CommandSpec* find_command(const std::string& name);
std::vector<std::string> command_names();

// The whole usage text; one command's usage and description (empty for an
// unknown command); one command's usage lines alone, as a usage error shows them.
const std::string& general_help();
std::string command_help(const std::string& command);
std::string command_usage(const CommandSpec& command);

}  // namespace vantle::cli
