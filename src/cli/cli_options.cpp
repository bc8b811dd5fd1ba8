#include "cli/cli_options.h"

#include <algorithm>
#include <map>

namespace vantle::cli {

namespace {

const std::map<std::string, std::string>& command_texts() {
    static const std::map<std::string, std::string> texts = {
        {"login", "usage: vantle login EMAIL [--send-only | --code CODE] [--store keyring|file]\n"
                  "       vantle login [EMAIL] --token-stdin [--store keyring|file]\n"
                  "  Sign in with an e-mailed six-digit code. Without options a code is requested and then\n"
                  "  read from standard input. --send-only only requests a code; --code verifies a code\n"
                  "  requested earlier without requesting another. --token-stdin takes over a session\n"
                  "  from a refresh token on standard input (see 'vantle auth token'); EMAIL then only\n"
                  "  names the account.\n"
                  "  The session is kept in the keyring (the Secret Service). Where there is none,\n"
                  "  --store file keeps it in a file only you can read, unencrypted, in\n"
                  "  $XDG_STATE_HOME/vantle (~/.local/state/vantle). For one process, a refresh token\n"
                  "  in VANTLE_REFRESH_TOKEN is used instead and never written anywhere.\n"},
        {"auth", "usage: vantle auth token [--yes]\n"
                 "  Print the session's refresh token, to hand the session to a build machine\n"
                 "  ('vantle login --token-stdin' there, or VANTLE_REFRESH_TOKEN for one run). Anyone\n"
                 "  holding it is signed in as you. The backend retires a refresh token once it is\n"
                 "  used, so the session moves: this machine forgets it. Asked first on a terminal;\n"
                 "  --yes/-y skips the question and is needed without one.\n"},
        {"logout", "usage: vantle logout [--everywhere [--yes]]\n"
                   "  Sign out on this machine, or with --everywhere on every device of the account\n"
                   "  (asked first on a terminal; --yes/-y skips the question and is needed without one).\n"},
        {"whoami", "usage: vantle whoami\n  Print the signed-in account; exit 1 when signed out.\n"},
        {"devices", "usage: vantle devices [revoke ID]\n  List the account's devices, or end one device's session.\n"},
        {"versions", "usage: vantle versions [--channel CHANNEL] [--all-platforms]\n"
                     "  The manifest's engine versions for this platform (all platforms with --all-platforms),\n"
                     "  marking installed ones and available updates. Uses the cached manifest when offline.\n"},
        {"list", "usage: vantle list\n  Installed engines with channel, size, install time and plugins.\n"},
        {"install", "usage: vantle install VERSION [--telemetry] [--reinstall]\n"
                    "  Download, verify and install an engine version (and the telemetry plugin with\n"
                    "  --telemetry, which also records the telemetry consent). An installed version is\n"
                    "  left as it is; --reinstall installs it again and keeps its plugins. Ctrl-C pauses;\n"
                    "  running the same command again resumes.\n"},
        {"plugins", "usage: vantle plugins VERSION\n"
                    "  The plugins the manifest offers for an engine version, with whether each is\n"
                    "  installed and enabled.\n"},
        {"install-plugin", "usage: vantle install-plugin VERSION PLUGIN\n  Install a plugin into an engine version.\n"},
        {"uninstall", "usage: vantle uninstall VERSION [--archive] [--yes]\n"
                      "  Remove an installed engine version; with --archive also its downloaded archive.\n"
                      "  Asked first on a terminal; --yes/-y skips the question and is needed without one.\n"},
        {"move-engines", "usage: vantle move-engines FROM\n"
                         "  Move the engines installed in FROM, an earlier data root, into the one in use,\n"
                         "  with their plugins: a rename on the same file system, otherwise a copy that is\n"
                         "  read back and compared before the original goes. An engine whose version is\n"
                         "  installed here already stays where it is. Ctrl-C stops between blocks; the\n"
                         "  same command again (or the window's next start) carries on.\n"},
        {"cache", "usage: vantle cache [clean [--partial]]\n"
                  "  The downloaded archives kept for reinstalls and the parts of unfinished downloads,\n"
                  "  with their sizes; clean removes the archives, and with --partial the unfinished\n"
                  "  downloads too (one another process is downloading stays).\n"},
        {"plugin", "usage: vantle plugin enable|disable|remove VERSION PLUGIN\n"
                   "  Switch an installed plugin on or off, or remove it.\n"},
        {"launch", "usage: vantle launch VERSION [--wait] [-- ARGS...]\n"
                   "  Start an installed engine with ARGS, detached; with --wait attached instead: its\n"
                   "  output passes through and vantle exits with its exit code (128+N for signal N).\n"},
        {"config", "usage: vantle config [list | get KEY | set KEY VALUE | unset KEY | path]\n"
                   "  The settings in config.json, which the window uses too: list shows every key with\n"
                   "  its value (or its default), path where the file is. Keys: base_url, chunk_count,\n"
                   "  max_bandwidth_kbps, max_retries, keep_archives, files_mirror, data_root.\n"},
        {"completion", "usage: vantle completion bash|zsh|fish\n"
                       "  Print a completion script for the shell, e.g.\n"
                       "  vantle completion bash > ~/.local/share/bash-completion/completions/vantle\n"},
        {"help", "usage: vantle help [COMMAND]\n  The general usage, or a command's usage and description.\n"},
    };
    return texts;
}

}  // namespace

const std::string& general_help() {
    static const std::string text =
        "usage: vantle [--data-root DIR] [--backend-url URL] [--files-mirror URL] [--json] [--no-wait]\n"
        "              COMMAND [ARGS...]\n"
        "\n"
        "Commands:\n"
        "  login EMAIL [--send-only | --code CODE]   sign in with an e-mailed code\n"
        "  login [EMAIL] --token-stdin               sign in with a refresh token\n"
        "  logout [--everywhere] [--yes]             sign out here, or on every device\n"
        "  whoami                                    show the signed-in account\n"
        "  auth token [--yes]                        hand the session over as a refresh token\n"
        "  devices [revoke ID]                       list devices, or revoke one\n"
        "  versions [--channel C] [--all-platforms]  list the manifest's engine versions\n"
        "  list                                      list installed engines and plugins\n"
        "  install VERSION [--telemetry] [--reinstall]\n"
        "                                            download, verify and install an engine\n"
        "  plugins VERSION                           list the plugins a version offers\n"
        "  install-plugin VERSION PLUGIN             install a plugin into an engine\n"
        "  uninstall VERSION [--archive] [--yes]     remove an installed engine\n"
        "  move-engines FROM                         move engines here from another data root\n"
        "  plugin enable|disable|remove VERSION PLUGIN\n"
        "                                            change an installed plugin\n"
        "  launch VERSION [--wait] [-- ARGS...]      start an installed engine\n"
        "  cache [clean [--partial]]                 show or remove downloaded archives\n"
        "  config [list|get|set|unset|path] ...      show or change the settings\n"
        "  completion bash|zsh|fish                  print a shell completion script\n"
        "  help [COMMAND]                            this text, or a command's\n"
        "\n"
        "Options (before or after the command):\n"
        "  --data-root DIR     use DIR for engines, downloads and caches\n"
        "  --backend-url URL   talk to the backend at URL\n"
        "  --files-mirror URL  fetch downloads through a studio mirror first\n"
        "  --json              print one JSON document as the result\n"
        "  --no-wait           fail at once when another Vantle process is changing the data root\n"
        "  -q, --quiet         no progress and no notes: results and errors only\n"
        "  -v, --verbose       each HTTP exchange on standard error\n"
        "  --color=WHEN        auto (on a terminal, unless NO_COLOR is set), always or never\n"
        "  --help, -h          show this text, or a command's with COMMAND --help\n"
        "  --version           print the version\n"
        "\n"
        "Exit codes: 0 success, 1 failure (the message and its error code on standard error),\n"
        "2 usage error, 130 interrupted by Ctrl-C (a download pauses and resumes on the next run).\n";
    return text;
}

std::vector<std::string> command_names() {
    std::vector<std::string> names;
    for (const auto& [name, text] : command_texts()) names.push_back(name);
    return names;
}

const std::vector<std::string>& global_options() {
    static const std::vector<std::string> options = {"--data-root", "--backend-url", "--files-mirror", "--json",
                                                     "--no-wait",   "--quiet",       "--verbose",     "--color=",      "--help",
                                                     "--version"};
    return options;
}

std::string did_you_mean(const std::string& word, const std::vector<std::string>& candidates) {
    // Levenshtein distance, two rows.
    auto distance = [](const std::string& a, const std::string& b) {
        std::vector<std::size_t> before(b.size() + 1), now(b.size() + 1);
        for (std::size_t j = 0; j <= b.size(); ++j) before[j] = j;
        for (std::size_t i = 1; i <= a.size(); ++i) {
            now[0] = i;
            for (std::size_t j = 1; j <= b.size(); ++j)
                now[j] = std::min({before[j] + 1, now[j - 1] + 1, before[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            std::swap(before, now);
        }
        return before[b.size()];
    };
    std::string best;
    std::size_t best_distance = 3;
    for (const std::string& c : candidates) {
        const std::size_t d = distance(word, c);
        if (d < best_distance && d < c.size()) {
            best = c;
            best_distance = d;
        }
    }
    return best.empty() ? std::string() : "; did you mean '" + best + "'?";
}

std::string command_help(const std::string& command) {
    const auto& texts = command_texts();
    const auto it = texts.find(command);
    return it == texts.end() ? std::string() : it->second;
}

Invocation parse_invocation(const std::vector<std::string>& argv) {
    Invocation inv;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        const std::string& a = argv[i];
        if (a == "--") {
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
            inv.version = true;
        } else if (inv.command.empty() && (a.empty() || a[0] != '-')) {
            inv.command = a;
        } else {
            inv.args.push_back(a);
        }
    }
    if (inv.quiet && inv.verbose) {
        inv.usage_error = "--quiet and --verbose cannot be used together";
    } else if (!inv.command.empty() && command_help(inv.command).empty()) {
        inv.usage_error = "unknown command '" + inv.command + "'" + did_you_mean(inv.command, command_names());
    } else if (inv.command.empty() && !inv.args.empty()) {
        inv.usage_error = "unknown option '" + inv.args.front() + "'" + did_you_mean(inv.args.front(), global_options());
    }
    return inv;
}

}  // namespace vantle::cli
