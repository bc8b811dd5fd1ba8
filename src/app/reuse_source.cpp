/*
 * Chooses which engine version already on this machine an install can draw bytes from. It gathers
 * installed versions and kept archives into one set, picks the nearest by version number, then
 * records which of the two forms that version has.
 */
#include "app/reuse_source.h"

#include <set>

#include "core/system.h"
#include "state/manifest.h"
#include "state/registry.h"

namespace vantle {

std::optional<DeltaSource> reuse_source(const DataLayout& layout, const std::string& version,
                                        const std::string& platform) {
    std::set<std::string> installed;
    EngineRegistry registry;
    registry.layout = layout;
    ErrorInfo unreadable;  // no registry: only kept archives
    if (registry.load(unreadable))
        for (const InstalledEngine& engine : registry.engines)
            if (engine.platform == platform && is_directory(layout.engine(engine.version))) installed.insert(engine.version);
    std::set<std::string> candidates = installed;
    for (const std::string& kept : layout.kept_engine_archives()) candidates.insert(kept);
    candidates.erase(version);

    // Points into candidates, which must not change from here on.
    const std::string* best = nullptr;
    for (const std::string& candidate : candidates) {
        const bool earlier = compare_versions(candidate, version) < 0;
        if (!best) {
            best = &candidate;
            continue;
        }
        // For 1.3.0 with 1.1.0, 1.2.0 and 1.4.0 here, 1.2.0 wins; with only 1.4.0 and 1.5.0, 1.4.0
        // does.
        const bool best_earlier = compare_versions(*best, version) < 0;
        // The nearest earlier one; a later one only while there is no earlier.
        if (earlier ? !best_earlier || compare_versions(candidate, *best) > 0
                    : !best_earlier && compare_versions(candidate, *best) < 0)
            best = &candidate;
    }
    if (!best) return std::nullopt;
    DeltaSource source;
    source.label = *best;
    // Archive and folder are set independently, so the source can carry both.
    if (const std::string archive = layout.engine_archive(*best); is_regular_file(archive)) source.archive = archive;
    if (installed.count(*best)) source.folder = layout.engine(*best);
    return source;
}

}  // namespace vantle
