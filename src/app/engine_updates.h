#pragma once
#include <optional>
#include <string>
#include <vector>

#include "core/error_or.h"
#include "state/manifest.h"
#include "state/registry.h"

namespace vantle {

// Moving an installed engine to a newer version: the same plugins come
// along (those the newer version offers), and the older one stays until
// the user removes it.
struct EngineUpdate {
    InstalledEngine from;
    ManifestVersion to;
    bool telemetry = false;                     // the telemetry plugin was installed: the install brings it
    std::vector<ManifestPlugin> other_plugins;  // installed besides telemetry, offered by the newer version
};

// The newest version of an installed engine's channel and platform, when it is newer.
std::optional<ManifestVersion> update_for(const Manifest& manifest, const InstalledEngine& engine);

// What `vantle update [VERSION]` and the window's Update do. Without a
// version: the newest update of any installed engine of `platform`. With
// one: that version, from the newest installed engine it is an update for.
// Empty when there is nothing to do: every installed engine is up to date,
// or the version asked for is installed. Fails when nothing is installed, or
// the version is unknown or not newer than any installed engine.
ErrorOr<std::optional<EngineUpdate>> plan_update(const Manifest& manifest, const EngineRegistry& registry,
                                  const std::string& platform, const std::string& version);
// The plan for one installed engine and the version it moves to.
EngineUpdate update_plan(const EngineRegistry& registry, const InstalledEngine& from, const ManifestVersion& to);

}  // namespace vantle
