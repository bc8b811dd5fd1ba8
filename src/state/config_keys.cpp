/*
 * Holds the table of settings and the conversions that work from it. Each row points at its
 * LauncherConfig member, and std::visit on that pointer picks the code for the member's type, so
 * the functions need no case per setting. Typed text goes through config_value_from_text(), which
 * refuses what does not fit, while values from config.json go through take_config_value(), which
 * corrects or skips them and leaves a note. The last two functions read and write the whole
 * document and know nothing of the rows.
 */
#include "state/config_keys.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>

#include "core/files.h"
#include "core/paths.h"
#include "core/system.h"
#include "core/web_address.h"
#include "state/data_layout.h"

namespace vantle {

// The table is built on the first call and lives until the program ends, so pointers to its rows
// stay valid. Being local to the function, it is also ready for a LauncherConfig constructed
// during static initialisation.
const std::vector<ConfigKey>& config_keys() {
    using K = ConfigKey::Kind;
    using C = LauncherConfig;
    // Values are given in the order of ConfigKey's fields, so text settings and flags write 0, 0
    // for the limits they do not use in order to reach `about`. Rows that stop there have no
    // environment variable.
    static const std::vector<ConfigKey> keys = {
        {"base_url", K::Url, &C::backend_url, VANTLE_DEFAULT_BACKEND_URL, 0, 0, "the backend's address",
         "VANTLE_BACKEND_URL", false},
        {"chunk_count", K::Integer, &C::chunk_count, "6", 1, 16, "parallel connections per download"},
        {"max_bandwidth_kbps", K::Integer, &C::max_bandwidth_kbps, "0", 0, 1'000'000'000,
         "download limit in KiB/s, 0 for none"},
        {"max_retries", K::Integer, &C::max_retries, "3", 0, 10, "retries of a failed download"},
        {"keep_archives", K::Flag, &C::keep_archives, "true", 0, 0, "keep each engine's archive after its install"},
        {"reuse_earlier_versions", K::Flag, &C::reuse_earlier_versions, "true", 0, 0,
         "take what did not change from a version on this machine and download only the rest"},
        {"files_mirror", K::OptionalUrl, &C::files_mirror, "", 0, 0,
         "a studio mirror downloads are fetched through first", "VANTLE_FILES_MIRROR", true},
        {"data_root", K::FullPath, &C::data_root, "", 0, 0,
         "where engines and downloads live (the download location)", "VANTLE_DATA_ROOT", true},
    };
    return keys;
}

// The match is exact, including case. An unknown name gives null, which the caller has to test
// for.
const ConfigKey* find_config_key(const std::string& name) {
    for (const ConfigKey& key : config_keys())
        if (name == key.name) return &key;
    return nullptr;
}

std::vector<std::string> config_key_names() {
    std::vector<std::string> names;
    for (const ConfigKey& key : config_keys()) names.emplace_back(key.name);
    return names;
}

namespace {

// Why `text` is not a value of `kind`, or "" when it is one.
std::string text_refusal(ConfigKey::Kind kind, const std::string& text) {
    using K = ConfigKey::Kind;
    switch (kind) {
        case K::Url: return is_web_address(text) ? "" : "is not an http:// or https:// address";
        case K::OptionalUrl:
            return text.empty() || is_web_address(text) ? "" : "is not an http:// or https:// address";
        // Having a root directory is the test, not merely naming a drive: "/srv/engines" passes
        // and "engines" does not, and on Windows "C:engines" is refused because it depends on that
        // drive's current folder.
        case K::FullPath: return text.empty() || fs_path(text).has_root_directory() ? "" : "is not a full path";
        // Numbers and flags have no text rule here; both callers check them in their own branches.
        case K::Integer:
        case K::Flag: break;
    }
    return "";
}

// Completes the sentence begun in config_value_from_text(), as in "chunk_count takes a whole
// number from 1 to 16". The limits come from the row, so the message follows a change of the
// table.
std::string takes(const ConfigKey& key) {
    using K = ConfigKey::Kind;
    switch (key.kind) {
        case K::Url: return "an http:// or https:// address with a host";
        case K::OptionalUrl: return "an http:// or https:// address with a host, or nothing";
        case K::FullPath: return "a folder by its full path";
        case K::Integer: return "a whole number from " + std::to_string(key.min) + " to " + std::to_string(key.max);
        case K::Flag: return "true or false";
    }
    return "";
}

}  // namespace

// Strict where take_config_value() is lenient: "17" for chunk_count is refused here, while 17 in
// config.json becomes 16. On a refusal `value` is left untouched.
bool config_value_from_text(const ConfigKey& key, const std::string& text, JsonValue& value, ErrorInfo& error) {
    using K = ConfigKey::Kind;
    const auto refuse = [&] {
        return fail(error, ErrorCode::INVALID_SETTING, std::string(key.name) + " takes " + takes(key));
    };
    switch (key.kind) {
        case K::Url:
        case K::OptionalUrl:
        case K::FullPath:
            // Only whether there is a reason counts here; the message tells what the setting takes
            // instead.
            if (!text_refusal(key.kind, text).empty()) return refuse();
            value = JsonValue::from_string(text);
            return true;
        case K::Flag:
            // Just these two spellings count, so "1", "yes" and "True" are refused.
            if (text != "true" && text != "false") return refuse();
            value = JsonValue::from_bool(text == "true");
            return true;
        case K::Integer: {
            char* end = nullptr;
            // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE
            // would make a good number look too large.
            errno = 0;
            const long long n = std::strtoll(text.c_str(), &end, 10);
            // Empty text needs its own test: strtoll returns 0 for it with `end` at the
            // terminator, which would pass as a valid 0 for max_retries. The test of *end refuses
            // trailing characters, as in "6x".
            if (text.empty() || *end != '\0' || errno == ERANGE || n < key.min || n > key.max) return refuse();
            value = JsonValue::from_int(n);
            return true;
        }
    }
    return false;
}

// Gives the spelling that config_value_from_text() reads, so a value within its row's rules can be
// shown and entered again unchanged.
std::string config_value_text(const LauncherConfig& config, const ConfigKey& key) {
    return std::visit(
        [&config](auto member) -> std::string {
            const auto& field = config.*member;
            using Field = std::decay_t<decltype(field)>;
            if constexpr (std::is_same_v<Field, std::string>) return field;
            else if constexpr (std::is_same_v<Field, bool>) return field ? "true" : "false";
            else return std::to_string(field);
        },
        key.member);
}

// The JSON type follows the member's type, which is also the type take_config_value() asks for on
// the next load. Both integer widths share the last branch.
JsonValue config_value_json(const LauncherConfig& config, const ConfigKey& key) {
    return std::visit(
        [&config](auto member) -> JsonValue {
            const auto& field = config.*member;
            using Field = std::decay_t<decltype(field)>;
            if constexpr (std::is_same_v<Field, std::string>) return JsonValue::from_string(field);
            else if constexpr (std::is_same_v<Field, bool>) return JsonValue::from_bool(field);
            else return JsonValue::from_int(field);
        },
        key.member);
}

void take_config_value(const ConfigKey& key, const JsonValue& value, LauncherConfig& config,
                       std::vector<std::string>& notes) {
    const std::string name = key.name;
    // Returns nothing, so `return wrong(...)` below both adds the note and leaves the visitor
    // before the field is assigned.
    const auto wrong = [&](const std::string& why) { notes.push_back(name + " " + why + ", so its default is used"); };
    std::visit(
        [&](auto member) {
            auto& field = config.*member;
            using Field = std::decay_t<decltype(field)>;
            if constexpr (std::is_same_v<Field, std::string>) {
                if (!value.is_string()) return wrong("is not text");
                // The same rule as for typed text, so a hand-edited file cannot bring in an
                // address or path that config_value_from_text() would refuse.
                if (const std::string why = text_refusal(key.kind, value.text); !why.empty()) return wrong(why);
                field = value.text;
            } else if constexpr (std::is_same_v<Field, bool>) {
                if (!value.is_bool()) return wrong("is not true or false");
                field = value.boolean;
            } else {
                if (!value.is_number()) return wrong("is not a number");
                const std::int64_t n = as_int64(value, 0);
                // The row's limits are narrowed to what the member can hold, so the cast below
                // loses nothing even if a row's max exceeds a 32-bit member. For chunk_count 40
                // the bounds are 1 and 16, `used` is 16, and the note reads "chunk_count 40 is
                // more than 16, so 16 is used".
                const std::int64_t used = std::clamp<std::int64_t>(
                    n, std::max<std::int64_t>(key.min, std::numeric_limits<Field>::min()),
                    std::min<std::int64_t>(key.max, std::numeric_limits<Field>::max()));
                if (used != n)
                    notes.push_back(name + " " + std::to_string(n) + " is " + (n < used ? "less" : "more") + " than " +
                                    std::to_string(used) + ", so " + std::to_string(used) + " is used");
                field = static_cast<Field>(used);
            }
        },
        key.member);
}

bool read_config_document(const std::string& default_root, JsonValue& doc, ErrorInfo& error) {
    const std::string path = DataLayout(default_root).config_file();
    std::string text;
    // Set before the file is read, so a missing file yields an empty object that callers can add
    // members to.
    doc = JsonValue::object();
    if (!read_text_file(path, text)) return true;
    ErrorInfo parse_error;
    if (!parse_json(text, doc, parse_error) || !doc.is_object()) {
        // Drops whatever the parser left behind, or a document that is an array or a plain value,
        // so `doc` is an object on failure too.
        doc = JsonValue::object();
        // A parse error that is still ok() means the text was valid JSON but not an object, and
        // the message says which of the two happened.
        return fail(error, ErrorCode::INVALID_SETTING,
                    path + " cannot be read (" + (parse_error.ok() ? "not a JSON object" : parse_error.message) +
                        "); it is left as it is and the defaults apply");
    }
    return true;
}

bool write_config_document(const std::string& default_root, const JsonValue& doc, ErrorInfo& error) {
    // The data root may not exist before the first save, and the file cannot be created without
    // it.
    if (!ensure_directory(default_root)) return fail(error, ErrorCode::UNKNOWN, "cannot create config dir " + default_root);
    return write_text_file_atomic(DataLayout(default_root).config_file(), to_json_text(doc, 2) + "\n", error);
}

}  // namespace vantle
