#include "cli/commands.h"

#include <filesystem>
#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "state/config_keys.h"
#include "state/consent.h"
#include "state/root_rules.h"
#include "state/download_cache.h"
#include "app/disk_space.h"
#include "app/engine_moves.h"
#include "app/app_core.h"
#include "app/formatting.h"
#include "app/sign_in.h"
#include "cli/output.h"
#include "cli/progress.h"
#include "cli/terminal.h"
#include "core/paths.h"
#include "core/files.h"
#include "core/system.h"
#include "core/web_address.h"
#include "install/downloader.h"
#include "install/engine_installer.h"
#include "install/engine_launch.h"
#include "install/engine_mover.h"
#include "install/plugin_manager.h"
#include "state/plugin_list.h"
#include "state/root_lock.h"

namespace vantle::cli {
namespace {

// A folder as vantle prints it: absolute, normal, without a trailing slash.
std::string absolute_folder(std::string folder) {
    if (folder.empty()) return folder;
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(fs_path(folder), ec);
    if (!ec) folder = path_text(absolute.lexically_normal());
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

bool want(const std::vector<std::string>& args, const std::string& flag) {
    for (const auto& a : args) {
        if (a == flag) return true;
    }
    return false;
}

// Positional words (not options) of a command, and the value after `option`.
std::vector<std::string> words(const std::vector<std::string>& args, const std::vector<std::string>& value_options) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        bool is_value_option = false;
        for (const auto& o : value_options) is_value_option |= args[i] == o;
        if (is_value_option) {
            ++i;
            continue;
        }
        if (!args[i].empty() && args[i][0] == '-') continue;
        out.push_back(args[i]);
    }
    return out;
}

std::string value_of(const std::vector<std::string>& args, const std::string& option) {
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == option) return args[i + 1];
    }
    return {};
}

// Options a command does not know are usage errors.
std::string unknown_option(const std::vector<std::string>& args, const std::vector<std::string>& flags,
                           const std::vector<std::string>& value_options) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a.empty() || a[0] != '-') continue;
        bool known = false;
        for (const auto& f : flags) known |= a == f;
        for (const auto& o : value_options) {
            if (a == o) {
                known = true;
                if (i + 1 >= args.size()) return a + " needs a value";
                ++i;
            }
        }
        if (!known) {
            std::vector<std::string> candidates = flags;
            candidates.insert(candidates.end(), value_options.begin(), value_options.end());
            candidates.insert(candidates.end(), global_options().begin(), global_options().end());
            return "unknown option '" + a + "'" + did_you_mean(a, candidates);
        }
    }
    return {};
}

JobResult run(AppCore& app, WorkerJob job) { return run_job(app, std::move(job)); }

enum class Answer { Yes, No, NeedsYes };
// Asks `question` on the terminal unless --yes/-y was given. Off a terminal
// nothing can be asked, so only --yes proceeds.
Answer confirm(const Invocation& inv, const std::string& question) {
    if (want(inv.args, "--yes") || want(inv.args, "-y")) return Answer::Yes;
    if (!stdin_is_terminal() || !stderr_is_terminal()) return Answer::NeedsYes;
    std::fprintf(stderr, "%s [y/N] ", question.c_str());
    std::fflush(stderr);
    std::string reply;
    if (!std::getline(std::cin, reply)) return Answer::No;
    return reply == "y" || reply == "Y" || reply == "yes" || reply == "YES" || reply == "Yes" ? Answer::Yes : Answer::No;
}

// What a command does when the answer is not yes: nothing, said plainly.
int declined(Answer answer, Output& out, const std::string& command) {
    if (answer == Answer::NeedsYes)
        return usage_failure(command + " asks before it acts; pass --yes to run it without a terminal");
    out.line("Nothing was changed.");
    return out.success();
}

// The manifest from the backend, or the cached copy (saying so) when offline.
// The loaded manifest is shared with the core, not copied.
bool load_manifest(AppCore& app, Output& out, std::shared_ptr<const Manifest>& manifest, ErrorInfo& error) {
    const JobResult r = run(app, jobs::RefreshManifest{});
    if (!r.ok) {
        error = r.error;
        return false;
    }
    const bool cached = r.as<jobs::RefreshManifest>()->from_cache;
    if (cached) out.note("Offline: showing the cached manifest.");
    out.doc().set("source", JsonValue::from_string(cached ? "offline-cache" : "backend"));
    manifest = app.manifest_snapshot().shared;
    if (manifest) {
        for (const std::string& why : manifest->skipped) out.note("Left out of the manifest: " + why + ".");
    }
    return true;
}

JsonValue job_json(const DownloadJob& j) {
    JsonValue o = JsonValue::object();
    o.set("id", JsonValue::from_string(j.id));
    o.set("title", JsonValue::from_string(j.title));
    o.set("state", JsonValue::from_string(state_name(j.state)));
    o.set("downloaded_bytes", JsonValue::from_int(j.progress.downloaded_bytes));
    o.set("total_bytes", JsonValue::from_int(j.progress.total_bytes));
    if (!j.error.ok()) {
        o.set("error_code", JsonValue::from_string(error_code_name(j.error.code)));
        o.set("error", JsonValue::from_string(j.error.message));
    }
    return o;
}

// Runs an install job on the worker, showing progress; Ctrl-C pauses it.
JobResult run_install(AppCore& app, Output& out, WorkerJob job) {
    // The first Ctrl-C pauses; a second one stops at once (what is on disk still resumes).
    watch_interrupts();

    ProgressPrinter printer(!out.json() && stderr_is_terminal(), out.json() || out.quiet());
    app.start_worker();
    app.post_job(std::move(job));
    std::vector<JobResult> results;
    bool pause_sent = false;
    while (results.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (interrupted() && !pause_sent) pause_sent = app.pause_active();
        printer.update(app.jobs_snapshot());
        results = app.take_results();
    }
    app.shutdown();
    printer.update(app.jobs_snapshot());
    printer.finish();
    unwatch_interrupts();

    JsonValue& jobs = out.doc().set("jobs", JsonValue::array());
    for (const auto& j : app.jobs_snapshot()) jobs.push(job_json(j));
    return results.front();
}

