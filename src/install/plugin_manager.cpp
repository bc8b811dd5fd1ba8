/*
 * Switches an installed plugin on or off, or uninstalls it, for one engine version. Both
 * operations check the names, take the data root's lock, then load, change and save the plugin
 * list, so reading and writing it happen under one lock.
 */
#include "install/plugin_manager.h"

#include "core/files.h"
#include "core/system.h"
#include "state/plugin_list.h"
#include "state/root_lock.h"

namespace vantle {
namespace {
// True means refused, with `error` already set. Both names must pass, because uninstalling deletes
// the folder whose path is built from them.
bool unsafe(const std::string& engine, const std::string& plugin_id, ErrorInfo& error) {
    if (is_safe_path_component(engine) && is_safe_path_component(plugin_id)) return false;
    error.set(ErrorCode::INSTALL_FAILED, "refusing plugin \"" + plugin_id + "\" for version \"" + engine +
                                             "\": the names cannot be used as folder names");
    return true;
}
}  // namespace

bool set_plugin_enabled(const DataLayout& layout, const std::string& engine, const std::string& plugin_id,
                        bool enabled, ErrorInfo& error) {
    if (unsafe(engine, plugin_id, error)) return false;
    const std::optional<FileLock> writers = lock_data_root(layout, error);
    if (!writers) return false;
    PluginList list;
    if (!load_plugin_list(layout, engine, list, error)) return false;
    PluginEntry* entry = find_plugin(list, plugin_id);
    if (!entry) {
        error.set(ErrorCode::NOT_INSTALLED, "Plugin is not installed for this engine version.");
        return false;
    }
    entry->enabled = enabled;
    return save_plugin_list(layout, engine, list, error);
}

bool uninstall_plugin(const DataLayout& layout, const std::string& engine, const std::string& plugin_id,
                      ErrorInfo& error) {
    if (unsafe(engine, plugin_id, error)) return false;
    const std::optional<FileLock> writers = lock_data_root(layout, error);
    if (!writers) return false;
    // The folder goes before the list entry: if removal fails, the list is untouched and the
    // plugin stays listed, so uninstalling can be tried again.
    if (!remove_tree(layout.plugin(engine, plugin_id)))
        return fail(error, ErrorCode::INSTALL_FAILED, "cannot remove the plugin folder of " + plugin_id);
    PluginList list;
    if (!load_list_or_keep_damaged(layout, engine, list, error)) return false;
    // An id that is not listed is no error here, unlike in set_plugin_enabled: the list is saved
    // as it was.
    std::erase_if(list, [&](const PluginEntry& p) { return p.id == plugin_id; });
    return save_plugin_list(layout, engine, list, error);
}

}  // namespace vantle
