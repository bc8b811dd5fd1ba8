#pragma once
#include <string>
#include <vector>

#include "core/error.h"
#include "state/data_layout.h"

namespace vantle {

// The first regular file, walking the folder depth first in listing order,
// whose name begins with "Vantle" (6 characters or more) or contains ".exe".
// Empty when there is none.
std::string find_engine_binary(const std::string& install_dir);

// Starts the engine installed for `version` under the data root as a detached
// process: its own session, standard streams on /dev/null, this process's
// environment and working directory, and nothing left for us to reap.
// Runs the engine attached and waits for it; `exit_code` as run_attached gives it.
[[nodiscard]] bool run_engine(const DataLayout& layout, const std::string& version, const std::vector<std::string>& args,
                              int& exit_code, ErrorInfo& error);
[[nodiscard]] bool launch_engine(const DataLayout& layout, const std::string& version, const std::vector<std::string>& args,
                   ErrorInfo& error);

}  // namespace vantle
