#pragma once
#include <cstdint>
#include <string>

#include "core/error.h"

namespace vantle {

// The launcher's settings, persisted as config.json in the default data root.
struct LauncherConfig {
    std::string backend_url;
    std::string data_root;  // override; empty means the default data root. Never saved.
    std::int32_t chunk_count = 6;
    std::int64_t max_bandwidth_kbps = 0;  // 0: unlimited
    std::int32_t max_retries = 3;

    LauncherConfig();
};

// The backend base URL built into this launcher.
const char* default_backend_url();

// "$APPDATA/VantleLauncher", else "$XDG_DATA_HOME/VantleLauncher", else
// "$HOME/.local/share/VantleLauncher", else the relative "VantleLauncher".
std::string default_data_root();
std::string effective_data_root(const LauncherConfig& config);

// Defaults, then VANTLE_BACKEND_URL / VANTLE_DATA_ROOT, then config.json in
// `default_root`. Never fails; `error` receives a parse message for a broken file.
LauncherConfig load_config(const std::string& default_root, ErrorInfo& error);
[[nodiscard]] bool save_config(const LauncherConfig& config, const std::string& default_root, ErrorInfo& error);

}  // namespace vantle
