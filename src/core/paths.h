#pragma once
#include <filesystem>
#include <string>

namespace vantle {

// Paths are UTF-8 text everywhere in the program; these cross into and out of
// std::filesystem without going through a narrow code page (which on Windows
// would turn "Zoë" into "Zo?").
std::filesystem::path fs_path(const std::string& utf8);
std::string path_text(const std::filesystem::path& path);

}  // namespace vantle
