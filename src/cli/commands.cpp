/*
 * Takes one parsed command line from its name to an exit code. The words and options are checked
 * against the command's row, and a command that needs no launcher state runs at once. For the
 * others the lock policy, the addresses and the data root are settled before the core is
 * initialised and the handler is called. Each check returns on failure, so a handler sees only
 * input that passed them.
 */
#include "cli/commands.h"

#include <cstdio>
#include <functional>
#include <mutex>

#include "app/app_core.h"
#include "app/session_store.h"
#include "cli/command_support.h"
#include "cli/command_table.h"
#include "cli/output.h"
#include "cli/terminal.h"
#include "core/web_address.h"
#include "state/root_lock.h"
#include "state/root_rules.h"

namespace vantle::cli {

int run_command(const Invocation& inv) {
    const CommandSpec* c = find_command(inv.command);
    if (!c) return usage_failure("unknown command '" + inv.command + "'" + did_you_mean(inv.command, command_names()));
    Arguments args;
    if (std::string bad; !read_arguments(inv.args, c->options, c->conflicts, args, bad)) return usage_failure(bad);
    if (!inv.passthrough.empty() && inv.command != "launch") return usage_failure("'--' is only for launch");
    args.passthrough = inv.passthrough;
    // For example, install without a word has 0 < 1 and answers "install needs one VERSION"; list
    // with a word has 1 > 0 and answers "list takes no arguments"; plugin with two words has 2 < 3
    // but no words_needed, so its usage line is shown.
    if (args.words.size() < c->min_words || args.words.size() > c->max_words) {
        if (c->words_needed) return usage_failure(inv.command + " needs " + c->words_needed);
        if (c->max_words == 0) return usage_failure(inv.command + " takes no arguments");
        return usage_failure(command_usage(*c));
    }
    // Has to come before the set-up below, so that help and completion work whatever state the
    // data root is in.
    if (c->run_plain) return c->run_plain(args);
    const std::string store = args.value("--store");
    const SessionStore session_store = store == "file"      ? SessionStore::File
                                       : store == "keyring" ? SessionStore::Keyring
                                                            : SessionStore::CommandLine;
    // A writer that finds another process changing the data root waits,
    // saying so once, unless asked not to.
    set_lock_policy({!inv.no_wait, [] {
                         // The callback may run for more than one wait; the static flag lets only
                         // the first print.
                         static std::once_flag said;
                         std::call_once(said, [] { std::fprintf(stderr, "%s\n", kWaitingForLock); });
                     }});
    for (const auto& [option, url] : {std::pair{"--files-mirror", inv.files_mirror}, std::pair{"--backend-url", inv.backend_url}}) {
        if (!url.empty() && !is_web_address(url))
            return usage_failure(std::string(option) + " takes an http:// or https:// address with a host: " +
                                 web_address_refusal(url));
    }
    // Paths in what vantle prints are absolute, whatever the command line said.
    const std::string data_root = absolute_folder(inv.data_root);
    // Tested before initialise, so the core does not start on a refused folder. The usual Output
    // does not exist yet, hence the early one, which still honours --json and --quiet.
    if (const std::string conflict = data_root.empty() ? std::string() : data_root_conflict(data_root, {});
        !conflict.empty()) {
        Output early(inv.json, inv.quiet);
        return early.failure(make_error(ErrorCode::INVALID_DATA_ROOT, conflict));
    }
    AppCore app;
    std::function<void(const std::string&)> http_log;
    if (inv.verbose) {
        // Over a progress line on a terminal, which is then drawn again below it.
        http_log = [terminal = stderr_is_terminal()](const std::string& line) {
            std::fprintf(stderr, "%s> %s\n", terminal ? "\r\033[K" : "", line.c_str());
        };
    }
    AppCore::Options options;
    options.data_root = data_root;
    options.backend_url = inv.backend_url;
    options.files_mirror = inv.files_mirror;
    options.session_store = session_store;
    options.http_log = std::move(http_log);
    app.initialise(options);
    Output out(inv.json, inv.quiet);
    out.doc().set("command", JsonValue::from_string(inv.command));
    out.set_sign_in_hint(app.startup_warning());  // empty unless the session could not be had
    out.set_account(app.account_email());
    if (!app.connection_warning().empty()) out.warning(app.connection_warning());
    if (!app.config_warning().empty()) out.warning(app.config_warning());
    for (const std::string& note : app.recovery_notes()) {
        out.note("Start-up recovery: " + note + ".");
    }
    const int code = c->run(app, args, out);
    if (app.session_origin() == SessionOrigin::Environment) {
        // The backend has retired the token this process started with.
        const auto client = app.backend_client();
        // Read after the handler, whose requests may have renewed the session. No client gives an
        // empty string, and an unrenewed token equals the one in the variable; in both cases there
        // is no note.
        const std::string now = client ? client->session().refresh_token : std::string();
        if (!now.empty() && now != refresh_token_from_environment())
            out.note(std::string("Note: this run renewed the session from ") + kRefreshTokenVariable +
                     "; the backend has retired that token, so the next run needs a new one.");
    }
    return code;
}

}  // namespace vantle::cli
