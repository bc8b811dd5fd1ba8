#pragma once
#include <string>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace vantle {

// The keys of config.json that people may set by hand, with the kind of
// value each takes; what `vantle config` shows and changes.
struct ConfigKey {
    const char* name;
    enum class Kind { Text, Url, Integer, Flag } kind;
    long long min = 0;  // integers only
    long long max = 0;
    const char* about;
};
const std::vector<ConfigKey>& config_keys();
const ConfigKey* find_config_key(const std::string& name);

// `text` as the JSON value `key` holds, or false with the reason.
[[nodiscard]] bool config_value_from_text(const ConfigKey& key, const std::string& text, JsonValue& value,
                                          ErrorInfo& error);

// config.json of `default_root` as a document: empty when there is none;
// false (and the file left alone) when it does not parse.
[[nodiscard]] bool read_config_document(const std::string& default_root, JsonValue& doc, ErrorInfo& error);
[[nodiscard]] bool write_config_document(const std::string& default_root, const JsonValue& doc, ErrorInfo& error);

}  // namespace vantle
