/*
 * Splits the raw command line into global options, a command name and what is left for that
 * command. Global options are taken wherever they stand before "--", and the first other word
 * without a leading dash is the command. A bad option value ends the pass at once; clashes and
 * unknown names are checked after it.
 */
#include "cli/cli_options.h"

#include <algorithm>

#include "cli/command_table.h"

namespace vantle::cli {

const std::vector<std::string>& global_options() {
    // Feeds the spelling suggestions; parse_invocation matches options in its own branches, so a
    // new one belongs in both. "--color=" keeps its equals sign because its value is attached.
    static const std::vector<std::string> options = {"--data-root", "--backend-url", "--files-mirror", "--json",
                                                     "--no-wait",   "--quiet",       "--verbose",     "--color=",      "--help",
                                                     "--version"};
    return options;
}


Invocation parse_invocation(const std::vector<std::string>& argv) {
    Invocation inv;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        const std::string& a = argv[i];
        if (a == "--") {
            // The +1 leaves out "--" itself. What follows is not interpreted, so a "--json" there
            // is passed on.
            inv.passthrough.assign(argv.begin() + static_cast<std::ptrdiff_t>(i) + 1, argv.end());
            break;
        }
        if (a == "--data-root" || a == "--backend-url" || a == "--files-mirror") {
            if (i + 1 >= argv.size()) {
                inv.usage_error = a + " needs a value";
                return inv;
            }
            (a == "--data-root" ? inv.data_root : a == "--backend-url" ? inv.backend_url : inv.files_mirror) = argv[++i];
        } else if (a == "--json") {
            inv.json = true;
        } else if (a == "--no-wait") {
            inv.no_wait = true;
        } else if (a == "-q" || a == "--quiet") {
            inv.quiet = true;
        } else if (a == "-v" || a == "--verbose") {
            inv.verbose = true;
        } else if (a.rfind("--color=", 0) == 0) {
            inv.color = a.substr(8);
            if (inv.color != "auto" && inv.color != "always" && inv.color != "never") {
                inv.usage_error = "--color takes auto, always or never";
                return inv;
            }
        } else if (a == "--help" || a == "-h") {
            inv.help = true;
        } else if (a == "--version" && inv.command.empty()) {
            // After a command, "--version" goes to that command's arguments instead.
            inv.version = true;
        } else if (inv.command.empty() && (a.empty() || a[0] != '-')) {
            inv.command = a;
        } else {
            // Unknown options before the command land here too, and are judged once the command is
            // known.
            inv.args.push_back(a);
        }
    }
    if (inv.quiet && inv.verbose) {
        inv.usage_error = "--quiet and --verbose cannot be used together";
    } else if (!inv.command.empty() && !find_command(inv.command)) {
        inv.usage_error = "unknown command '" + inv.command + "'" + did_you_mean(inv.command, command_names());
    } else if (inv.command.empty() && !inv.args.empty()) {
        // Without a command, the first leftover must start with a dash, or it would have become
        // the command.
        inv.usage_error = "unknown option '" + inv.args.front() + "'" + did_you_mean(inv.args.front(), global_options());
    }
    return inv;
}

}  // namespace vantle::cli
