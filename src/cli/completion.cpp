/*
 * Builds shell completion scripts as text from the command table, so a visible command added there
 * appears in each script. completion_script picks one of three builders, which share the visible
 * commands, the global options and the quoting and joining helpers. The bash script also runs
 * vantle while the user completes, to offer versions and plugins from the data root; the zsh and
 * fish scripts hold only words fixed when they were made.
 */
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
    // Each visible command must have at least one form, since front() on an empty list is
    // undefined.
    for (const CommandSpec* c : visible_commands()) out.emplace_back(c->name, c->forms.front().summary);
    return out;
}

// Words that come from the data root, asked of `vantle complete-words` while
// completing: the command, how many of its words come before, and what to ask
// for ("plugins $1" names the plugins of the version given as its word 1).
struct DataWords {
    const char* command;
    int position;
    const char* kind;
};
constexpr DataWords kDataWords[] = {
    {"install", 0, "available"},          {"update", 0, "available"},     {"uninstall", 0, "installed"},
    {"launch", 0, "installed"},           {"plugins", 0, "installed"},    {"install-plugin", 0, "installed"},
    {"install-plugin", 1, "plugins $1"},  {"plugin", 1, "installed"},   {"plugin", 2, "plugins $2"},
};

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

// Wraps text in single quotes for a shell. A quote inside closes the string, adds an escaped quote
// and opens it again, so it's becomes 'it'\''s'.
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

// The script first finds the command, stepping over options and over the values of the three named
// ones, then collects the later words that are not options in args. That loop leaves i at the
// command, which is why args starts from i + 1. The first case fills data; the second offers data
// together with the fixed words.
std::string bash() {
    const std::vector<std::string> names = command_names();
    std::string s = "# bash completion for vantle; made by `vantle completion bash`\n"
                    "_vantle() {\n"
                    "  local cur=${COMP_WORDS[COMP_CWORD]} cmd= i\n"
                    "  local -a pre=()  # the data root and backend given, for complete-words\n"
                    "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
                    "    case ${COMP_WORDS[i]} in\n"
                    "      --data-root|--backend-url|--files-mirror) pre+=(\"${COMP_WORDS[i]}\" \"${COMP_WORDS[i+1]}\"); ((i++)) ;;\n"
                    "      -*) ;;\n"
                    "      *) cmd=${COMP_WORDS[i]}; break ;;\n"
                    "    esac\n"
                    "  done\n"
                    "  local global='" + joined(global_options()) + "'\n"
                    "  # The command's words so far, options left out; then what the data root offers next.\n"
                    "  local -a args=() ; local j data=\n"
                    "  for ((j = i + 1; j < COMP_CWORD; j++)); do [[ ${COMP_WORDS[j]} == -* ]] || args+=(\"${COMP_WORDS[j]}\"); done\n"
                    "  case $cmd:${#args[@]} in\n";
    // One case per row, keyed by the command and the number of words already given: after
    // "install-plugin 1.2" the key is install-plugin:1, and the plugins of 1.2 are offered.
    for (const DataWords& d : kDataWords) {
        std::string kind = d.kind;
        // The table counts words from 1 and bash arrays from 0, so "plugins $1" becomes plugins
        // "${args[0]}" and "plugins $2" reads args[1]. Only one digit is read, so a word number
        // must be 1 to 9.
        if (const std::size_t at = kind.find('$'); at != std::string::npos)
            kind = kind.substr(0, at) + "\"${args[" + std::to_string(kind[at + 1] - '1') + "]}\"";
        // COMP_WORDS[0] runs the same program the user typed, and 2>/dev/null keeps its error text
        // off the line being edited.
        s += std::string("    ") + d.command + ":" + std::to_string(d.position) + ") data=$(\"${COMP_WORDS[0]}\" \"${pre[@]}\" --no-wait complete-words " +
             kind + " 2>/dev/null) ;;\n";
    }
    s += "  esac\n"
         "  case $cmd in\n"
         "    '') COMPREPLY=($(compgen -W \"" + joined(names) + " $global\" -- \"$cur\")) ;;\n";
    for (const CommandSpec* c : visible_commands())
        s += std::string("    ") + c->name + ") COMPREPLY=($(compgen -W \"$data " + joined(completions_of(*c)) +
             " $global\" -- \"$cur\")) ;;\n";
    s += "  esac\n}\ncomplete -F _vantle vantle\n";
    return s;
}

std::string zsh() {
    std::string s = "#compdef vantle\n# zsh completion for vantle; made by `vantle completion zsh`\n"
                    "_vantle() {\n  local -a commands\n  commands=(\n";
    // _describe splits an entry at the colon into name and description, so the pair is quoted as
    // one word.
    for (const auto& [name, about] : descriptions()) s += "    " + quoted(name + ":" + about) + "\n";
    s += "  )\n"
         "  local global=(" + joined(global_options()) + ")\n"
         "  if (( CURRENT == 2 )); then _describe 'command' commands; compadd -- $global; return; fi\n"
         "  case $words[2] in\n";
    for (const CommandSpec* c : visible_commands())
        s += std::string("    ") + c->name + ") compadd -- " + joined(completions_of(*c)) + " $global ;;\n";
    s += "  esac\n}\n_vantle \"$@\"\n";
    return s;
}

std::string fish() {
    std::string s = "# fish completion for vantle; made by `vantle completion fish`\ncomplete -c vantle -f\n";
    for (const auto& [name, about] : descriptions())
        s += "complete -c vantle -n __fish_use_subcommand -a " + name + " -d " + quoted(about) + "\n";
    // fish takes long option names without dashes, so the first two characters are cut: --json
    // gives json. Each global option must therefore start with two dashes.
    for (const std::string& o : global_options()) s += "complete -c vantle -l " + o.substr(2) + "\n";
    for (const CommandSpec* c : visible_commands()) {
        const std::string when = std::string("-n '__fish_seen_subcommand_from ") + c->name + "'";
        for (const OptionSpec& o : c->options) s += "complete -c vantle " + when + " -l " + std::string(o.name).substr(2) + "\n";
        if (c->completions) s += "complete -c vantle " + when + " -a " + quoted(joined(c->completions())) + "\n";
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
