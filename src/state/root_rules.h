#pragma once
#include <string>
#include <vector>

namespace vantle {

// Why `candidate` cannot be a data root while `in_use` are (the root in use,
// a root engines move from), or empty when it can. A root never lies in
// another root's engines/ folder or inside an installed engine, and never
// holds a root in use inside its own engines/ folder: uninstalling an engine
// of one would delete the other's files.
std::string data_root_conflict(const std::string& candidate, const std::vector<std::string>& in_use);

}  // namespace vantle
