#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/error.h"

namespace vantle {

// The launcher's settings, persisted as config.json in the default data root.
// Each has its row in config_keys() (state/config_keys.h): its key, default,
// limits and meaning live there; a new setting is a member here and a row there.
struct LauncherConfig {
    std::string backend_url;
    std::string data_root;  // the download location chosen in Settings; empty: the default data root
    std::int32_t chunk_count = 0;
    std::int64_t max_bandwidth_kbps = 0;  // 0: unlimited
    std::int32_t max_retries = 0;
    // Keep each engine's archive in downloads/ once it is installed (a
    // reinstall then needs no download); false removes it after the install.
    bool keep_archives = false;
    // An install takes the unchanged parts of its archive from an earlier
    // version here (its kept archive or installed files) and downloads the rest.
    bool reuse_earlier_versions = false;
    // A studio's caching mirror: download URLs are tried there first (same
    // path, the mirror's scheme, host and port). Empty: none.
    std::string files_mirror;
    // Values of config.json that were not used as written, each a sentence
    // ("chunk_count is not a number, so its default is used"). Told once at
    // start; never saved.
    std::vector<std::string> ignored;

    // Every setting at its default.
    LauncherConfig();
};

// The backend base URL built into this launcher.
const char* default_backend_url();

// "$APPDATA/VantleLauncher", else "$XDG_DATA_HOME/VantleLauncher", else
// "$HOME/.local/share/VantleLauncher", else the relative "VantleLauncher".
std::string default_data_root();
// This user's own state outside any data root (the command line's session
// file when asked for one): $XDG_STATE_HOME/vantle or ~/.local/state/vantle.
std::string user_state_folder();
std::string effective_data_root(const LauncherConfig& config);

// Defaults, then VANTLE_BACKEND_URL, then config.json in `default_root`
// (VANTLE_FILES_MIRROR and VANTLE_DATA_ROOT win over the file). Never fails;
// `error` receives a parse message for a broken file.
LauncherConfig load_config(const std::string& default_root, ErrorInfo& error);
// Defaults and config.json alone: what a change of one setting is saved over,
// so a value from the environment or the command line is never written down.
LauncherConfig load_config_file(const std::string& default_root, ErrorInfo& error);
[[nodiscard]] bool save_config(const LauncherConfig& config, const std::string& default_root, ErrorInfo& error);

}  // namespace vantle