// After Ctrl-C paused a download: where it stopped, how to go on, and the
// exit code a shell expects of an interrupted command. 0 when not paused so.
int stopped_by_user(AppCore& app, Output& out, const std::string& resume_command) {
    const auto jobs = app.jobs_snapshot();
    if (!interrupted() || jobs.empty() || jobs.front().state != DownloadState::Paused) return 0;
    const DownloadProgress& p = jobs.front().progress;
    std::string where = "Paused";
    if (p.total_bytes > 0) {
        where += " at " + std::to_string(p.downloaded_bytes * 100 / p.total_bytes) + "% (" +
                 format_size(p.downloaded_bytes) + " of " + format_size(p.total_bytes) + ")";
    }
    (void)out.failure(make_error(ErrorCode::INTERRUPTED,
                                 where + ". Run '" + resume_command + "' again to resume."));
    return 130;
}

// Reads one line from standard input without echoing it on a terminal.
std::string read_secret_line(const char* prompt) {
    std::string line = read_line_without_echo(prompt);
    return trim_blanks(line);
}

// Where the session went, for the sign-in message.
std::string kept_where(const AppCore& app) {
    return app.session_origin() == SessionOrigin::File ? " The session is kept in " + session_file_path() +
                                                             ", readable only by you but not encrypted."
                                                       : std::string();
}

int cmd_login(AppCore& app, const Invocation& inv, Output& out) {
    const auto w = words(inv.args, {"--code", "--store"});
    const bool token_stdin = want(inv.args, "--token-stdin");
    if (w.size() > 1 || (w.empty() && !token_stdin)) return usage_failure("login needs one EMAIL");
    if (app.session_origin() == SessionOrigin::Environment)
        return out.failure(make_error(ErrorCode::UNKNOWN, std::string(kRefreshTokenVariable) +
                                                              " is set, so vantle uses that session and keeps no "
                                                              "other; unset it to sign in."));
    const std::string email = w.empty() ? std::string() : w[0];
    if (!email.empty()) {
        if (ErrorInfo invalid; !check_email(email, invalid)) return out.failure(invalid);
    }
    if (token_stdin) {
        const auto client = app.backend_client();
        if (!client) return out.failure(make_error(ErrorCode::AUTH_OFFLINE, app.startup_warning()));
        const std::string token = read_secret_line("Refresh token: ");
        if (token.empty()) return out.failure(make_error(ErrorCode::AUTH_INVALID_CODE, "No token was given on standard input."));
        ErrorInfo error;
        if (!client->adopt_refresh_token(token, email, error)) return out.failure(error);
        out.doc().set("signed_in", JsonValue::from_bool(true));
        if (!email.empty()) out.doc().set("email", JsonValue::from_string(email));
        out.line("Signed in" + (email.empty() ? std::string() : " as " + email) + " with the given token." +
                 kept_where(app));
        return out.success();
    }
    std::string code = value_of(inv.args, "--code");
    if (code.empty()) {
        const JobResult r = run(app, jobs::RequestCode{email, 0});
        if (!r.ok) return out.failure(r.error);
        out.doc().set("code_sent", JsonValue::from_bool(true));
        out.doc().set("retry_after_seconds", JsonValue::from_int(r.as<jobs::RequestCode>()->retry_after_seconds));
        if (want(inv.args, "--send-only")) {
            out.line("Code sent to " + email + ". It expires in 10 minutes.");
            return out.success();
        }
        if (stdin_is_terminal()) {
            std::fprintf(stderr, "Code sent to %s. Enter the 6-digit code: ", email.c_str());
            std::fflush(stderr);
        }
        if (!std::getline(std::cin, code)) code.clear();
        code = trim_blanks(code);
        if (code.empty()) return out.failure(make_error(ErrorCode::AUTH_INVALID_CODE, "No code was entered."));
    }
    const JobResult r = run(app, jobs::VerifyCode{email, code});
    if (!r.ok) return out.failure(r.error);
    out.doc().set("signed_in", JsonValue::from_bool(true));
    out.doc().set("email", JsonValue::from_string(email));
    out.line("Signed in as " + email + "." + kept_where(app));
    return out.success();
}

int cmd_auth(AppCore& app, const Invocation& inv, Output& out) {
    const auto w = words(inv.args, {});
    if (w.size() != 1 || w[0] != "token") return usage_failure("usage: vantle auth token [--yes]");
    const auto client = app.backend_client();
    if (!client) return out.failure(make_error(ErrorCode::AUTH_OFFLINE, app.startup_warning()));
    const TokenSet session = client->session();
    if (session.refresh_token.empty()) return out.failure(make_error(ErrorCode::NOT_SIGNED_IN, "Not signed in."));
    if (!out.quiet())
        std::fprintf(stderr,
                 "Warning: this token is your session. Anyone who holds it is signed in as you: keep it in a "
                 "secret store, never in a script or a log. The backend retires it once it is used, so the "
                 "session moves with it and this machine forgets it.\n");
    if (const Answer a = confirm(inv, "Hand this session over?"); a != Answer::Yes) return declined(a, out, "auth token");
    ErrorInfo error;
    if (app.session_origin() != SessionOrigin::Environment && !client->clear_session(error)) return out.failure(error);
    out.doc().set("refresh_token", JsonValue::from_string(session.refresh_token));
    out.line(session.refresh_token);
    return out.success();
}

