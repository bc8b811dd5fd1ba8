#include "cli/completion.h"

#include <sstream>
#include <utility>
#include <vector>

#include "cli/cli_options.h"
#include "cli/commands.h"

namespace vantle::cli {
namespace {

// Each command's one-line description, read from the general help's
// "Commands:" block (a description continues on the next line when the
// usage is long).
std::vector<std::pair<std::string, std::string>> descriptions() {
    std::vector<std::pair<std::string, std::string>> out;
    std::istringstream in(general_help());
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        if (line == "Commands:") {
            inside = true;
            continue;
        }
        if (!inside) continue;
        if (line.empty()) break;
        const std::size_t text = line.find_first_not_of(' ');
        const std::size_t gap = line.find("  ", text);
        const std::size_t about = gap == std::string::npos ? std::string::npos : line.find_first_not_of(' ', gap);
        if (text == 2) {
            out.push_back({line.substr(2, line.find(' ', 2) - 2), about == std::string::npos ? "" : line.substr(about)});
        } else if (!out.empty() && out.back().second.empty()) {
            out.back().second = line.substr(text);
        }
    }
    return out;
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
    std::vector<std::string> names;
    for (const auto& c : command_options()) names.push_back(c.name);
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
    for (const auto& c : command_options())
        s += "    " + c.name + ") COMPREPLY=($(compgen -W \"" + joined(c.options) + " $global\" -- \"$cur\")) ;;\n";
    s += "  esac\n}\ncomplete -F _vantle vantle\n";
    return s;
}

std::string zsh() {
    std::string s = "#compdef vantle\n# zsh completion for vantle; made by `vantle completion zsh`\n"
                    "_vantle() {\n  local -a commands\n  commands=(\n";
    for (const auto& [name, about] : descriptions()) s += "    " + quoted(name + ":" + about) + "\n";
    s += "    'completion:print a shell completion script'\n  )\n"
         "  local global=(" + joined(global_options()) + ")\n"
         "  if (( CURRENT == 2 )); then _describe 'command' commands; compadd -- $global; return; fi\n"
         "  case $words[2] in\n";
    for (const auto& c : command_options())
        s += "    " + c.name + ") compadd -- " + joined(c.options) + " $global ;;\n";
    s += "  esac\n}\n_vantle \"$@\"\n";
    return s;
}

std::string fish() {
    std::string s = "# fish completion for vantle; made by `vantle completion fish`\ncomplete -c vantle -f\n";
    for (const auto& [name, about] : descriptions())
        s += "complete -c vantle -n __fish_use_subcommand -a " + name + " -d " + quoted(about) + "\n";
    s += "complete -c vantle -n __fish_use_subcommand -a completion -d 'print a shell completion script'\n";
    for (const std::string& o : global_options()) s += "complete -c vantle -l " + o.substr(2) + "\n";
    for (const auto& c : command_options()) {
        for (const std::string& o : c.options) {
            if (o.rfind("--", 0) != 0) continue;
            s += "complete -c vantle -n '__fish_seen_subcommand_from " + c.name + "' -l " + o.substr(2) + "\n";
        }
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
