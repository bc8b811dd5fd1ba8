#pragma once
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "state/config.h"

namespace vantle {

// One row per setting: everything that loads, saves, checks, lists or
// explains a setting reads it from here, so a new setting is one row (and
// its member in LauncherConfig).
struct ConfigKey {
    enum class Kind {
        Url,          // an http:// or https:// address with a host
        OptionalUrl,  // the same, or empty for none
        FullPath,     // a folder by its full path, or empty for the default
        Integer,      // a whole number from min to max
        Flag,         // true or false
    };
    using Member = std::variant<std::string LauncherConfig::*, std::int32_t LauncherConfig::*,
                                std::int64_t LauncherConfig::*, bool LauncherConfig::*>;

    const char* name;  // in config.json and `vantle config`
    Kind kind;
    Member member;
    const char* fallback;  // the default, written as `vantle config set` takes it
    long long min = 0;     // integers only
    long long max = 0;
    const char* about;
    // A variable of the environment that sets it, and whether that wins over
    // config.json (otherwise the file wins over it).
    const char* environment = nullptr;
    bool environment_wins = false;

    // An empty text is "not set": never written to config.json.
    bool empty_means_unset() const { return kind == Kind::OptionalUrl || kind == Kind::FullPath; }
};
const std::vector<ConfigKey>& config_keys();
const ConfigKey* find_config_key(const std::string& name);
std::vector<std::string> config_key_names();

// `text` as the JSON value `key` holds, or false with the reason; what
// `vantle config set` and the Settings page accept.
[[nodiscard]] bool config_value_from_text(const ConfigKey& key, const std::string& text, JsonValue& value,
                                          ErrorInfo& error);
// The setting's value in `config`, as text and as config.json holds it.
std::string config_value_text(const LauncherConfig& config, const ConfigKey& key);
JsonValue config_value_json(const LauncherConfig& config, const ConfigKey& key);
// Sets `key` in `config` from config.json's `value`. A value of the wrong kind
// leaves the setting as it is, a number out of range is brought into range;
// either way `notes` says so in a sentence.
void take_config_value(const ConfigKey& key, const JsonValue& value, LauncherConfig& config,
                       std::vector<std::string>& notes);

// config.json of `default_root` as a document: empty when there is none;
// false (and the file left alone) when it does not parse.
[[nodiscard]] bool read_config_document(const std::string& default_root, JsonValue& doc, ErrorInfo& error);
[[nodiscard]] bool write_config_document(const std::string& default_root, const JsonValue& doc, ErrorInfo& error);

}  // namespace vantle
