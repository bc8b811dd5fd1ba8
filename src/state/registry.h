#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/error.h"

namespace vantle {

struct InstalledEngine {
    std::string version;
    std::string platform;
    std::string path;  // "engines/" + version, relative to the data root
    std::int64_t size_bytes = 0;
    std::string installed_at;
    std::string channel;
};

std::string registry_path(const std::string& root);
std::string engines_dir(const std::string& root);
std::string engine_dir(const std::string& root, const std::string& name);
std::string plugins_json_path(const std::string& root, const std::string& name);

// registry.json: the engines installed under one data root, in file order.
class EngineRegistry {
public:
    std::string root;
    std::vector<InstalledEngine> engines;

    bool load(ErrorInfo& error);
    bool save(ErrorInfo& error) const;
    bool contains(const std::string& version, const std::string& platform) const;
    const InstalledEngine* find(const std::string& version, const std::string& platform) const;
    void upsert(const InstalledEngine& entry);
    bool remove(const std::string& version, const std::string& platform);
};

struct PluginEntry {
    std::string id;
    std::string version;
    bool enabled = true;
    std::string path;  // "plugins/" + id, relative to the engine folder
};

using PluginList = std::vector<PluginEntry>;

bool load_plugin_list(const std::string& root, const std::string& engine, PluginList& list, ErrorInfo& error);
bool save_plugin_list(const std::string& root, const std::string& engine, const PluginList& list, ErrorInfo& error);

}  // namespace vantle
