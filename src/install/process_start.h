#pragma once
#include <string>
#include <vector>

#include "core/error_or.h"

namespace vantle {

// Variables of the launcher's own that carry a secret (the session handed to
// `vantle` for one run). A launched engine and its plugins are other people's
// code: they never get these in their environment.
inline constexpr const char* kPrivateVariables[] = {"VANTLE_REFRESH_TOKEN"};

// Both start the process with this one's environment but kPrivateVariables.

// Starts `binary` with `args` as a process of its own that outlives this one,
// with no standard streams of ours.
ErrorOr<void> start_detached(const std::string& binary, const std::vector<std::string>& args);

// Runs `binary` with `args` attached: our standard streams, our process group
// (so Ctrl-C reaches it), waited for. `exit_code` is its exit status, or
// 128 + N when signal N ended it; false when it could not be started.
[[nodiscard]] bool run_attached(const std::string& binary, const std::vector<std::string>& args, int& exit_code,
                                ErrorInfo& error);

}  // namespace vantle
