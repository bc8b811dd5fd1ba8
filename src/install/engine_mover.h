#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/error.h"
#include "core/tree_copy.h"
#include "state/data_layout.h"

namespace vantle {

// Moves installed engines from one data root to another. Each engine is, at
// every moment, whole and listed in one root or the other (between the two
// steps, whole in a folder the crash recovery lists again):
//  - on one file system: taken off the old registry, its folder renamed
//    across, added to the new registry;
//  - across file systems: copied into a staging folder of the new root and
//    verified, swapped in and registered there, then uninstalled from the old.
// An engine already in the new root from an earlier, interrupted move (its
// copy names the folder it came from) is only removed from the old one.
class EngineMover {
public:
    // Hears the bytes copied of the engine's total (across file systems
    // only); false stops.
    using Progress = std::function<bool(std::int64_t copied, std::int64_t total)>;
    [[nodiscard]] static bool move(const DataLayout& from, const DataLayout& to, const std::string& version,
                                   const Progress& progress, ErrorInfo& error);
};

// moving-engines.json in the new root: where the engines come from, kept
// until every one has arrived, so a move cut short goes on at the next start.
[[nodiscard]] bool write_move_record(const DataLayout& to, const std::string& from_root, ErrorInfo& error);
// The old root an unfinished move comes from; none without a record.
std::optional<std::string> read_move_record(const DataLayout& to);
void remove_move_record(const DataLayout& to);

}  // namespace vantle
