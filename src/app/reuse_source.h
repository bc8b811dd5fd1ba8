#pragma once
#include <optional>
#include <string>

#include "install/delta_plan.h"
#include "state/data_layout.h"

namespace vantle {

// The version on this machine whose bytes an install of `version` for
// `platform` may be made from: its archive kept in downloads/ or its installed
// folder, the nearest earlier version that has either (a later one when
// there is no earlier). None when there is none.
std::optional<DeltaSource> reuse_source(const DataLayout& layout, const std::string& version,
                                        const std::string& platform);

}  // namespace vantle