int cmd_logout(AppCore& app, const Invocation& inv, Output& out) {
    if (!words(inv.args, {}).empty()) return usage_failure("logout takes no arguments");
    if (want(inv.args, "--everywhere")) {
        if (const Answer a = confirm(inv, "Sign out on every device of this account?"); a != Answer::Yes)
            return declined(a, out, "logout --everywhere");
        const JobResult r = run(app, jobs::LogoutAll{});
        if (!r.ok) return out.failure(r.error);
        const std::int64_t revoked = r.as<jobs::LogoutAll>()->revoked_devices;
        out.doc().set("revoked_devices", JsonValue::from_int(revoked));
        out.line("Signed out everywhere (" + std::to_string(revoked) + " device(s) revoked).");
        return out.success();
    }
    const JobResult r = run(app, jobs::Logout{});
    if (!r.ok) return out.failure(r.error);
    out.line("Signed out.");
    return out.success();
}

int cmd_whoami(AppCore& app, const Invocation& inv, Output& out) {
    if (!words(inv.args, {}).empty()) return usage_failure("whoami takes no arguments");
    if (!app.backend_client()) return out.failure(make_error(ErrorCode::AUTH_OFFLINE, app.startup_warning()));
    if (!app.signed_in()) return out.failure(make_error(ErrorCode::NOT_SIGNED_IN, "Not signed in."));
    const SessionOrigin origin = app.session_origin();
    out.doc().set("email", JsonValue::from_string(app.account_email()));
    out.doc().set("session_store", JsonValue::from_string(origin == SessionOrigin::Environment ? "environment"
                                                           : origin == SessionOrigin::File     ? "file"
                                                                                               : "keyring"));
    if (app.account_email().empty()) {
        out.line(origin == SessionOrigin::Environment
                     ? std::string("Signed in with the session in ") + kRefreshTokenVariable + " (account not named)."
                     : "Signed in with a handed-over token (account not named).");
    } else {
        out.line(app.account_email());
    }
    return out.success();
}

int cmd_devices(AppCore& app, const Invocation& inv, Output& out) {
    const auto w = words(inv.args, {});
    if (!w.empty()) {
        if (w[0] != "revoke" || w.size() != 2) return usage_failure("usage: vantle devices [revoke ID]");
        const JobResult r = run(app, jobs::RevokeDevice{w[1]});
        app.take_results();
        if (!r.ok) return out.failure(r.error);
        out.line("Revoked device " + w[1] + ".");
        return out.success();
    }
    const JobResult r = run(app, jobs::LoadDevices{});
    if (!r.ok) return out.failure(r.error);
    JsonValue& list = out.doc().set("devices", JsonValue::array());
    TextTable table({"ID", "NAME", "PLATFORM", "LAST SEEN", ""});
    for (const DeviceInfo& d : app.devices_snapshot().value_or(std::vector<DeviceInfo>{})) {
        JsonValue o = JsonValue::object();
        o.set("id", JsonValue::from_string(d.id));
        o.set("name", JsonValue::from_string(d.name));
        o.set("platform", JsonValue::from_string(d.platform));
        o.set("last_seen", JsonValue::from_string(d.last_seen));
        o.set("current", JsonValue::from_bool(d.current));
        list.push(std::move(o));
        table.add({d.id, d.name, d.platform, d.last_seen, d.current ? "this device" : ""});
    }
    table.print(out);
    return out.success();
}

int cmd_versions(AppCore& app, const Invocation& inv, Output& out) {
    if (!words(inv.args, {"--channel"}).empty()) return usage_failure("versions takes no arguments");
    std::shared_ptr<const Manifest> loaded;
    ErrorInfo error;
    if (!load_manifest(app, out, loaded, error)) return out.failure(error);
    const Manifest& manifest = *loaded;
    const std::string channel = value_of(inv.args, "--channel");
    const bool all = want(inv.args, "--all-platforms");
    const EngineRegistry registry = app.installed();
    // Manifests can list hundreds of thousands of builds: one pass each for
    // the newest entry per channel and platform and for the rows, with views
    // into the manifest rather than copies.
    using Key = std::pair<std::string_view, std::string_view>;
    std::map<Key, const ManifestVersion*> newest;
    for (const ManifestVersion& v : manifest.versions) {
        const ManifestVersion*& best = newest[Key{v.channel, v.platform}];
        if (!best || is_newer(v, *best)) best = &v;
    }
    std::set<Key> installed_set;
    for (const InstalledEngine& e : registry.engines) installed_set.insert(Key{e.version, e.platform});
    // The rows shown, in manifest order.
    struct Row {
        const ManifestVersion* version;
        bool installed;
        const ManifestVersion* update;  // the newer one on offer, for an installed version
    };
    std::vector<Row> rows;
    const std::string_view platform = platform_id();
    for (const ManifestVersion& v : manifest.versions) {
        if (!all && v.platform != platform) continue;
        if (!channel.empty() && v.channel != channel) continue;
        const bool installed = !installed_set.empty() && installed_set.count(Key{v.version, v.platform}) > 0;
        const ManifestVersion* latest = installed ? newest[Key{v.channel, v.platform}] : nullptr;
        rows.push_back({&v, installed, latest && is_update_for(*latest, v.version) ? latest : nullptr});
    }
    const std::size_t shown = rows.size();
    JsonValue& list = out.doc().set("versions", JsonValue::array());
    if (out.json()) {
        for (const Row& r : rows) {
            const ManifestVersion& v = *r.version;
            JsonValue o = JsonValue::object();
            o.set("version", JsonValue::from_string(v.version));
            o.set("channel", JsonValue::from_string(v.channel));
            o.set("platform", JsonValue::from_string(v.platform));
            o.set("release_date", JsonValue::from_string(v.release_date));
            o.set("size_bytes", JsonValue::from_int(v.size_bytes));
            o.set("installed", JsonValue::from_bool(r.installed));
            o.set("update_available", JsonValue::from_bool(r.update != nullptr));
            o.set("notes", JsonValue::from_string(v.notes));
            list.push(std::move(o));
        }
    } else if (!rows.empty()) {
        // Measured in one pass and printed in a second: a long manifest's rows are never all held as text.
        const auto cells = [](const Row& r) {
            const ManifestVersion& v = *r.version;
            std::string status = r.installed ? "installed" : "";
            if (r.update) status += ", update available: " + r.update->version;
            return std::vector<std::string>{v.version, v.channel, v.platform, v.release_date, format_size(v.size_bytes),
                                            std::move(status)};
        };
        TextTable table({"VERSION", "CHANNEL", "PLATFORM", "RELEASED", "SIZE", "STATUS"});
        for (const Row& r : rows) {
            std::vector<std::string> row = cells(r);
            table.measure(row);
        }
        table.print(out);
        for (const Row& r : rows) {
            std::vector<std::string> row = cells(r);
            table.print_row(row, out);
        }
    }
    if (!channel.empty() && shown == 0) {
        std::set<std::string_view> channels;
        for (const ManifestVersion& v : manifest.versions)
            if (all || v.platform == platform) channels.insert(v.channel);
        std::string known;
        for (const std::string_view c : channels) known += (known.empty() ? "" : ", ") + std::string(c);
        return out.failure(make_error(ErrorCode::VERSION_NOT_FOUND,
                                      "No versions in channel '" + channel + "'" +
                                          (all ? std::string() : std::string(" for ") + platform_id()) +
                                          (known.empty() ? "." : " (channels: " + known + ").")));
    }
    return out.success();
}

