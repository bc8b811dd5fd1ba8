#include "state/data_layout.h"

#include "core/files.h"
#include "core/system.h"

namespace vantle {

std::string DataLayout::config_file() const { return join_path(root_, "config.json"); }
std::string DataLayout::registry_file() const { return join_path(root_, "registry.json"); }
std::string DataLayout::writer_lock() const { return join_path(root_, ".lock"); }
std::string DataLayout::consent_file() const { return join_path(root_, "telemetry-consent.json"); }
std::string DataLayout::move_record() const { return join_path(root_, "moving-engines.json"); }

std::string DataLayout::engines() const { return join_path(root_, "engines"); }
std::string DataLayout::engine(const std::string& version) const { return join_path(engines(), version); }
std::string DataLayout::engine_entry(const std::string& version) { return "engines/" + version; }
std::string DataLayout::plugin_list(const std::string& version) const {
    return join_path(engine(version), "plugins.json");
}
std::string DataLayout::plugin(const std::string& version, const std::string& plugin_id) const {
    if (!is_safe_path_component(version) || !is_safe_path_component(plugin_id)) return {};
    return join_path(join_path(engine(version), "plugins"), plugin_id);
}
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
std::string DataLayout::engine_archive(const std::string& version) const {
    return join_path(downloads(), "vantle-" + version + ".zip");
}
std::string DataLayout::plugin_archive(const std::string& plugin_id, const std::string& plugin_version) const {
    return join_path(downloads(), "plugin-" + plugin_id + "-" + plugin_version + ".zip");
}

DataLayout::Partial DataLayout::partial(const std::string& archive) const {
    const auto cut = archive.find_last_of("/\\");
    const std::string name = cut == std::string::npos ? archive : archive.substr(cut + 1);
    return {join_path(downloads(), name + ".part"), join_path(downloads(), name + ".resume.json"),
            join_path(downloads(), name + ".lock"), join_path(downloads(), name + ".choices.json")};
}

std::string DataLayout::cache() const { return join_path(root_, "cache"); }
std::string DataLayout::manifest_cache() const { return join_path(cache(), "manifest.json"); }

}  // namespace vantle
