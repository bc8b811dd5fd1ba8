#pragma once
#include <string>

#include "core/error.h"
#include "state/manifest.h"
#include "state/registry.h"

namespace vantle {

class Downloader;

// Turns a verified engine archive into an installed engine: extraction into a
// ".tmp-" staging folder, a swap by folder renames with the previous install
// set aside as ".old-", then the registry. Any failure leaves the previous
// install and the registry as they were.
class EngineInstaller {
public:
    [[nodiscard]] static bool install(const DataLayout& layout, const std::string& zip_path, const ManifestVersion& version_entry,
                        const std::string& platform, EngineRegistry& registry, Downloader* downloader,
                        ErrorInfo& error);
    [[nodiscard]] static bool uninstall(const DataLayout& layout, const std::string& version, const std::string& platform,
                          EngineRegistry& registry, ErrorInfo& error);

    // Puts the engines folder back in order after a crash: a set-aside install
    // whose final folder is missing is moved back, and leftover staging and
    // set-aside folders are removed. Returns the names it acted on.
    static std::vector<std::string> recover(const DataLayout& layout);
};

// "%016llx" of 64 bits from the system's random source.
std::string random_suffix();

}  // namespace vantle
