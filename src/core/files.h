#pragma once
#include <string>

namespace vantle {

// Reads the whole file. False only when it cannot be opened as a file.
bool read_text_file(const std::string& path, std::string& text);

// Replaces `path` with `text` so a reader or a crash sees the old or the new
// file, never a partial one: path + ".tmp" is written, flushed to disk and
// renamed over the target, then the folder entry is flushed.
bool write_text_file_atomic(const std::string& path, const std::string& text, std::string& error);

// `name` when `base` is empty; `base` + `name` when `base` ends in "/";
// otherwise `base` + "/" + `name`.
std::string join_path(const std::string& base, const std::string& name);

}  // namespace vantle
