#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "state/data_layout.h"

namespace vantle {

struct InstalledEngine {
    std::string version;
    std::string platform;
    std::string path;  // "engines/" + version, relative to the data root
    std::int64_t size_bytes = 0;
    std::string installed_at;
    std::string channel;
};

// One engine as registry.json writes it, and back.
JsonValue engine_json(const InstalledEngine& engine);
InstalledEngine engine_from_json(const JsonValue& item);

// registry.json: the engines installed under one data root, in file order.
class EngineRegistry {
public:
    DataLayout layout;
    std::vector<InstalledEngine> engines;

    [[nodiscard]] bool load(ErrorInfo& error);
    [[nodiscard]] bool save(ErrorInfo& error) const;
    bool contains(const std::string& version, const std::string& platform) const;
    const InstalledEngine* find(const std::string& version, const std::string& platform) const;
    void upsert(const InstalledEngine& entry);
    bool remove(const std::string& version, const std::string& platform);
};

}  // namespace vantle