int cmd_list(AppCore& app, const Invocation& inv, Output& out) {
    if (!words(inv.args, {}).empty()) return usage_failure("list takes no arguments");
    const EngineRegistry registry = app.installed();
    if (const auto from = read_move_record(registry.layout)) {
        out.doc().set("moving_from", JsonValue::from_string(*from));
        out.note("Engines are still on their way here from " + *from + "; run 'vantle move-engines " + *from +
                 "' to finish moving them.");
    }
    JsonValue& list = out.doc().set("engines", JsonValue::array());
    if (registry.engines.empty()) out.line("No engines installed.");
    TextTable table({"VERSION", "CHANNEL", "SIZE", "INSTALLED", "PLUGINS"});
    for (const InstalledEngine& e : registry.engines) {
        PluginList plugins;
        if (ErrorInfo unreadable; !load_plugin_list(registry.layout, e.version, plugins, unreadable)) {
            plugins.clear();
            out.note("The plugin list of Vantle " + e.version + " cannot be read (" + unreadable.message +
                     "); its plugins are not shown.");
        }
        JsonValue o = JsonValue::object();
        o.set("version", JsonValue::from_string(e.version));
        o.set("channel", JsonValue::from_string(e.channel));
        o.set("platform", JsonValue::from_string(e.platform));
        o.set("size_bytes", JsonValue::from_int(e.size_bytes));
        o.set("installed_at", JsonValue::from_string(e.installed_at));
        o.set("path", JsonValue::from_string(join_path(registry.layout.root(), e.path)));
        JsonValue& pl = o.set("plugins", JsonValue::array());
        std::string plugin_text;
        for (const PluginEntry& p : plugins) {
            JsonValue po = JsonValue::object();
            po.set("id", JsonValue::from_string(p.id));
            po.set("version", JsonValue::from_string(p.version));
            po.set("enabled", JsonValue::from_bool(p.enabled));
            pl.push(std::move(po));
            plugin_text += (plugin_text.empty() ? "" : ", ") + p.id + " " + p.version +
                           (p.enabled ? " (enabled)" : " (disabled)");
        }
        list.push(std::move(o));
        table.add({e.version, e.channel, format_size(e.size_bytes), e.installed_at, plugin_text});
    }
    if (!table.empty()) table.print(out);
    return out.success();
}

int cmd_install(AppCore& app, const Invocation& inv, Output& out) {
    const auto w = words(inv.args, {});
    if (w.size() != 1) return usage_failure("install needs one VERSION");
    std::shared_ptr<const Manifest> loaded;
    ErrorInfo error;
    if (!load_manifest(app, out, loaded, error)) return out.failure(error);
    const Manifest& manifest = *loaded;
    const auto entry = find_version(manifest, w[0], platform_id());
    if (!entry) {
        return out.failure(make_error(ErrorCode::VERSION_NOT_FOUND, "Version " + w[0] + " is not in the manifest for " +
                                                                        platform_id() + "."));
    }
    // An installed version stays as it is (with its plugins) unless a reinstall is asked for.
    const bool telemetry = want(inv.args, "--telemetry");
    if (!want(inv.args, "--reinstall") && app.reload_installed().contains(entry->version, platform_id())) {
        out.doc().set("version", JsonValue::from_string(entry->version));
        out.doc().set("installed", JsonValue::from_bool(true));
        out.doc().set("already_installed", JsonValue::from_bool(true));
        out.line("Vantle " + entry->version + " is already installed. (--reinstall downloads and installs it again, "
                 "keeping its plugins.)");
        return out.success();
    }
    // Choosing telemetry here is the same consent as in the window.
    if (telemetry && !app.set_telemetry(true)) out.note("The telemetry choice could not be saved.");
    const SpaceCheck space = check_download_space(app.layout(), entry->size_bytes);
    out.note("Vantle " + entry->version + ": " + space.text);
    const JobResult r = run_install(app, out, jobs::InstallEngine{*entry, telemetry});
    out.doc().set("version", JsonValue::from_string(entry->version));
    if (!r.ok) {
        if (const int code = stopped_by_user(app, out, "vantle install " + entry->version)) return code;
        return out.failure(r.error);
    }
    out.doc().set("installed", JsonValue::from_bool(true));
    out.line("Installed Vantle " + entry->version + ".");
    return out.success();
}

