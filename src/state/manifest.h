#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace vantle {

// The largest archive the launcher will download: sizes from a manifest, a
// grant or a file host beyond this (or below zero) are refused before any
// arithmetic is done with them.
inline constexpr std::int64_t kMaxArchiveBytes = std::int64_t{1} << 42;  // 4 TiB
inline bool plausible_size(std::int64_t bytes) { return bytes >= 0 && bytes <= kMaxArchiveBytes; }

struct ManifestPlugin {
    std::string id;
    std::string name;
    std::string version;
    std::string file;
    std::int64_t size_bytes = 0;
    std::string sha256;
    bool optional = true;
};

struct ManifestVersion {
    std::string version;
    std::string channel;
    std::string platform;
    std::string file;
    std::int64_t size_bytes = 0;
    std::string sha256;
    std::string release_date;
    std::string notes;
    std::vector<ManifestPlugin> plugins;
};

struct Manifest {
    std::int32_t schema_version = 0;
    std::string updated_at;
    std::vector<ManifestVersion> versions;
    // Entries left out, each with why: a bad entry never costs the others.
    std::vector<std::string> skipped;
};

// Parses and validates the document; a version or plugin entry that is not
// whole is left out and named in `skipped`.
[[nodiscard]] bool parse_manifest(std::string_view text, Manifest& manifest, ErrorInfo& error);

// First entry with exactly this version and, unless `platform` is empty, this platform.
// The plugin `id` offered with `version`, or null.
const ManifestPlugin* find_plugin(const ManifestVersion& version, const std::string& id);

std::optional<ManifestVersion> find_version(const Manifest& manifest, const std::string& version,
                                            const std::string& platform);

// Newest entry of the channel and platform (empty matches any); ties go to the first listed.
std::optional<ManifestVersion> latest_version(const Manifest& manifest, const std::string& channel,
                                              const std::string& platform);

// Version numbers in order, <0, 0, >0 like strcmp: "1.2.3-beta" by its
// numeric parts, then its pre-release suffix.
int compare_versions(std::string_view a, std::string_view b);

// True when `a` orders strictly after `b`: by release date text, then by version number.
bool is_newer(const ManifestVersion& a, const ManifestVersion& b);

// Whether `latest` is an update for an installed engine of version `installed_version`.
bool is_update_for(const ManifestVersion& latest, const std::string& installed_version);

}  // namespace vantle
