#pragma once
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "core/error_or.h"
#include "core/file_lock.h"
#include "state/manifest.h"
#include "state/registry.h"

namespace vantle {

class Downloader;

// A staging folder under engines/ claimed by this process: recovery in
// another process leaves it alone while the claim holds. Removed when this
// object goes, unless it was moved into place.
class StagingFolder {
public:
    StagingFolder(std::string path, FileLock owner) : path_(std::move(path)), owner_(std::move(owner)) {}
    StagingFolder(StagingFolder&& other) noexcept
        : path_(std::exchange(other.path_, std::string())), owner_(std::move(other.owner_)) {}
    StagingFolder& operator=(StagingFolder&&) = delete;
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;
    ~StagingFolder();

    const std::string& path() const { return path_; }
    // Gives up the claim (under the writers' lock, just before the swap).
    void release_claim();
    // The folder is no longer this object's to remove (it was moved into place).
    void forget() { path_.clear(); }

private:
    std::string path_;
    FileLock owner_;
};

// Turns a verified engine archive into an installed engine: extraction into a
// ".tmp-" staging folder, a swap by folder renames with the previous install
// set aside as ".old-", then the registry. Any failure leaves the previous
// install and the registry as they were.
class EngineInstaller {
public:
    // Makes and claims a staging folder for `version`, under the writers' lock.
    static ErrorOr<StagingFolder> claim_staging(const DataLayout& layout, const std::string& version);

    // Fills the staging folder with the engine's files.
    using Unpack = std::function<bool(const std::string& staging, ErrorInfo& error)>;
    // Installs what `unpack` puts into `staging` (claimed before, e.g. to
    // unpack a download while it arrives; none: claimed here).
    [[nodiscard]] static bool install_staged(const DataLayout& layout, std::optional<StagingFolder> staging,
                                             const Unpack& unpack, const ManifestVersion& version_entry,
                                             const std::string& platform, EngineRegistry& registry,
                                             Downloader* downloader, ErrorInfo& error);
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

// The registry entry an engine folder holds once it is whole (written last
// into the staging folder); none when the folder is not known to be whole.
std::optional<InstalledEngine> read_completion_marker(const std::string& folder, const std::string& version);
ErrorOr<void> write_completion_marker(const std::string& folder, const InstalledEngine& entry);

// "%016llx" of 64 bits from the system's random source.
std::string random_suffix();

}  // namespace vantle
