#include "cli/completion.h"

#include <utility>
#include <vector>

#include "cli/cli_options.h"
#include "cli/command_table.h"

namespace vantle::cli {
namespace {

// Each command's one-line description: its first form's summary.
std::vector<std::pair<std::string, std::string>> descriptions() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const CommandSpec& c : command_table()) out.emplace_back(c.name, c.forms.front().summary);
    return out;
}

// What may follow a command: its options (long and short) and its words.
std::vector<std::string> completions_of(const CommandSpec& c) {
    std::vector<std::string> words;
    if (c.completions) words = c.completions();
    for (const OptionSpec& o : c.options) {
        words.emplace_back(o.name);
        if (o.alias) words.emplace_back(o.alias);
    }
    return words;
}

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
    return out;
}

std::string bash() {
    const std::vector<std::string> names = command_names();
    std::string s = "# bash completion for vantle; made by `vantle completion bash`\n"
                    "_vantle() {\n"
                    "  local cur=${COMP_WORDS[COMP_CWORD]} cmd= i\n"
                    "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
                    "    case ${COMP_WORDS[i]} in\n"
                    "      --data-root|--backend-url|--files-mirror) ((i++)) ;;\n"
                    "      -*) ;;\n"
                    "      *) cmd=${COMP_WORDS[i]}; break ;;\n"
                    "    esac\n"
                    "  done\n"
                    "  local global='" + joined(global_options()) + "'\n"
                    "  case $cmd in\n"
                    "    '') COMPREPLY=($(compgen -W \"" + joined(names) + " $global\" -- \"$cur\")) ;;\n";
    for (const CommandSpec& c : command_table())
        s += std::string("    ") + c.name + ") COMPREPLY=($(compgen -W \"" + joined(completions_of(c)) +
             " $global\" -- \"$cur\")) ;;\n";
    s += "  esac\n}\ncomplete -F _vantle vantle\n";
    return s;
}

std::string zsh() {
    std::string s = "#compdef vantle\n# zsh completion for vantle; made by `vantle completion zsh`\n"
                    "_vantle() {\n  local -a commands\n  commands=(\n";
    for (const auto& [name, about] : descriptions()) s += "    " + quoted(name + ":" + about) + "\n";
    s += "  )\n"
         "  local global=(" + joined(global_options()) + ")\n"
         "  if (( CURRENT == 2 )); then _describe 'command' commands; compadd -- $global; return; fi\n"
         "  case $words[2] in\n";
    for (const CommandSpec& c : command_table())
        s += std::string("    ") + c.name + ") compadd -- " + joined(completions_of(c)) + " $global ;;\n";
    s += "  esac\n}\n_vantle \"$@\"\n";
    return s;
}

std::string fish() {
    std::string s = "# fish completion for vantle; made by `vantle completion fish`\ncomplete -c vantle -f\n";
    for (const auto& [name, about] : descriptions())
        s += "complete -c vantle -n __fish_use_subcommand -a " + name + " -d " + quoted(about) + "\n";
    for (const std::string& o : global_options()) s += "complete -c vantle -l " + o.substr(2) + "\n";
    for (const CommandSpec& c : command_table()) {
        const std::string when = std::string("-n '__fish_seen_subcommand_from ") + c.name + "'";
        for (const OptionSpec& o : c.options) s += "complete -c vantle " + when + " -l " + std::string(o.name).substr(2) + "\n";
        if (c.completions) s += "complete -c vantle " + when + " -a " + quoted(joined(c.completions())) + "\n";
    }
    return s;
}

}  // namespace

std::string completion_script(const std::string& shell) {
    if (shell == "bash") return bash();
    if (shell == "zsh") return zsh();
    if (shell == "fish") return fish();
    return {};
}

}  // namespace vantle::cli
