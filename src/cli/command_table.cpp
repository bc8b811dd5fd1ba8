/*
 * Holds the commands as one static table and derives the look-ups and help texts from it. The
 * table is built on first use and does not change afterwards, so the row pointers that the
 * look-ups give out stay good while the program runs. A name goes through find_command to its row,
 * which supplies usage, description, options and handler. The general help and the name list go
 * through visible_commands instead, which leaves hidden rows out. Example lines sit in a second
 * table, matched by command name.
 */
#include "cli/command_table.h"

#include "cli/handlers.h"
#include "state/config_keys.h"

namespace vantle::cli {

namespace {

// Shared by the rows that take --yes, so both spellings stay the same in each. A new command that
// calls confirm needs this among its options.
const OptionSpec kYes{"--yes", "-y"};

// The configuration keys with what each means, for `vantle help config`.
std::string config_keys_help() {
    std::string text = "  Keys:\n";
    for (const ConfigKey& key : config_keys()) {
        std::string name = key.name;
        // The name column is 20 wide, or two more than a longer name, so resize only ever pads.
        // files_mirror (12 characters) gets 8 spaces, max_bandwidth_kbps (18) gets exactly 2, and
        // a name of 25 would take 27 and push its text to the right.
        name.resize(std::max<std::size_t>(name.size() + 2, 20), ' ');
        // An empty fallback is printed as none. Its first character is read without a null test,
        // so each key needs a fallback string, if only an empty one.
        text += "    " + name + key.about + " (default: " + (*key.fallback ? key.fallback : "none") + ")\n";
    }
    return text;
}

}  // namespace

// A local static is built once, on the first call, even when several threads call at the same
// time. Callers hold pointers to its rows, so it has to stay const and be returned by reference.
const std::vector<CommandSpec>& command_table() {
    // The rows are filled by position, in the order CommandSpec declares its members, so a member
    // added in the middle shifts the values after it. Each row sets either run or run_plain:
    // completion and help put nullptr in the place of run and their handler in the next one.
    // run_command calls run without a null test once run_plain is ruled out, so a row must not
    // leave both empty.
    static const std::vector<CommandSpec> table = {
        {"login",
         {{"login EMAIL [--send-only | --code CODE] [--store keyring|file]", "sign in with an e-mailed code"},
          {"login [EMAIL] --token-stdin [--store keyring|file]", "sign in with a refresh token"}},
         "  Sign in with an e-mailed six-digit code. Without options a code is requested and then\n"
         "  read from standard input. --send-only only requests a code; --code verifies a code\n"
         "  requested earlier without requesting another. --token-stdin takes over a session\n"
         "  from a refresh token on standard input (see 'vantle auth token'); EMAIL then only\n"
         "  names the account.\n"
         "  The session is kept in the keyring (the Secret Service). Where there is none,\n"
         "  --store file keeps it in a file only you can read, unencrypted, in\n"
         "  $XDG_STATE_HOME/vantle (~/.local/state/vantle). For one process, a refresh token\n"
         "  in VANTLE_REFRESH_TOKEN is used instead and never written anywhere.\n",
         {{"--send-only"}, {"--token-stdin"}, {"--code", nullptr, "CODE"}, {"--store", nullptr, "STORE", {"keyring", "file"}}},
         {{"--send-only", "--code", "--send-only and --code cannot be used together"},
          {"--token-stdin", "--send-only", "--token-stdin signs in without a code"},
          {"--token-stdin", "--code", "--token-stdin signs in without a code"}},
         0, 1, "one EMAIL", cmd_login},
        {"logout",
         {{"logout [--everywhere] [--yes]", "sign out here, or on every device"}},
         "  Sign out on this machine, or with --everywhere on every device of the account\n"
         "  (asked first on a terminal; --yes/-y skips the question and is needed without one).\n",
         {{"--everywhere"}, kYes}, {}, 0, 0, nullptr, cmd_logout},
        {"whoami", {{"whoami", "show the signed-in account"}}, "  Print the signed-in account; exit 1 when signed out.\n",
         {}, {}, 0, 0, nullptr, cmd_whoami},
        {"auth",
         {{"auth token [--yes]", "hand the session over as a refresh token"}},
         "  Print the session's refresh token, to hand the session to a build machine\n"
         "  ('vantle login --token-stdin' there, or VANTLE_REFRESH_TOKEN for one run). Anyone\n"
         "  holding it is signed in as you. The backend retires a refresh token once it is\n"
         "  used, so the session moves: this machine forgets it. Asked first on a terminal;\n"
         "  --yes/-y skips the question and is needed without one.\n",
         {kYes}, {}, 1, 1, nullptr, cmd_auth, nullptr, [] { return std::vector<std::string>{"token"}; }},
        {"devices", {{"devices [revoke ID]", "list devices, or revoke one"}},
         "  List the account's devices, or end one device's session.\n", {}, {}, 0, 2, nullptr, cmd_devices, nullptr,
         [] { return std::vector<std::string>{"revoke"}; }},
        {"versions",
         {{"versions [--channel CHANNEL] [--all-platforms]", "list the manifest's engine versions"}},
         "  The manifest's engine versions for this platform (all platforms with --all-platforms),\n"
         "  marking installed ones and available updates. Uses the cached manifest when offline.\n",
         {{"--all-platforms"}, {"--channel", nullptr, "CHANNEL"}}, {}, 0, 0, nullptr, cmd_versions},
        {"list", {{"list", "list installed engines and plugins"}},
         "  Installed engines with channel, size, install time and plugins.\n", {}, {}, 0, 0, nullptr, cmd_list},
        {"install",
         {{"install VERSION [--telemetry] [--reinstall]", "download, verify and install an engine"}},
         "  Download, verify and install an engine version (and the telemetry plugin with\n"
         "  --telemetry, which also records the telemetry consent). An installed version is\n"
         "  left as it is; --reinstall installs it again and keeps its plugins. Ctrl-C pauses;\n"
         "  running the same command again resumes.\n",
         {{"--telemetry"}, {"--reinstall"}}, {}, 1, 1, "one VERSION", cmd_install},
        {"update",
         {{"update [VERSION] [--remove-old] [--yes]", "move an engine to its newer version"}},
         "  Install the newest version of an installed engine's channel (or VERSION) with\n"
         "  the plugins the installed one has. The older engine stays installed unless\n"
         "  --remove-old is given (asked first on a terminal; --yes/-y skips the question).\n",
         {{"--remove-old"}, kYes}, {}, 0, 1, "at most one VERSION", cmd_update},
        {"plugins", {{"plugins VERSION", "list the plugins a version offers"}},
         "  The plugins the manifest offers for an engine version, with whether each is\n"
         "  installed and enabled.\n",
         {}, {}, 1, 1, "one VERSION", cmd_plugins},
        {"install-plugin", {{"install-plugin VERSION PLUGIN", "install a plugin into an engine"}},
         "  Install a plugin into an engine version.\n", {}, {}, 2, 2, "VERSION and PLUGIN", cmd_install_plugin},
        {"uninstall",
         {{"uninstall VERSION [--archive] [--yes]", "remove an installed engine"}},
         "  Remove an installed engine version; with --archive also its downloaded archive.\n"
         "  Asked first on a terminal; --yes/-y skips the question and is needed without one.\n",
         {{"--archive"}, kYes}, {}, 1, 1, "one VERSION", cmd_uninstall},
        {"move-engines",
         {{"move-engines FROM", "move engines here from another data root"}},
         "  Move the engines installed in FROM, an earlier data root, into the one in use,\n"
         "  with their plugins: a rename on the same file system, otherwise a copy that is\n"
         "  read back and compared before the original goes. An engine whose version is\n"
         "  installed here already stays where it is. Ctrl-C stops between blocks; the\n"
         "  same command again (or the window's next start) carries on.\n",
         {}, {}, 1, 1, "the folder the engines are in (an earlier data root)", cmd_move_engines},
        {"plugin",
         {{"plugin enable|disable|remove VERSION PLUGIN", "change an installed plugin"}},
         "  Switch an installed plugin on or off, or remove it.\n", {}, {}, 3, 3, nullptr, cmd_plugin, nullptr,
         [] { return std::vector<std::string>{"enable", "disable", "remove"}; }},
        {"launch",
         {{"launch VERSION [--wait] [-- ARGS...]", "start an installed engine"}},
         "  Start an installed engine with ARGS, detached; with --wait attached instead: its\n"
         "  output passes through and vantle exits with its exit code (128+N for signal N).\n",
         {{"--wait"}}, {}, 1, 1, "one VERSION", cmd_launch},
        {"cache",
         {{"cache [clean [--partial]]", "show or remove downloaded archives"}},
         "  The downloaded archives kept for reinstalls and the parts of unfinished downloads,\n"
         "  with their sizes; clean removes the archives, and with --partial the unfinished\n"
         "  downloads too (one another process is downloading stays).\n",
         {{"--partial"}}, {}, 0, 1, nullptr, cmd_cache, nullptr, [] { return std::vector<std::string>{"clean"}; }},
        {"config",
         {{"config [list | get KEY | set KEY VALUE | unset KEY | path]", "show or change the settings"}},
         "  The settings in config.json, which the window uses too: list shows every key with\n"
         "  the value in effect (and where it comes from when not from the file), path where\n"
         "  the file is.\n",
         {}, {}, 0, 3, nullptr, cmd_config, nullptr,
         [] {
             // Runs when the words are wanted, not while the table is built. Subcommands and key
             // names go into one flat list, which does not tell which subcommand takes a key.
             std::vector<std::string> words = {"list", "get", "set", "unset", "path"};
             // The strings are moved out, so config_key_names has to return a fresh vector on each
             // call; a shared list would be left with its names moved away.
             for (std::string& key : config_key_names()) words.push_back(std::move(key));
             return words;
         },
         config_keys_help},
        {"completion",
         {{"completion bash|zsh|fish", "print a shell completion script"}},
         "  Print a completion script for the shell, e.g.\n"
         "  vantle completion bash > ~/.local/share/bash-completion/completions/vantle\n",
         {}, {}, 1, 1, nullptr, nullptr, cmd_completion, [] { return std::vector<std::string>{"bash", "zsh", "fish"}; }},
        {"help", {{"help [COMMAND]", "this text, or a command's"}},
         "  The general usage, or a command's usage and description.\n", {}, {}, 0, 1, nullptr, nullptr, cmd_help,
         command_names},
        {"complete-words", {{"complete-words installed|available|plugins VERSION", "words for the completions"}},
         "  The installed versions, the versions of the cached manifest, or a version's\n"
         "  plugins, one per line; never asks the network.\n",
         {}, {}, 1, 2, nullptr, cmd_complete_words, nullptr, {}, {}, true},
    };
    return table;
}

// Compares the whole name, case included; of two rows with the same name the first would win.
// Hidden rows are found too, which lets run_command run complete-words. Callers have to test for
// null, the answer to a mistyped name.
const CommandSpec* find_command(const std::string& name) {
    for (const CommandSpec& c : command_table())
        if (name == c.name) return &c;
    return nullptr;
}

// Keeps the table's order, which is therefore the order of the general help and of command_names.
// The vector is new on each call, but its pointers lead into the static table and outlive it.
std::vector<const CommandSpec*> visible_commands() {
    std::vector<const CommandSpec*> shown;
    for (const CommandSpec& c : command_table())
        if (!c.hidden) shown.push_back(&c);
    return shown;
}

// Goes through visible_commands, so complete-words is neither suggested for a mistyped command nor
// offered after help, whose row uses this function for its completions.
std::vector<std::string> command_names() {
    std::vector<std::string> names;
    for (const CommandSpec* c : visible_commands()) names.emplace_back(c->name);
    return names;
}

// The lambda puts the text together once, when the static is first initialised, and later calls
// return the same string. That works because the table behind it does not change.
const std::string& general_help() {
    static const std::string text = [] {
        std::string s =
            "usage: vantle [--data-root DIR] [--backend-url URL] [--files-mirror URL]\n"
            "              [--json] [--no-wait] COMMAND [ARGS...]\n"
            "\n"
            "Commands:\n";
        // A synopsis too long for its column puts the summary on the next line.
        constexpr std::size_t kColumn = 36;
        for (const CommandSpec* c : visible_commands()) {
            for (const CommandSpec::Form& form : c->forms) {
                std::string line = std::string("  ") + form.synopsis;
                // The summary starts after 38 characters (kColumn + 2), at least two of them
                // blank, so a line of up to 36 fits. The line for logout is 31 long and gets 7
                // spaces. The one for install is 45 long, so its summary moves to the next line
                // behind 38 spaces.
                if (line.size() + 2 > kColumn + 2) line += "\n" + std::string(kColumn + 2, ' ');
                else line.resize(kColumn + 2, ' ');
                s += line + form.summary + "\n";
            }
        }
        // Unlike the command list, this part is written out by hand: a changed global option or
        // exit code has to be changed here as well.
        s += "\n"
             "Options (before or after the command):\n"
             "  --data-root DIR     use DIR for engines, downloads and caches\n"
             "  --backend-url URL   talk to the backend at URL\n"
             "  --files-mirror URL  fetch downloads through a studio mirror first\n"
             "  --json              print one JSON document as the result\n"
             "  --no-wait           fail at once if another process is changing the data root\n"
             "  -q, --quiet         no progress and no notes: results and errors only\n"
             "  -v, --verbose       each HTTP exchange on standard error\n"
             "  --color=WHEN        auto (on a terminal unless NO_COLOR is set), always, never\n"
             "  --help, -h          show this text, or a command's with COMMAND --help\n"
             "  --version           print the version\n"
             "\n"
             "Exit codes: 0 success, 1 failure (the message and its error code on standard error),\n"
             "2 usage error, 3 the session ended (signed out here: sign in again), 130\n"
             "interrupted by Ctrl-C (a download pauses and resumes on the next run).\n";
        return s;
    }();
    return text;
}

// Later forms are indented by seven spaces, the width of "usage: ", so that the commands stand
// under each other, as in the two lines of login. An empty text marks the first form. The result
// ends without a line break: command_help adds one, and run_command passes the text on as it is.
std::string command_usage(const CommandSpec& command) {
    std::string text;
    for (const CommandSpec::Form& form : command.forms)
        text += std::string(text.empty() ? "usage: vantle " : "\n       vantle ") + form.synopsis;
    return text;
}

namespace {

// A command or two to copy, shown under a command's help.
const char* examples_of(const std::string& command) {
    // Matched by name only: a command renamed in the table has to be renamed here too, or its help
    // loses the examples without any error. Each text brings its own indent and final line break,
    // as command_help adds neither.
    static const std::pair<const char*, const char*> examples[] = {
        {"login", "  vantle login ana@studio.example\n  vantle login ana@studio.example --code 787209\n"},
        {"versions", "  vantle versions\n  vantle versions --channel beta --json\n"},
        {"install", "  vantle install 1.2.0\n  vantle install 1.2.0 --telemetry\n"},
        {"update", "  vantle update\n  vantle update 1.2.0 --remove-old --yes\n"},
        {"uninstall", "  vantle uninstall 1.1.0\n  vantle uninstall 1.1.0 --archive --yes\n"},
        {"launch", "  vantle launch 1.2.0\n  vantle launch 1.2.0 --wait -- --project ~/Game\n"},
        {"plugins", "  vantle plugins 1.2.0\n"},
        {"install-plugin", "  vantle install-plugin 1.2.0 telemetry\n"},
        {"plugin", "  vantle plugin disable 1.2.0 telemetry\n"},
        {"devices", "  vantle devices\n  vantle devices revoke dev-4f2a9c\n"},
        {"cache", "  vantle cache\n  vantle cache clean --partial\n"},
        {"config", "  vantle config list\n  vantle config set max_bandwidth_kbps 5000\n  vantle config unset files_mirror\n"},
        {"move-engines", "  vantle --data-root /mnt/games/vantle move-engines ~/.local/share/VantleLauncher\n"},
        {"auth", "  vantle auth token --yes > token.txt\n"},
    };
    for (const auto& [name, text] : examples)
        if (command == name) return text;
    // Having no examples is a normal case (whoami and list have none); command_help then leaves
    // out the heading too.
    return nullptr;
}

}  // namespace

std::string command_help(const std::string& command) {
    const CommandSpec* found = find_command(command);
    if (!found) return {};
    // The usage gets its line break here, while the description brings its own, so what follows
    // starts on a fresh line. more_help is tested because calling an empty std::function throws;
    // for config it adds the list of keys.
    std::string text = command_usage(*found) + "\n" + found->description +
                       (found->more_help ? found->more_help() : std::string());
    if (const char* examples = examples_of(command)) text += "\nExamples:\n" + std::string(examples);
    return text;
}

}  // namespace vantle::cli
