#pragma once
#include <string>
#include <vector>

namespace vantle {

// "; did you mean 'X'?" for the candidate closest to `word` (at most two
// edits away), or "" when none is close.
std::string did_you_mean(const std::string& word, const std::vector<std::string>& candidates);

}  // namespace vantle
