/*
 * Prints help texts and shell completion scripts straight to a stream, with help wrapped to the
 * terminal's width.
 */
#include "cli/handlers.h"

#include <cstdio>

#include "cli/cli_options.h"
#include "cli/command_table.h"
#include "cli/completion.h"
#include "cli/help_wrap.h"
#include "cli/output.h"
#include "cli/terminal.h"

namespace vantle::cli {

void print_help(const std::string& text, std::FILE* stream) {
    // Fitted to the terminal; 80 columns elsewhere (a pipe, the man page).
    const std::size_t columns = stream == stdout ? stdout_columns() : stderr_columns();
    // One column is left free: 120 columns wrap at 119. Below 20, including an unknown width given
    // as 0, the text wraps at 79.
    std::fputs(wrap_help(text, columns >= 20 ? columns - 1 : 79).c_str(), stream);
}

int cmd_help(const Arguments& args) {
    const std::string text = args.words.empty() ? general_help() : command_help(args.words.front());
    if (text.empty())
        return usage_failure("unknown command '" + args.words.front() + "'" +
                             did_you_mean(args.words.front(), command_names()));
    print_help(text, stdout);
    return 0;
}

int cmd_completion(const Arguments& args) {
    const std::string script = completion_script(args.words.front());
    if (script.empty()) return usage_failure("usage: vantle completion bash|zsh|fish");
    // Written as it is, since wrapping could break the script's lines.
    std::fputs(script.c_str(), stdout);
    return 0;
}

}  // namespace vantle::cli
