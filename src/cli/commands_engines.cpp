/*
 * Lists the versions on offer and the engines installed, and installs, updates, uninstalls and
 * launches them. The commands that change or start something re-read the installed registry first,
 * so they act on what is on disk now. Downloads run as jobs through run_install; a failed job is
 * first tested for a stop by the user, then reported with the command that resumes it. Results go
 * into the JSON document step by step, so a later failure still leaves the earlier steps recorded
 * there.
 */
#include "cli/handlers.h"

#include <map>
#include <set>
#include <string_view>
#include "app/app_core.h"
#include "app/disk_space.h"
#include "app/engine_moves.h"
#include "app/engine_updates.h"
#include "app/formatting.h"
#include "cli/command_support.h"
#include "cli/output.h"
#include "core/files.h"
#include "core/paths.h"
#include "core/system.h"
#include "install/engine_mover.h"
#include "install/resume_record.h"
#include "install/engine_installer.h"
#include "install/engine_launch.h"
#include "state/download_cache.h"
#include "state/plugin_list.h"

namespace vantle::cli {

// The string views used as keys point into the manifest and the registry copy, so both locals must
// outlive the map, the set and the rows built from them.
int cmd_versions(AppCore& app, const Arguments& args, Output& out) {
    std::shared_ptr<const Manifest> loaded;
    ErrorInfo error;
    if (!load_manifest(app, out, loaded, error)) return out.failure(error);
    const Manifest& manifest = *loaded;
    const std::string channel = args.value("--channel");
    const bool all = args.has("--all-platforms");
    const EngineRegistry registry = app.installed();
    // Manifests can list hundreds of thousands of builds: one pass each for
    // the newest entry per channel and platform and for the rows, with views
    // into the manifest rather than copies.
    using Key = std::pair<std::string_view, std::string_view>;
    std::map<Key, const ManifestVersion*> newest;
    for (const ManifestVersion& v : manifest.versions) {
        // operator[] makes a null entry for a pair seen for the first time, and that first build
        // fills it. On a tie the earlier build in the manifest stays, as only a newer one replaces
        // it.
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
        // The lookup finds an entry every time, because the first pass covered every build without
        // the platform or channel filter. The newest build is thus judged over the whole manifest,
        // not just over the rows shown.
        const ManifestVersion* latest = installed ? newest[Key{v.channel, v.platform}] : nullptr;
        // The newest build may be the installed one itself, so is_update_for decides whether there
        // is anything to offer.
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
            // An update is set only on installed rows, so the text before the comma is never
            // empty: 'installed, update available: 2.1'.
            if (r.update) status += ", update available: " + r.update->version;
            return std::vector<std::string>{v.version, v.channel, v.platform, v.release_date, format_size(v.size_bytes),
                                            std::move(status)};
        };
        TextTable table({"VERSION", "CHANNEL", "PLATFORM", "RELEASED", "SIZE", "STATUS"});
        for (const Row& r : rows) {
            std::vector<std::string> row = cells(r);
            table.measure(row);
        }
        // The widths must be known by now, which is why every row was measured first; the rows
        // themselves follow one at a time.
        table.print(out);
        for (const Row& r : rows) {
            std::vector<std::string> row = cells(r);
            table.print_row(row, out);
        }
    }
    // Only a named channel without matches is an error; an empty list without that filter still
    // succeeds. The channels offered instead obey the same platform filter as the rows, and the
    // set gives them sorted and without repeats.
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

// Reports installed engines from the registry as loaded. An unfinished move or an unreadable
// plugin list adds a note but does not fail the command, so the remaining engines are still shown.
int cmd_list(AppCore& app, const Arguments&, Output& out) {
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
            // Drops whatever was read before the failure, so the row shows no plugins rather than
            // part of them.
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
        // This reference points into o, so the plugins must be pushed before o is moved into the
        // list below.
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

// Expects one word, the version to look up; words[0] is read unchecked, so the argument rules must
// have ensured it.
int cmd_install(AppCore& app, const Arguments& args, Output& out) {
    ErrorOr<ManifestVersion> entry = manifest_entry(app, out, args.words[0]);
    if (entry.is_error()) return out.failure(entry.error());
    // An installed version stays as it is (with its plugins) unless a reinstall is asked for.
    // A download that was paused resumes with the choices it began with.
    const DataLayout::Partial partial = app.layout().partial(app.layout().engine_archive(entry->version));
    // file_size gives a negative number when there is no file, so even an empty resume record
    // counts as a paused download.
    const bool resuming = file_size(partial.resume) >= 0;
    const bool telemetry = args.has("--telemetry") || (resuming && load_install_choices(partial.choices).telemetry);
    if (telemetry && !args.has("--telemetry"))
        out.note("Resuming with the telemetry plugin, as the download was begun.");
    // This return comes before the telemetry choice is saved, so asking for an engine that is
    // already installed leaves the consent as it was.
    if (!args.has("--reinstall") && app.reload_installed().contains(entry->version, platform_id())) {
        out.doc().set("version", JsonValue::from_string(entry->version));
        out.doc().set("installed", JsonValue::from_bool(true));
        out.doc().set("already_installed", JsonValue::from_bool(true));
        out.line("Vantle " + entry->version + " is already installed. (--reinstall downloads and installs it again, "
                 "keeping its plugins.)");
        return out.success();
    }
    // Choosing telemetry here is the same consent as in the window.
    if (telemetry && !app.set_telemetry(true)) out.note("The telemetry choice could not be saved.");
    // The space check only informs: its text is shown and the install goes ahead whatever it says.
    const SpaceCheck space = check_download_space(app.layout(), entry->size_bytes);
    out.note("Vantle " + entry->version + ": " + space.text);
    const JobResult r = run_install(app, out, jobs::InstallEngine{*entry, telemetry});
    out.doc().set("version", JsonValue::from_string(entry->version));
    if (!r.ok) {
        // Repeats the telemetry choice, including one taken over from the paused download, so the
        // suggested command asks for the same install.
        const std::string again = "vantle install " + entry->version + (telemetry ? " --telemetry" : "");
        // Zero means the user did not stop the job. This has to be asked first, or a Ctrl-C would
        // be reported as a failed download.
        if (const int code = stopped_by_user(app, out, again)) return code;
        return download_failed(app, out, r.error, app.layout().engine_archive(entry->version), again);
    }
    out.doc().set("installed", JsonValue::from_bool(true));
    out.line("Installed Vantle " + entry->version + ".");
    return out.success();
}

// Installs the new engine, then its plugins, and removes the old engine last and only on request.
// A failure at any step returns before the removal, so the old version stays usable as it was.
int cmd_update(AppCore& app, const Arguments& args, Output& out) {
    std::shared_ptr<const Manifest> manifest;
    ErrorInfo error;
    if (!load_manifest(app, out, manifest, error)) return out.failure(error);
    const std::string asked = args.words.empty() ? std::string() : args.words[0];
    EngineRegistry registry = app.reload_installed();
    ErrorOr<std::optional<EngineUpdate>> planned = plan_update(*manifest, registry, platform_id(), asked);
    if (planned.is_error()) return out.failure(planned.error());
    // No plan is a success and not an error: either nothing newer exists or the version asked for
    // is already there.
    if (!planned.value()) {
        out.doc().set("updated", JsonValue::from_bool(false));
        out.line(asked.empty() ? "Every installed engine is up to date." : "Vantle " + asked + " is installed already.");
        return out.success();
    }
    const EngineUpdate plan = *planned.value();
    // Asked before anything is fetched, so a run without a terminal fails before it downloads.
    bool remove_old = false;
    if (args.has("--remove-old")) {
        const Answer a = confirm(args, "Remove Vantle " + plan.from.version + " and its plugins once " +
                                           plan.to.version + " is installed?");
        if (a == Answer::NeedsYes) return declined(a, out, "update --remove-old");
        // Any answer other than yes still lets the update run; it only keeps the old version.
        remove_old = a == Answer::Yes;
    }
    // The answer is already given, so the command to repeat carries --yes: 'vantle update 2.1
    // --remove-old --yes'.
    const std::string again = "vantle update " + plan.to.version + (remove_old ? " --remove-old --yes" : "");
    out.note("Updating Vantle " + plan.from.version + " to " + plan.to.version + ": " +
             check_download_space(app.layout(), plan.to.size_bytes).text);
    // The telemetry plugin comes with the engine's install; the consent stands as it was given.
    const JobResult r = run_install(app, out, jobs::InstallEngine{plan.to, plan.telemetry});
    out.doc().set("from", JsonValue::from_string(plan.from.version));
    out.doc().set("version", JsonValue::from_string(plan.to.version));
    if (!r.ok) {
        if (const int code = stopped_by_user(app, out, again)) return code;
        return download_failed(app, out, r.error, app.layout().engine_archive(plan.to.version), again);
    }
    // These need the new engine in place, so they are installed one by one after it. The first
    // failure ends the command with the new engine installed and the old one untouched.
    for (const ManifestPlugin& plugin : plan.other_plugins) {
        const JobResult p = run_install(app, out, jobs::InstallPlugin{plan.to.version, plugin});
        if (p.ok) continue;
        if (const int code = stopped_by_user(app, out, "vantle install-plugin " + plan.to.version + " " + plugin.id))
            return code;
        return out.failure(p.error);
    }
    out.doc().set("installed", JsonValue::from_bool(true));
    const bool plugins = plan.telemetry || !plan.other_plugins.empty();
    out.line("Installed Vantle " + plan.to.version +
             (plugins ? " with the plugins Vantle " + plan.from.version + " has." : std::string(".")));
    if (!remove_old) {
        out.note("Vantle " + plan.from.version + " stays installed; 'vantle uninstall " + plan.from.version +
                 "' removes it.");
        return out.success();
    }
    // The copy read at the start predates the installs above; removing the old engine through it
    // would work from a list without the new one.
    registry = app.reload_installed();
    if (!EngineInstaller::uninstall(registry.layout, plan.from.version, plan.from.platform, registry, error))
        return out.failure(error);
    out.doc().set("removed", JsonValue::from_string(plan.from.version));
    out.line("Removed Vantle " + plan.from.version + ".");
    return out.success();
}

// Removes the engine first and its downloaded archive second, as a separate choice. Expects the
// version as words[0].
int cmd_uninstall(AppCore& app, const Arguments& args, Output& out) {
    const auto& w = args.words;
    EngineRegistry registry = app.reload_installed();
    const InstalledEngine* e = registry.find(w[0], "");
    if (!e) return out.failure(make_error(ErrorCode::NOT_INSTALLED, "Vantle " + w[0] + " is not installed."));
    if (const Answer a = confirm(args, "Uninstall Vantle " + w[0] + " and its plugins?"); a != Answer::Yes)
        return declined(a, out, "uninstall");
    // Copied because e points into the registry that is handed to uninstall, and should not be
    // relied on after that call starts.
    const std::string platform = e->platform;
    ErrorInfo error;
    if (!EngineInstaller::uninstall(registry.layout, w[0], platform, registry, error)) return out.failure(error);
    out.doc().set("uninstalled", JsonValue::from_string(w[0]));
    out.line("Uninstalled Vantle " + w[0] + ".");
    const std::string archive = registry.layout.engine_archive(w[0]);
    // Measured before removal, since the size is reported once the file is gone. A negative size
    // means no archive was kept, and the command is done.
    const std::int64_t archive_bytes = file_size(archive);
    if (archive_bytes < 0) return out.success();
    if (!args.has("--archive")) {
        out.note("Its downloaded archive (" + format_size(archive_bytes) + ") is kept for a reinstall; " +
                 "'vantle uninstall " + w[0] + " --archive' or 'vantle cache clean' removes it.");
        return out.success();
    }
    ErrorInfo remove_error;
    // The engine is already uninstalled here, so a failure concerns the archive alone, and the
    // document still names the version uninstalled.
    if (remove_cached_archive(registry.layout, archive, remove_error) != ArchiveRemoval::Removed)
        return out.failure(remove_error);
    out.doc().set("archive_removed_bytes", JsonValue::from_int(archive_bytes));
    out.line("Removed its downloaded archive (" + format_size(archive_bytes) + ").");
    return out.success();
}

int cmd_launch(AppCore& app, const Arguments& args, Output& out) {
    const auto& w = args.words;
    // Only a build for this platform counts, since another platform's engine may be installed but
    // cannot be started here.
    if (!app.reload_installed().contains(w[0], platform_id()))
        return out.failure(make_error(ErrorCode::NOT_INSTALLED, "Vantle " + w[0] + " is not installed."));
    ErrorInfo error;
    if (args.has("--wait")) {
        // Attached: the engine's output passes through and its exit code is ours.
        std::fflush(stdout);
        int exit_code = 0;
        if (!run_engine(app.layout(), w[0], args.passthrough, exit_code, error)) return out.failure(error);
        out.doc().set("exit_code", JsonValue::from_int(exit_code));
        // Called so that the JSON document is finished; its return value is dropped because the
        // engine's own exit code has to be the result.
        if (out.json()) (void)out.success();
        return exit_code;
    }
    // Without --wait the command reports the start alone; the engine's exit code is not collected.
    if (!launch_engine(app.layout(), w[0], args.passthrough, error)) return out.failure(error);
    out.doc().set("launched", JsonValue::from_string(w[0]));
    out.line("Launched Vantle " + w[0] + ".");
    return out.success();
}

}  // namespace vantle::cli
