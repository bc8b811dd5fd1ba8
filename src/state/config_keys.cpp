#include "state/config_keys.h"

#include "core/web_address.h"

#include <cerrno>
#include <cstdlib>

#include "core/files.h"
#include "core/system.h"
#include "state/data_layout.h"

namespace vantle {

const std::vector<ConfigKey>& config_keys() {
    using K = ConfigKey::Kind;
    static const std::vector<ConfigKey> keys = {
        {"base_url", K::Url, 0, 0, "the backend's address"},
        {"chunk_count", K::Integer, 1, 16, "parallel connections per download"},
        {"max_bandwidth_kbps", K::Integer, 0, 1'000'000'000, "download limit in KiB/s, 0 for none"},
        {"max_retries", K::Integer, 0, 10, "retries of a failed download"},
        {"keep_archives", K::Flag, 0, 0, "keep each engine's archive after its install"},
        {"files_mirror", K::Url, 0, 0, "a studio mirror downloads are fetched through first"},
        {"data_root", K::Text, 0, 0, "where engines and downloads live (the download location)"},
    };
    return keys;
}

const ConfigKey* find_config_key(const std::string& name) {
    for (const ConfigKey& key : config_keys())
        if (name == key.name) return &key;
    return nullptr;
}

bool config_value_from_text(const ConfigKey& key, const std::string& text, JsonValue& value, ErrorInfo& error) {
    using K = ConfigKey::Kind;
    switch (key.kind) {
        case K::Text: value = JsonValue::from_string(text); return true;
        case K::Url:
            if (!is_web_address(text))
                return fail(error, ErrorCode::UNKNOWN, std::string(key.name) + " takes an http:// or https:// address with a host");
            value = JsonValue::from_string(text);
            return true;
        case K::Flag:
            if (text != "true" && text != "false")
                return fail(error, ErrorCode::UNKNOWN, std::string(key.name) + " takes true or false");
            value = JsonValue::from_bool(text == "true");
            return true;
        case K::Integer: {
            char* end = nullptr;
            errno = 0;
            const long long n = std::strtoll(text.c_str(), &end, 10);
            if (text.empty() || *end != '\0' || errno == ERANGE || n < key.min || n > key.max)
                return fail(error, ErrorCode::UNKNOWN,
                            std::string(key.name) + " takes a whole number from " + std::to_string(key.min) + " to " +
                                std::to_string(key.max));
            value = JsonValue::from_int(n);
            return true;
        }
    }
    return false;
}

bool read_config_document(const std::string& default_root, JsonValue& doc, ErrorInfo& error) {
    const std::string path = DataLayout(default_root).config_file();
    std::string text;
    doc = JsonValue::object();
    if (!read_text_file(path, text)) return true;
    ErrorInfo parse_error;
    if (!parse_json(text, doc, parse_error) || !doc.is_object()) {
        doc = JsonValue::object();
        return fail(error, ErrorCode::UNKNOWN,
                    path + " cannot be read (" + (parse_error.ok() ? "not a JSON object" : parse_error.message) +
                        "); it is left as it is and the defaults apply");
    }
    return true;
}

bool write_config_document(const std::string& default_root, const JsonValue& doc, ErrorInfo& error) {
    if (!ensure_directory(default_root)) return fail(error, ErrorCode::UNKNOWN, "cannot create config dir " + default_root);
    return write_text_file_atomic(DataLayout(default_root).config_file(), to_json_text(doc, 2) + "\n", error);
}

}  // namespace vantle
