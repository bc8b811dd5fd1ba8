#pragma once
#include <optional>
#include <string>

#include "app/app_core.h"

namespace vantle {

// What a move from `from_root` to `to_root` would carry: the engines the old
// root lists. None when there is nothing to move (no old root, the same
// root, or no engines there).
std::optional<EngineMoveStatus> planned_engine_move(const std::string& from_root, const std::string& to_root);

// The worker's move: every engine of the old root, one after another, with
// the progress in the core's move status. A stop asked meanwhile (the
// window closes) ends it between steps; the record in the new root makes the
// next start carry on.
[[nodiscard]] bool move_engines(AppCore& app, jobs::MoveEngines& job, ErrorInfo& error);

}  // namespace vantle