int cmd_plugins(AppCore& app, const Invocation& inv, Output& out) {
    const auto w = words(inv.args, {});
    if (w.size() != 1) return usage_failure("plugins needs one VERSION");
    std::shared_ptr<const Manifest> loaded;
    ErrorInfo error;
    if (!load_manifest(app, out, loaded, error)) return out.failure(error);
    const auto entry = find_version(*loaded, w[0], platform_id());
    if (!entry) {
        return out.failure(make_error(ErrorCode::VERSION_NOT_FOUND, "Version " + w[0] + " is not in the manifest for " +
                                                                        platform_id() + "."));
    }
    PluginList installed;
    if (ErrorInfo unreadable; !load_plugin_list(app.layout(), entry->version, installed, unreadable)) {
        installed.clear();
        out.note("The plugin list of Vantle " + entry->version + " cannot be read (" + unreadable.message + ").");
    }
    JsonValue& list = out.doc().set("plugins", JsonValue::array());
    if (entry->plugins.empty()) out.line("Vantle " + entry->version + " offers no plugins.");
    TextTable table({"ID", "NAME", "VERSION", "SIZE", "STATE"});
    for (const ManifestPlugin& p : entry->plugins) {
        const PluginEntry* mine = find_plugin(installed, p.id);
        JsonValue o = JsonValue::object();
        o.set("id", JsonValue::from_string(p.id));
        o.set("name", JsonValue::from_string(p.name));
        o.set("version", JsonValue::from_string(p.version));
        o.set("size_bytes", JsonValue::from_int(p.size_bytes));
        o.set("installed", JsonValue::from_bool(mine != nullptr));
        o.set("enabled", JsonValue::from_bool(mine && mine->enabled));
        list.push(std::move(o));
        table.add({p.id, p.name, p.version, format_size(p.size_bytes),
                   mine ? (mine->enabled ? "installed, enabled" : "installed, disabled") : "not installed"});
    }
    if (!table.empty()) table.print(out);
    return out.success();
}

int cmd_install_plugin(AppCore& app, const Invocation& inv, Output& out) {
    const auto w = words(inv.args, {});
    if (w.size() != 2) return usage_failure("install-plugin needs VERSION and PLUGIN");
    std::shared_ptr<const Manifest> loaded;
    ErrorInfo error;
    if (!load_manifest(app, out, loaded, error)) return out.failure(error);
    const Manifest& manifest = *loaded;
    const auto entry = find_version(manifest, w[0], platform_id());
    const ManifestPlugin* plugin = entry ? find_plugin(*entry, w[1]) : nullptr;
    if (!plugin) {
        return out.failure(make_error(ErrorCode::VERSION_NOT_FOUND,
                                      "The manifest lists no plugin " + w[1] + " for Vantle " + w[0] + "."));
    }
    const JobResult r = run_install(app, out, jobs::InstallPlugin{w[0], *plugin});
    if (!r.ok) {
        if (const int code = stopped_by_user(app, out, "vantle install-plugin " + w[0] + " " + w[1])) return code;
        return out.failure(r.error);
    }
    out.doc().set("installed", JsonValue::from_bool(true));
    out.line("Installed plugin " + w[1] + " " + plugin->version + " for Vantle " + w[0] + ".");
    return out.success();
}

int cmd_uninstall(AppCore& app, const Invocation& inv, Output& out) {
    const auto w = words(inv.args, {});
    if (w.size() != 1) return usage_failure("uninstall needs one VERSION");
    EngineRegistry registry = app.reload_installed();
    const InstalledEngine* e = registry.find(w[0], "");
    if (!e) return out.failure(make_error(ErrorCode::NOT_INSTALLED, "Vantle " + w[0] + " is not installed."));
    if (const Answer a = confirm(inv, "Uninstall Vantle " + w[0] + " and its plugins?"); a != Answer::Yes)
        return declined(a, out, "uninstall");
    const std::string platform = e->platform;
    ErrorInfo error;
    if (!EngineInstaller::uninstall(registry.layout, w[0], platform, registry, error)) return out.failure(error);
    out.doc().set("uninstalled", JsonValue::from_string(w[0]));
    out.line("Uninstalled Vantle " + w[0] + ".");
    const std::string archive = registry.layout.engine_archive(w[0]);
    const std::int64_t archive_bytes = file_size(archive);
    if (archive_bytes < 0) return out.success();
    if (!want(inv.args, "--archive")) {
        out.note("Its downloaded archive (" + format_size(archive_bytes) + ") is kept for a reinstall; " +
                 "'vantle uninstall " + w[0] + " --archive' or 'vantle cache clean' removes it.");
        return out.success();
    }
    ErrorInfo remove_error;
    if (remove_cached_archive(registry.layout, archive, remove_error) != ArchiveRemoval::Removed)
        return out.failure(remove_error);
    out.doc().set("archive_removed_bytes", JsonValue::from_int(archive_bytes));
    out.line("Removed its downloaded archive (" + format_size(archive_bytes) + ").");
    return out.success();
}

