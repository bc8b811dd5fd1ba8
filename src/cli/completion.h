#pragma once
#include <string>

namespace vantle::cli {

// The completion script for `shell` (bash, zsh or fish), made from the
// command table and the help texts, so it knows what vantle knows; "" for
// another shell.
std::string completion_script(const std::string& shell);

}  // namespace vantle::cli
