/*
 * Turns one root folder into the paths kept under it, and reads engine versions back out of the
 * file names in downloads/. The root is the only state, so two layouts with equal roots give the
 * same paths. Larger paths are built from smaller ones, such as plugin() from engine() and that
 * from engines(), so moving a folder is a change in one place. The listing functions at the end
 * rely on the same name pieces that engine_archive() uses.
 */
#include "state/data_layout.h"

#include <algorithm>
#include <filesystem>
#include <string_view>

#include "core/files.h"
#include "core/paths.h"
#include "core/system.h"

namespace vantle {

std::string DataLayout::config_file() const { return join_path(root_, "config.json"); }
std::string DataLayout::registry_file() const { return join_path(root_, "registry.json"); }
std::string DataLayout::writer_lock() const { return join_path(root_, ".lock"); }
std::string DataLayout::consent_file() const { return join_path(root_, "telemetry-consent.json"); }
std::string DataLayout::move_record() const { return join_path(root_, "moving-engines.json"); }

std::string DataLayout::engines() const { return join_path(root_, "engines"); }
std::string DataLayout::engine(const std::string& version) const { return join_path(engines(), version); }
// Written with a forward slash on every platform, so the registry's text does not depend on the
// system.
std::string DataLayout::engine_entry(const std::string& version) { return "engines/" + version; }
std::string DataLayout::plugin_list(const std::string& version) const {
    return join_path(engine(version), "plugins.json");
}
std::string DataLayout::plugin(const std::string& version, const std::string& plugin_id) const {
    // The empty path is the refusal, so a caller has to test for it before joining or removing
    // anything.
    if (!is_safe_path_component(version) || !is_safe_path_component(plugin_id)) return {};
    return join_path(join_path(engine(version), "plugins"), plugin_id);
}
// Sits beside the finished engine folders, so renaming it to engine(version) stays within one
// directory. Version 1.4.0 with suffix "77" gives engines/.tmp-1.4.0-77.
std::string DataLayout::staging(const std::string& version, const std::string& suffix) const {
    return join_path(engines(), ".tmp-" + version + "-" + suffix);
}
std::string DataLayout::set_aside(const std::string& version, const std::string& suffix) const {
    return join_path(engines(), ".old-" + version + "-" + suffix);
}

std::string DataLayout::removal(const std::string& version, const std::string& suffix) const {
    return join_path(engines(), ".del-" + version + "-" + suffix);
}
std::string DataLayout::moved_from_marker(const std::string& folder) { return join_path(folder, ".vantle-moved-from"); }

std::string DataLayout::completion_marker(const std::string& folder) {
    return join_path(folder, ".vantle-install.json");
}
std::string DataLayout::staging_owner(const std::string& staging) { return join_path(staging, kStagingOwnerName); }

std::string DataLayout::downloads() const { return join_path(root_, "downloads"); }
namespace {
// Shared by engine_archive() and engine_versions_in(), so names are built and recognised alike.
// Changing a value means files already in downloads/ are no longer recognised.
constexpr std::string_view kEngineArchivePrefix = "vantle-";
constexpr std::string_view kArchiveSuffix = ".zip";
constexpr std::string_view kResumeSuffix = ".resume.json";
}  // namespace

std::string DataLayout::engine_archive(const std::string& version) const {
    return join_path(downloads(), std::string(kEngineArchivePrefix) + version + std::string(kArchiveSuffix));
}
// The "plugin-" start keeps these archives out of the engine listings, which look for "vantle-".
std::string DataLayout::plugin_archive(const std::string& plugin_id, const std::string& plugin_version) const {
    return join_path(downloads(), "plugin-" + plugin_id + "-" + plugin_version + ".zip");
}

DataLayout::Partial DataLayout::partial(const std::string& archive) const {
    // Takes a full path or a bare name and cuts at either kind of slash. The companion files go
    // into this layout's downloads/ wherever the archive itself lies.
    const auto cut = archive.find_last_of("/\\");
    const std::string name = cut == std::string::npos ? archive : archive.substr(cut + 1);
    // The order must match the fields of Partial: all four are strings, so a swap would still
    // compile. For vantle-1.4.0.zip the first is vantle-1.4.0.zip.part.
    return {join_path(downloads(), name + ".part"), join_path(downloads(), name + std::string(kResumeSuffix)),
            join_path(downloads(), name + ".lock"), join_path(downloads(), name + ".choices.json")};
}

namespace {

// The versions of engine archives in `downloads` whose names end in `suffix` (only safe folder names), sorted.
std::vector<std::string> engine_versions_in(const std::string& downloads, const std::string& suffix) {
    std::vector<std::string> versions;
    std::error_code ec;
    // A missing or unreadable folder sets `ec` and ends the loop, so the result is an empty list,
    // not an exception.
    for (std::filesystem::directory_iterator it(fs_path(downloads), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = path_text(it->path().filename());
        // The length test comes first because the later subtraction would wrap around on a short
        // name. With `<=` it also drops "vantle-.zip", which has no version.
        if (name.size() <= kEngineArchivePrefix.size() + suffix.size() || name.rfind(kEngineArchivePrefix, 0) != 0 ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        // For "vantle-1.4.0.zip" and ".zip" this takes 16 - 7 - 4 = 5 characters from position 7,
        // "1.4.0".
        std::string version = name.substr(kEngineArchivePrefix.size(), name.size() - kEngineArchivePrefix.size() - suffix.size());
        // Anyone can put a file here, so its name is checked before callers build paths from it.
        if (is_safe_path_component(version)) versions.push_back(std::move(version));
    }
    // Text order, not version order: "1.10.0" comes before "1.9.0".
    std::sort(versions.begin(), versions.end());
    return versions;
}

}  // namespace

// Looks for two name endings, .zip.resume.json for chunks and .zip.part.rebuild for a rebuild. The
// second is spelled out here, so it has to change together with partial() and Partial::rebuild().
std::vector<std::string> DataLayout::engine_downloads_with_resume_record() const {
    std::vector<std::string> versions = engine_versions_in(downloads(), std::string(kArchiveSuffix) + std::string(kResumeSuffix));
    for (std::string& v : engine_versions_in(downloads(), std::string(kArchiveSuffix) + ".part.rebuild"))
        if (!std::binary_search(versions.begin(), versions.end(), v)) versions.push_back(std::move(v));
    std::sort(versions.begin(), versions.end());
    return versions;
}

std::vector<std::string> DataLayout::kept_engine_archives() const {
    // Unfinished pieces do not match, because their names go on after ".zip".
    return engine_versions_in(downloads(), std::string(kArchiveSuffix));
}

std::string DataLayout::cache() const { return join_path(root_, "cache"); }
std::string DataLayout::manifest_cache() const { return join_path(cache(), "manifest.json"); }

}  // namespace vantle