int cmd_cache(AppCore& app, const Invocation& inv, Output& out) {
    const auto w = words(inv.args, {});
    const bool partial = want(inv.args, "--partial");
    if (w.size() > 1 || (w.size() == 1 && w[0] != "clean") || (partial && w.empty()))
        return usage_failure("usage: vantle cache [clean [--partial]]");
    const DataLayout layout = app.layout();
    if (w.empty()) {
        const DownloadCache cache = list_download_cache(layout);
        JsonValue& files = out.doc().set("files", JsonValue::array());
        TextTable table({"FILE", "SIZE", "KIND"});
        out.doc().set("folder", JsonValue::from_string(layout.downloads()));
        out.doc().set("archive_bytes", JsonValue::from_int(cache.archive_bytes));
        out.doc().set("partial_bytes", JsonValue::from_int(cache.partial_bytes));
        for (const CachedDownload& f : cache.files) {
            JsonValue o = JsonValue::object();
            o.set("name", JsonValue::from_string(f.name));
            o.set("bytes", JsonValue::from_int(f.bytes));
            o.set("partial", JsonValue::from_bool(f.partial));
            files.push(std::move(o));
            table.add({f.name, format_size(f.bytes), f.partial ? "unfinished download" : "archive"});
        }
        if (!table.empty()) table.print(out);
        out.line(layout.downloads() + ": " + format_size(cache.archive_bytes) + " in downloaded archives" +
                 (cache.partial_bytes > 0 ? ", " + format_size(cache.partial_bytes) + " in unfinished downloads" : "") +
                 ".");
        return out.success();
    }
    CacheCleaning cleaned;
    ErrorInfo error;
    bool ok = clean_download_cache(layout, cleaned, error);
    if (partial) {
        // Each unfinished download goes whole, under its own lock.
        std::set<std::string> archives;
        for (const CachedDownload& f : list_download_cache(layout).files) {
            if (const auto zip = f.name.find(".zip."); f.partial && zip != std::string::npos)
                archives.insert(join_path(layout.downloads(), f.name.substr(0, zip + 4)));
        }
        int left = 0;
        for (const std::string& archive : archives) {
            ErrorInfo busy;
            if (!Downloader::discard_unfinished(layout, archive, busy)) ++left;
        }
        const DownloadCache after = list_download_cache(layout);
        out.doc().set("partial_freed_bytes", JsonValue::from_int(cleaned.partial_bytes - after.partial_bytes));
        out.line("Removed " + format_size(cleaned.partial_bytes - after.partial_bytes) + " of unfinished downloads.");
        if (left > 0)
            out.note("Left " + std::to_string(left) + " unfinished download" + (left == 1 ? "" : "s") +
                     " another Vantle process is downloading now.");
        cleaned.partial_bytes = 0;
    }
    out.doc().set("removed", JsonValue::from_int(cleaned.removed));
    out.doc().set("freed_bytes", JsonValue::from_int(cleaned.freed_bytes));
    out.line("Removed " + std::to_string(cleaned.removed) + " downloaded archive" + (cleaned.removed == 1 ? "" : "s") +
             " (" + format_size(cleaned.freed_bytes) + ").");
    if (cleaned.busy > 0)
        out.note("Left " + std::to_string(cleaned.busy) + " in use by a download or install running now.");
    if (cleaned.partial_bytes > 0)
        out.note("Kept " + format_size(cleaned.partial_bytes) +
                 " of unfinished downloads: resume them, or remove them with 'vantle cache clean --partial'.");
    if (!ok) return out.failure(error);
    return out.success();
}

int cmd_plugin(AppCore& app, const Invocation& inv, Output& out) {
    const auto w = words(inv.args, {});
    if (w.size() != 3 || (w[0] != "enable" && w[0] != "disable" && w[0] != "remove")) {
        return usage_failure("usage: vantle plugin enable|disable|remove VERSION PLUGIN");
    }
    const DataLayout layout = app.layout();
    ErrorInfo error;
    const bool ok = w[0] == "remove" ? uninstall_plugin(layout, w[1], w[2], error)
                                     : set_plugin_enabled(layout, w[1], w[2], w[0] == "enable", error);
    if (!ok) return out.failure(error);
    const std::string done = w[0] == "remove" ? "Removed" : w[0] == "enable" ? "Enabled" : "Disabled";
    out.line(done + " plugin " + w[2] + " for Vantle " + w[1] + ".");
    return out.success();
}

int cmd_launch(AppCore& app, const Invocation& inv, Output& out) {
    const auto w = words(inv.args, {});
    if (w.size() != 1) return usage_failure("launch needs one VERSION");
    if (!app.reload_installed().contains(w[0], platform_id()))
        return out.failure(make_error(ErrorCode::NOT_INSTALLED, "Vantle " + w[0] + " is not installed."));
    ErrorInfo error;
    if (want(inv.args, "--wait")) {
        // Attached: the engine's output passes through and its exit code is ours.
        std::fflush(stdout);
        int exit_code = 0;
        if (!run_engine(app.layout(), w[0], inv.passthrough, exit_code, error)) return out.failure(error);
        out.doc().set("exit_code", JsonValue::from_int(exit_code));
        if (out.json()) (void)out.success();
        return exit_code;
    }
    if (!launch_engine(app.layout(), w[0], inv.passthrough, error)) return out.failure(error);
    out.doc().set("launched", JsonValue::from_string(w[0]));
    out.line("Launched Vantle " + w[0] + ".");
    return out.success();
}

