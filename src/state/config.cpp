/*
 * Builds the launcher's settings in layers and writes them back. The constructor fills in the
 * defaults from config_keys(), load_config() lays environment variables over them, and config.json
 * comes last except where a row lets its variable win. save_config() goes the other way, merging
 * the rows into the document already on disk. The folder helpers choose a base directory from the
 * first environment variable that is not empty.
 */
#include "state/config.h"

#include <type_traits>
#include <variant>

#include "core/files.h"
#include "core/json.h"
#include "core/paths.h"
#include "core/system.h"
#include "state/config_keys.h"
#include "state/data_layout.h"

namespace vantle {
namespace {

std::string env_or_empty(const char* name) {
    return environment_variable(name);
}

}  // namespace

// A default takes the same route as a typed value: chunk_count's "6" is checked, becomes a JSON
// number and then the integer member. A fallback that fails its own row's check leaves the member
// at its initial value without a message, so a new row's fallback must fit its kind and limits.
LauncherConfig::LauncherConfig() {
    std::vector<std::string> unused;
    for (const ConfigKey& key : config_keys()) {
        JsonValue value;
        ErrorInfo error;
        if (config_value_from_text(key, key.fallback, value, error)) take_config_value(key, value, *this, unused);
    }
}

const char* default_backend_url() { return VANTLE_DEFAULT_BACKEND_URL; }

std::string default_data_root() {
    if (const std::string appdata = env_or_empty("APPDATA"); !appdata.empty()) {
        return join_path(appdata, "VantleLauncher");
    }
    if (const std::string xdg = env_or_empty("XDG_DATA_HOME"); !xdg.empty()) {
        return join_path(xdg, "VantleLauncher");
    }
    if (const std::string home = env_or_empty("HOME"); !home.empty()) {
        return join_path(home, ".local/share/VantleLauncher");
    }
    return "VantleLauncher";
}

std::string user_state_folder() {
    if (const std::string localappdata = env_or_empty("LOCALAPPDATA"); !localappdata.empty()) {
        return join_path(localappdata, "VantleLauncher");
    }
    if (const std::string xdg = env_or_empty("XDG_STATE_HOME"); !xdg.empty()) return join_path(xdg, "vantle");
    if (const std::string home = env_or_empty("HOME"); !home.empty()) return join_path(home, ".local/state/vantle");
    return ".vantle-state";
}

std::string effective_data_root(const LauncherConfig& config) {
    return config.data_root.empty() ? default_data_root() : config.data_root;
}

namespace {

// config.json's values over `config`; `error` when it does not parse. With
// `environment`, a setting whose variable wins over the file keeps its value.
void read_config_file(const std::string& default_root, LauncherConfig& config, bool environment, ErrorInfo& error) {
    std::string text;
    // Having no readable file is not an error: the values already in `config` stand.
    if (!read_text_file(DataLayout(default_root).config_file(), text)) return;
    JsonValue doc;
    if (!parse_json(text, doc, error)) return;
    if (!doc.is_object()) return;
    for (const ConfigKey& key : config_keys()) {
        // With VANTLE_DATA_ROOT=/a and "/b" in the file, /a stays. A base_url in the file does
        // replace VANTLE_BACKEND_URL, because that row has environment_wins false.
        if (environment && key.environment && key.environment_wins && !env_or_empty(key.environment).empty()) continue;
        if (const JsonValue* value = find_member(doc, key.name)) take_config_value(key, *value, config, config.ignored);
    }
}

}  // namespace

LauncherConfig load_config(const std::string& default_root, ErrorInfo& error) {
    LauncherConfig config;
    for (const ConfigKey& key : config_keys()) {
        if (!key.environment) continue;
        if (const std::string value = env_or_empty(key.environment); !value.empty())
            std::visit(
                [&](auto member) {
                    // Only text members take a variable's value. For a number or a flag this
                    // branch is compiled out, so giving such a row a variable also needs a
                    // conversion here.
                    if constexpr (std::is_same_v<std::decay_t<decltype(config.*member)>, std::string>)
                        config.*member = value;
                },
                key.member);
    }
    // Has to follow the variables, since the file overwrites those that do not win over it.
    read_config_file(default_root, config, true, error);
    return config;
}

LauncherConfig load_config_file(const std::string& default_root, ErrorInfo& error) {
    LauncherConfig config;
    read_config_file(default_root, config, false, error);
    return config;
}

bool save_config(const LauncherConfig& config, const std::string& default_root, ErrorInfo& error) {
    // Keys this version does not know are kept for the version that wrote them.
    JsonValue doc;
    std::string old_text;
    ErrorInfo ignored;
    if (!read_text_file(DataLayout(default_root).config_file(), old_text) || !parse_json(old_text, doc, ignored) ||
        !doc.is_object())
        doc = JsonValue::object();
    for (const ConfigKey& key : config_keys()) {
        JsonValue value = config_value_json(config, key);
        // Erasing, not just skipping, is what clears a setting: the old document may still hold
        // the earlier files_mirror.
        if (key.empty_means_unset() && value.text.empty())
            doc.members.erase(key.name);
        else
            doc.set(key.name, std::move(value));
    }
    return write_config_document(default_root, doc, error);
}

}  // namespace vantle
