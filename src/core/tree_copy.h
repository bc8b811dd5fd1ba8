#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "core/error.h"

namespace vantle {

// Told the bytes copied so far; false stops the copy (error INTERRUPTED).
using CopyProgress = std::function<bool(std::int64_t copied_bytes)>;

// Bytes of the regular files under `folder` (links not followed), or -1.
std::int64_t tree_size(const std::string& folder);

// Copies the tree under `from` into the folder `to` (made when missing):
// folders, files with their permission bits, symbolic links as links. Every
// file is hashed as it is read; once everything is written and flushed, each
// copy is read back and must hash the same. What was copied stays on any
// failure: `to` is the caller's to remove.
[[nodiscard]] bool copy_tree_verified(const std::string& from, const std::string& to, const CopyProgress& progress,
                                      ErrorInfo& error);

}  // namespace vantle
