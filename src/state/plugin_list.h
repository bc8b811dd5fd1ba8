#pragma once
#include <string>
#include <vector>

#include "core/error.h"
#include "state/data_layout.h"

namespace vantle {

// engines/V/plugins.json: the plugins installed into one engine build.
struct PluginEntry {
    std::string id;
    std::string version;
    bool enabled = true;
    std::string path;  // "plugins/" + id, relative to the engine folder
};

using PluginList = std::vector<PluginEntry>;

[[nodiscard]] bool load_plugin_list(const DataLayout& layout, const std::string& engine, PluginList& list, ErrorInfo& error);
[[nodiscard]] bool save_plugin_list(const DataLayout& layout, const std::string& engine, const PluginList& list, ErrorInfo& error);


// For a writer about to save the list: the list, or when it cannot be read,
// an empty one with the damaged file kept beside it. False only when the
// damaged file could not be moved out of the way.
[[nodiscard]] bool load_list_or_keep_damaged(const DataLayout& layout, const std::string& engine, PluginList& list,
                                             ErrorInfo& error);

// The entry for `plugin_id`, or null.
PluginEntry* find_plugin(PluginList& list, const std::string& plugin_id);
const PluginEntry* find_plugin(const PluginList& list, const std::string& plugin_id);

}  // namespace vantle