// The engines of an earlier data root moved into this one, as the window
// moves them when the download location changes: one after another, a rename
// on one file system, a verified copy across two. Ctrl-C stops between
// blocks; the command asked again (or the window's next start) carries on.
int cmd_move_engines(AppCore& app, const Invocation& inv, Output& out) {
    const auto w = words(inv.args, {});
    if (w.size() != 1) return usage_failure("move-engines needs the folder the engines are in (an earlier data root)");
    const std::string from = absolute_folder(w[0]);
    const std::string to = app.layout().root();
    out.doc().set("from", JsonValue::from_string(from));
    out.doc().set("to", JsonValue::from_string(to));
    if (DataLayout(from) == app.layout()) return usage_failure(from + " is the data root in use already");
    if (!is_directory(from)) return out.failure(make_error(ErrorCode::FOLDER_UNAVAILABLE, from + " is not a folder."));
    for (const auto& [root, other] : {std::pair{to, from}, std::pair{from, to}}) {
        if (const std::string conflict = data_root_conflict(root, {other}); !conflict.empty())
            return out.failure(make_error(ErrorCode::INVALID_DATA_ROOT, "Engines cannot move between these folders: " + conflict));
    }
    // One move into a root at a time: its record names where the rest waits.
    if (const auto other = read_move_record(app.layout()); other && *other != from && planned_engine_move(*other, to)) {
        return out.failure(make_error(ErrorCode::UNKNOWN, "Engines are still on their way here from " + *other +
                                                              "; run 'vantle move-engines " + *other + "' first."));
    }
    const std::optional<EngineMoveStatus> plan = planned_engine_move(from, to);
    if (!plan) {
        // A record of an earlier move from there is done with too.
        if (read_move_record(app.layout()) == from) remove_move_record(app.layout());
        out.doc().set("moved", JsonValue::array());
        out.line("No engines are installed in " + from + ".");
        return out.success();
    }
    std::int64_t total = 0;
    for (const InstalledEngine& e : plan->waiting) total += e.size_bytes;
    out.note("Moving " + std::to_string(plan->waiting.size()) + " engine" + (plan->waiting.size() == 1 ? "" : "s") +
             " (" + format_size(total) + ") from " + from + " to " + to + ".");

    watch_interrupts();
    const bool draw = !out.json() && !out.quiet() && stderr_is_terminal();
    app.start_worker();
    app.post_job(jobs::MoveEngines{from, to, {}, {}, false});
    std::vector<JobResult> results;
    while (results.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (interrupted()) {
            app.stop_now();  // waits for the worker: the copy stops between blocks
            results = app.take_results();
            break;  // none when the move had not begun
        }
        if (const auto now = app.move_status(); draw && now && !now->waiting.empty()) {
            const std::size_t done = plan->waiting.size() - now->waiting.size();
            std::string line = "Moving Vantle " + now->waiting.front().version + " (" + std::to_string(done + 1) +
                               " of " + std::to_string(plan->waiting.size()) + ")";
            if (now->engine_bytes > 0)
                line += ": " + std::to_string(now->copied_bytes * 100 / now->engine_bytes) + "% of " +
                        format_size(now->engine_bytes);
            std::fprintf(stderr, "\r\033[K%s", line.c_str());
        }
        results = app.take_results();
    }
    if (draw) std::fprintf(stderr, "\r\033[K");
    app.shutdown();
    unwatch_interrupts();

    if (results.empty()) {
        (void)out.failure(make_error(ErrorCode::INTERRUPTED, "Stopped before any engine moved."));
        return 130;
    }
    const JobResult& result = results.front();
    const jobs::MoveEngines& job = *result.as<jobs::MoveEngines>();
    JsonValue& moved = out.doc().set("moved", JsonValue::array());
    for (const std::string& v : job.moved) moved.push(JsonValue::from_string(v));
    JsonValue& stayed = out.doc().set("stayed", JsonValue::array());
    for (const std::string& why : job.stayed) stayed.push(JsonValue::from_string(why));
    if (!job.moved.empty())
        out.line("Moved " + (job.moved.size() == 1 ? "Vantle " + job.moved.front()
                                                   : std::to_string(job.moved.size()) + " engines") +
                 " to " + to + ".");
    if (job.stopped || (!result.ok && result.error.code == ErrorCode::INTERRUPTED)) {
        (void)out.failure(make_error(ErrorCode::INTERRUPTED, "Stopped; the rest stays in " + from +
                                                                 ". Run 'vantle move-engines " + from +
                                                                 "' again to carry on."));
        return 130;
    }
    if (!result.ok) return out.failure(result.error);
    return out.success();
}

// After the data root changed in config.json: the engines of the earlier one
// stay there, and how to bring them along.
void note_engines_left_behind(const std::string& before, const std::string& config_root, Output& out) {
    ErrorInfo unreadable;  // a configuration that cannot be read again notes nothing
    const std::string now = absolute_folder(effective_data_root(load_config(config_root, unreadable)));
    const std::string was = absolute_folder(before);
    carry_telemetry_consent(DataLayout(was), DataLayout(now));
    const auto plan = planned_engine_move(was, now);
    if (!plan) return;
    const std::size_t n = plan->waiting.size();
    out.note("The " + (n == 1 ? std::string("engine") : std::to_string(n) + " engines") + " installed in " + was +
             (n == 1 ? " stays" : " stay") + " there; 'vantle move-engines " + was + "' moves " +
             (n == 1 ? "it" : "them") + " to " + now + ".");
}

