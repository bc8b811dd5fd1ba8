#pragma once
#include <string>
#include <vector>

#include "core/error.h"

namespace vantle {

// Starts `binary` with `args` as a process of its own that outlives this one,
// with no standard streams of ours; false when it could not be started.
[[nodiscard]] bool start_detached(const std::string& binary, const std::vector<std::string>& args, ErrorInfo& error);

}  // namespace vantle
