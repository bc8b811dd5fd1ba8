#pragma once
#include <string>

#include "core/error.h"
#include "install/download_plan.h"

namespace vantle {

// Joins the chunk files into the plan's ".part" file. With `hash`, the
// SHA-256 is taken from the chunk files meanwhile, so the joined file need
// not be read again; `digest` is then its hex, or empty when it could not be
// taken (verification hashes the joined file instead).
[[nodiscard]] bool assemble_chunks(const ChunkPlan& plan, bool hash, std::string& digest, ErrorInfo& error);

// Checks `path` against an expected SHA-256 (empty: no check), using
// `precomputed` when given. A missing file means something took it away
// after the download: AV_QUARANTINED.
[[nodiscard]] bool verify_download(const std::string& path, const std::string& expected_sha256,
                                   ErrorInfo& error, const std::string& precomputed = {});

// Moves a verified download to its destination: a rename, or a streamed copy
// where a rename cannot (never the whole archive in memory).
[[nodiscard]] bool place_download(const std::string& part, const std::string& dest, ErrorInfo& error);

// Removes everything an unfinished download keeps in downloads/.
void discard_partial(const DataLayout::Partial& files);

}  // namespace vantle
