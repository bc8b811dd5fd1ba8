#pragma once
#include <string>
#include <vector>

#include "core/error_or.h"
#include "install/zip_directory.h"

namespace vantle {

// An engine archive has the engine's own files at its top level: an archive
// that wraps everything in one folder (`zip -r engine.zip MyEngine/`) is no
// engine. Decided from the directory, so it is known before the body arrives.
[[nodiscard]] ErrorOr<void> check_engine_layout(const ZipDirectory& directory);

// The same as an extractor's check before writing: false with `error` set.
[[nodiscard]] bool holds_engine_layout(const ZipDirectory& directory, ErrorInfo& error);

// The refusal, ARCHIVE_LAYOUT, for a tree whose top holds only `folders`
// (each named with a trailing "/").
[[nodiscard]] ErrorInfo engine_layout_refusal(std::vector<std::string> folders);

}  // namespace vantle
