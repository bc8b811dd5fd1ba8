#pragma once
#include <string>

#include "core/error.h"
#include "state/data_layout.h"

namespace vantle {

// Installed plugins of one engine build, changed through its plugins.json.
[[nodiscard]] bool set_plugin_enabled(const DataLayout& layout, const std::string& engine, const std::string& plugin_id,
                        bool enabled, ErrorInfo& error);
[[nodiscard]] bool uninstall_plugin(const DataLayout& layout, const std::string& engine, const std::string& plugin_id,
                      ErrorInfo& error);

}  // namespace vantle
