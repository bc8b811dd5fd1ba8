/*
 * Lists the plugins of one version and installs, enables, disables or removes a single one.
 * Listing joins two sources by plugin id: the manifest entry says what is offered, the loaded
 * plugin list says what is installed and enabled. Installing looks the plugin up in the manifest
 * and hands it to a job, while the other changes work on the data layout without the manifest.
 */
#include "cli/handlers.h"

#include "app/app_core.h"
#include "app/formatting.h"
#include "cli/command_support.h"
#include "cli/output.h"
#include "core/system.h"
#include "install/plugin_manager.h"
#include "state/plugin_list.h"

namespace vantle::cli {

int cmd_plugins(AppCore& app, const Arguments& args, Output& out) {
    ErrorOr<ManifestVersion> entry = manifest_entry(app, out, args.words[0]);
    if (entry.is_error()) return out.failure(entry.error());
    PluginList installed;
    // An unreadable list costs only the installed states: it is cleared, whatever the failed load
    // left in it, and every offered plugin then shows as not installed.
    if (ErrorInfo unreadable; !load_plugin_list(app.layout(), entry->version, installed, unreadable)) {
        installed.clear();
        out.note("The plugin list of Vantle " + entry->version + " cannot be read (" + unreadable.message + ").");
    }
    // Set before the loop, so a version without plugins still gives an empty array. The reference
    // points into the document, so pushes land there.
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

int cmd_install_plugin(AppCore& app, const Arguments& args, Output& out) {
    const auto& w = args.words;
    // Must stay in scope to the end: manifest refers to its object, and plugin->version is read
    // again after the install.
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
        // A nonzero code ends the command with that code; on 0 the failure is reported as an
        // ordinary error.
        if (const int code = stopped_by_user(app, out, "vantle install-plugin " + w[0] + " " + w[1])) return code;
        return out.failure(r.error);
    }
    out.doc().set("installed", JsonValue::from_bool(true));
    out.line("Installed plugin " + w[1] + " " + plugin->version + " for Vantle " + w[0] + ".");
    return out.success();
}

int cmd_plugin(AppCore& app, const Arguments& args, Output& out) {
    const auto& w = args.words;
    // The size is tested first, so the words are read only when action, version and plugin id are
    // all there.
    if (w.size() != 3 || (w[0] != "enable" && w[0] != "disable" && w[0] != "remove")) {
        return usage_of("plugin");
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

}  // namespace vantle::cli
