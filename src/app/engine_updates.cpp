/*
 * Decides which installed engine moves to which manifest version and which plugins go along.
 * plan_update gathers the engines of one platform and picks the pair, using update_for on each
 * when no version is asked for; update_plan then reads the old engine's plugin list and matches it
 * against the newer version. An empty result means nothing to do, not a failure.
 */
#include "app/engine_updates.h"

#include "state/plugin_list.h"

namespace vantle {
namespace {

// Between installed engines there is only the version number to go by.
bool newer_number(const std::string& a, const std::string& b) {
    // is_update_for takes a manifest entry, so the number is wrapped in one whose other fields
    // keep their defaults.
    ManifestVersion version;
    version.version = a;
    return is_update_for(version, b);
}

}  // namespace

std::optional<ManifestVersion> update_for(const Manifest& manifest, const InstalledEngine& engine) {
    auto latest = latest_version(manifest, engine.channel, engine.platform);
    if (latest && is_update_for(*latest, engine.version)) return latest;
    return std::nullopt;
}

EngineUpdate update_plan(const EngineRegistry& registry, const InstalledEngine& from, const ManifestVersion& to) {
    EngineUpdate plan{from, to, false, {}};
    PluginList installed;
    ErrorInfo unreadable;  // no list: no plugins to bring along
    if (!load_plugin_list(registry.layout, from.version, installed, unreadable)) return plan;
    for (const PluginEntry& entry : installed) {
        // Only flagged, without asking whether the newer version offers it; the install looks it
        // up and skips it when absent.
        if (entry.id == "telemetry") {
            plan.telemetry = true;
            continue;
        }
        // The newer version's own entry is taken, so its plugin version goes into the plan, not
        // the old one; a plugin it lacks is dropped.
        if (const ManifestPlugin* offered = find_plugin(to, entry.id)) plan.other_plugins.push_back(*offered);
    }
    return plan;
}

ErrorOr<std::optional<EngineUpdate>> plan_update(const Manifest& manifest, const EngineRegistry& registry,
                                                 const std::string& platform, const std::string& version) {
    std::vector<const InstalledEngine*> engines;
    for (const InstalledEngine& engine : registry.engines)
        if (engine.platform == platform) engines.push_back(&engine);
    if (engines.empty())
        return make_error(ErrorCode::NOT_INSTALLED,
                          "No engine is installed to update; 'vantle install VERSION' installs one.");

    if (version.empty()) {
        std::optional<EngineUpdate> best;
        for (const InstalledEngine* engine : engines) {
            const auto to = update_for(manifest, *engine);
            if (!to || registry.contains(to->version, platform)) continue;
            // The highest target wins; on a tie the newer source does: with 1.0 and 1.1 both
            // leading to 1.2, the plan starts from 1.1.
            if (!best || is_newer(*to, best->to) ||
                (to->version == best->to.version && newer_number(engine->version, best->from.version)))
                best = update_plan(registry, *engine, *to);
        }
        return best;
    }

    const auto to = find_version(manifest, version, platform);
    if (!to)
        return make_error(ErrorCode::VERSION_NOT_FOUND,
                          "The manifest lists no Vantle " + version + " for " + platform + ".");
    // Checked before looking for a source, so asking for an installed version is no error.
    if (registry.contains(version, platform)) return std::optional<EngineUpdate>();
    // From the newest engine it updates: the one whose plugins the user has most recently chosen.
    const InstalledEngine* from = nullptr;
    for (const InstalledEngine* engine : engines)
        if (is_update_for(*to, engine->version) &&
            (!from || newer_number(engine->version, from->version)))
            from = engine;
    if (!from)
        return make_error(ErrorCode::VERSION_NOT_FOUND,
                          "Vantle " + version + " is not newer than any installed engine; 'vantle install " + version +
                              "' installs it beside them.");
    return std::optional<EngineUpdate>(update_plan(registry, *from, *to));
}

}  // namespace vantle