// config.json, key by key, as the window reads it.
int cmd_config(AppCore&, const Invocation& inv, Output& out) {
    const auto w = words(inv.args, {});
    const std::string action = w.empty() ? "list" : w[0];
    const std::string root = default_data_root();
    const std::string path = DataLayout(root).config_file();
    out.doc().set("path", JsonValue::from_string(path));
    if (action == "path" && w.size() <= 1) {
        out.line(path);
        return out.success();
    }
    JsonValue doc;
    ErrorInfo error;
    const bool readable = read_config_document(root, doc, error);
    if (action == "list" && w.size() <= 1) {
        if (!readable) out.note("Warning: " + error.message + ".");
        const LauncherConfig effective = load_config(root, error);
        JsonValue& values = out.doc().set("values", JsonValue::object());
        for (const ConfigKey& key : config_keys()) {
            const JsonValue* set = find_member(doc, key.name);
            std::string shown;
            if (set) {
                shown = set->is_string() ? set->text : to_json_text(*set, -1);
                values.set(key.name, *set);
            } else {
                // What applies when the file does not say.
                const std::string name = key.name;
                shown = name == "base_url"             ? effective.backend_url
                        : name == "chunk_count"        ? std::to_string(effective.chunk_count)
                        : name == "max_bandwidth_kbps" ? std::to_string(effective.max_bandwidth_kbps)
                        : name == "max_retries"        ? std::to_string(effective.max_retries)
                        : name == "keep_archives"      ? (effective.keep_archives ? "true" : "false")
                        : name == "files_mirror"       ? effective.files_mirror
                                                       : effective_data_root(effective);
                shown += "  (default)";
            }
            out.line(std::string(key.name) + " = " + shown + "    # " + key.about);
        }
        return out.success();
    }
    const ConfigKey* key = w.size() >= 2 ? find_config_key(w[1]) : nullptr;
    if ((action == "get" || action == "unset") && w.size() == 2 && key) {
        if (action == "get") {
            const JsonValue* set = find_member(doc, key->name);
            if (!set) return out.failure(make_error(ErrorCode::UNKNOWN, std::string(key->name) + " is not set in " + path + "."));
            out.doc().set("value", *set);
            out.line(set->is_string() ? set->text : to_json_text(*set, -1));
            return out.success();
        }
        if (!readable) return out.failure(error);  // never overwrite a file that could not be read
        const std::string before = effective_data_root(load_config(root, error));
        doc.members.erase(key->name);
        if (!write_config_document(root, doc, error)) return out.failure(error);
        out.line("Unset " + std::string(key->name) + ".");
        note_engines_left_behind(before, root, out);
        return out.success();
    }
    if (action == "set" && w.size() == 3 && key) {
        if (!readable) return out.failure(error);
        JsonValue value;
        if (!config_value_from_text(*key, w[2], value, error)) return out.failure(error);
        const std::string before = effective_data_root(load_config(root, error));
        if (std::string(key->name) == "data_root") {
            // A folder is kept by its full path, whatever the current folder was.
            value = JsonValue::from_string(absolute_folder(w[2]));
            if (const std::string conflict = data_root_conflict(value.text, {absolute_folder(before)}); !conflict.empty())
                return out.failure(make_error(ErrorCode::INVALID_DATA_ROOT, conflict));
        }
        doc.set(key->name, value);
        if (!write_config_document(root, doc, error)) return out.failure(error);
        out.line("Set " + std::string(key->name) + " = " + (value.is_string() ? value.text : w[2]) + ".");
        note_engines_left_behind(before, root, out);
        return out.success();
    }
    if (w.size() >= 2 && !key) {
        std::vector<std::string> names;
        for (const ConfigKey& k : config_keys()) names.push_back(k.name);
        return usage_failure("unknown configuration key '" + w[1] + "'" + did_you_mean(w[1], names));
    }
    return usage_failure("usage: vantle config [list | get KEY | set KEY VALUE | unset KEY | path]");
}

struct Command {
    const char* name;
    int (*run)(AppCore&, const Invocation&, Output&);
    std::vector<std::string> flags;
    std::vector<std::string> value_options;
};

const std::vector<Command>& commands() {
    static const std::vector<Command> table = {
        {"login", cmd_login, {"--send-only", "--token-stdin"}, {"--code", "--store"}},
        {"auth", cmd_auth, {"--yes", "-y"}, {}},
        {"logout", cmd_logout, {"--everywhere", "--yes", "-y"}, {}},
        {"whoami", cmd_whoami, {}, {}},
        {"devices", cmd_devices, {}, {}},
        {"versions", cmd_versions, {"--all-platforms"}, {"--channel"}},
        {"list", cmd_list, {}, {}},
        {"install", cmd_install, {"--telemetry", "--reinstall"}, {}},
        {"plugins", cmd_plugins, {}, {}},
        {"install-plugin", cmd_install_plugin, {}, {}},
        {"uninstall", cmd_uninstall, {"--archive", "--yes", "-y"}, {}},
        {"move-engines", cmd_move_engines, {}, {}},
        {"cache", cmd_cache, {"--partial"}, {}},
        {"config", cmd_config, {}, {}},
        {"plugin", cmd_plugin, {}, {}},
        {"launch", cmd_launch, {"--wait"}, {}},
    };
    return table;
}

}  // namespace

std::vector<CommandOptions> command_options() {
    std::vector<CommandOptions> all;
    for (const Command& c : commands()) {
        CommandOptions o{c.name, c.flags};
        o.options.insert(o.options.end(), c.value_options.begin(), c.value_options.end());
        all.push_back(std::move(o));
    }
    all.push_back({"help", {}});
    all.push_back({"completion", {}});
    return all;
}

int run_command(const Invocation& inv) {
    for (const Command& c : commands()) {
        if (inv.command != c.name) continue;
        if (const std::string bad = unknown_option(inv.args, c.flags, c.value_options); !bad.empty()) {
            return usage_failure(bad);
        }
        if (!inv.passthrough.empty() && inv.command != "launch") return usage_failure("'--' is only for launch");
        if (inv.command == "login" && want(inv.args, "--send-only") && !value_of(inv.args, "--code").empty()) {
            return usage_failure("--send-only and --code cannot be used together");
        }
        if (inv.command == "login" && want(inv.args, "--token-stdin") &&
            (want(inv.args, "--send-only") || !value_of(inv.args, "--code").empty())) {
            return usage_failure("--token-stdin signs in without a code");
        }
        SessionStore session_store = SessionStore::CommandLine;
        if (inv.command == "login") {
            const std::string store = value_of(inv.args, "--store");
            if (store == "file") session_store = SessionStore::File;
            else if (store == "keyring") session_store = SessionStore::Keyring;
            else if (!store.empty()) return usage_failure("--store takes keyring or file");
        }
        // A writer that finds another process changing the data root waits,
        // saying so once, unless asked not to.
        set_lock_policy({!inv.no_wait, [] {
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
        if (!app.connection_warning().empty()) out.note("Warning: " + app.connection_warning());
        if (!app.config_warning().empty()) out.note("Warning: " + app.config_warning());
        for (const std::string& note : app.recovery_notes()) {
            out.note("Start-up recovery: " + note + ".");
        }
        const int code = c.run(app, inv, out);
        if (app.session_origin() == SessionOrigin::Environment) {
            // The backend has retired the token this process started with.
            const auto client = app.backend_client();
            const std::string now = client ? client->session().refresh_token : std::string();
            if (!now.empty() && now != refresh_token_from_environment())
                out.note(std::string("Note: this run renewed the session from ") + kRefreshTokenVariable +
                         "; the backend has retired that token, so the next run needs a new one.");
        }
        return code;
    }
    return usage_failure("unknown command '" + inv.command + "'");
}

}  // namespace vantle::cli
