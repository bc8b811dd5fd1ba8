#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace vantle::devbackend {

struct OfferedPlugin {
    std::string id, name, version, file, sha256;
    std::int64_t size_bytes = 0;
};

struct OfferedVersion {
    std::string version, channel, platform, file, sha256, release_date, notes;
    std::int64_t size_bytes = 0;
    std::vector<OfferedPlugin> plugins;
};

// Writes the demo engine and plugin archives into `files_dir` and returns the
// versions they make up. Each engine archive holds a runnable program named
// "VantleEngine" that prints its arguments and, when VANTLE_ENGINE_MARKER
// names a file, writes its version and arguments there. The windows-x64
// build ships `windows_engine` (the bytes of a Windows program doing the
// same) as bin/VantleEngine.exe, or the shell script when it is empty.
bool build_demo_content(const std::string& files_dir, std::vector<OfferedVersion>& versions, std::string& error,
                        const std::string& windows_engine = {});

// A linux-x64 entry for an existing archive, linked or copied into `files_dir`.
bool add_archive_version(const std::string& files_dir, const std::string& version, const std::string& zip_path,
                         std::vector<OfferedVersion>& versions, std::string& error);

std::string manifest_json(const std::vector<OfferedVersion>& versions);

}  // namespace vantle::devbackend
