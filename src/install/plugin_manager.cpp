#include "install/plugin_manager.h"

#include "core/files.h"
#include "core/system.h"
#include "state/registry.h"

namespace vantle {
namespace {
bool unsafe(const std::string& engine, const std::string& plugin_id, ErrorInfo& error) {
    if (is_safe_path_component(engine) && is_safe_path_component(plugin_id)) return false;
    error.set(ErrorCode::INSTALL_FAILED, "refusing plugin \"" + plugin_id + "\" for version \"" + engine +
                                             "\": the names cannot be used as folder names");
    return true;
}
}  // namespace

std::string plugin_dir(const std::string& root, const std::string& engine, const std::string& plugin_id) {
    if (!is_safe_path_component(engine) || !is_safe_path_component(plugin_id)) return {};
    return join_path(join_path(engine_dir(root, engine), "plugins"), plugin_id);
}

bool set_plugin_enabled(const std::string& root, const std::string& engine, const std::string& plugin_id,
                        bool enabled, ErrorInfo& error) {
    if (unsafe(engine, plugin_id, error)) return false;
    PluginList list;
    if (!load_plugin_list(root, engine, list, error)) return false;
    bool matched = false;
    for (PluginEntry& p : list) {
        if (p.id == plugin_id) {
            p.enabled = enabled;
            matched = true;
        }
    }
    if (!matched) {
        error.set(ErrorCode::UNKNOWN, "Plugin is not installed for this engine version.");
        return false;
    }
    return save_plugin_list(root, engine, list, error);
}

bool uninstall_plugin(const std::string& root, const std::string& engine, const std::string& plugin_id,
                      ErrorInfo& error) {
    if (unsafe(engine, plugin_id, error)) return false;
    remove_tree(plugin_dir(root, engine, plugin_id));
    PluginList list;
    ErrorInfo ignored;
    load_plugin_list(root, engine, list, ignored);
    std::erase_if(list, [&](const PluginEntry& p) { return p.id == plugin_id; });
    return save_plugin_list(root, engine, list, error);
}

}  // namespace vantle
