#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli_options.h"
#include "cli/commands.h"
#include "cli/completion.h"
#include "cli/output.h"
#include "cli/terminal.h"

int main(int argc, char** argv) {
    using namespace vantle::cli;
    const Invocation inv = parse_invocation(program_arguments(argc, argv));
    set_json_usage_errors(inv.json);
    set_color_mode(inv.color);
    if (inv.version) {
        std::printf("vantle 0.1.0\n");
        return 0;
    }
    if (inv.help) {
        const std::string text = inv.command.empty() ? general_help() : command_help(inv.command);
        if (text.empty()) return usage_failure(inv.usage_error);
        std::fputs(text.c_str(), stdout);
        return 0;
    }
    if (!inv.usage_error.empty()) return usage_failure(inv.usage_error);
    if (inv.command == "completion") {
        const std::string script = inv.args.size() == 1 ? completion_script(inv.args.front()) : std::string();
        if (script.empty()) return usage_failure("usage: vantle completion bash|zsh|fish");
        std::fputs(script.c_str(), stdout);
        return 0;
    }
    if (inv.command == "help") {
        if (inv.args.size() > 1) return usage_failure("help takes at most one COMMAND");
        if (inv.args.empty()) {
            std::fputs(general_help().c_str(), stdout);
            return 0;
        }
        const std::string text = command_help(inv.args.front());
        if (text.empty())
            return usage_failure("unknown command '" + inv.args.front() + "'" + did_you_mean(inv.args.front(), command_names()));
        std::fputs(text.c_str(), stdout);
        return 0;
    }
    if (inv.command.empty()) {
        std::fputs(general_help().c_str(), stderr);
        return 2;
    }
    return run_command(inv);
}
