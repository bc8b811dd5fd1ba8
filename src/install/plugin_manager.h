#pragma once
#include <string>

#include "core/error.h"

namespace vantle {

// Installed plugins of one engine build, changed through its plugins.json.
bool set_plugin_enabled(const std::string& root, const std::string& engine, const std::string& plugin_id,
                        bool enabled, ErrorInfo& error);
bool uninstall_plugin(const std::string& root, const std::string& engine, const std::string& plugin_id,
                      ErrorInfo& error);
// engine_dir(root, engine)/plugins/id, or empty when either name is unsafe.
std::string plugin_dir(const std::string& root, const std::string& engine, const std::string& plugin_id);

}  // namespace vantle
