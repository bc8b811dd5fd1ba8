#include "state/manifest.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "core/json.h"

namespace vantle {
namespace {

struct VersionKey {
    std::vector<long> parts;
    bool prerelease = false;
    std::string suffix;
};

long read_part(const std::string& part) {
    const char* begin = part.c_str();
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(begin, &end, 10);
    if (end == begin || errno == ERANGE || value > INT_MAX || value < INT_MIN) return 0;
    return value;
}

VersionKey parse_version_key(const std::string& version) {
    VersionKey key;
    std::string core = version;
    if (const auto dash = version.find('-'); dash != std::string::npos) {
        core = version.substr(0, dash);
        key.suffix = version.substr(dash + 1);
        key.prerelease = true;
    }
    std::size_t start = 0;
    for (;;) {
        const auto dot = core.find('.', start);
        key.parts.push_back(read_part(core.substr(start, dot == std::string::npos ? std::string::npos : dot - start)));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return key;
}

// <0, 0, >0 like strcmp.
int compare_keys(const VersionKey& a, const VersionKey& b) {
    const std::size_t n = std::max(a.parts.size(), b.parts.size());
    for (std::size_t i = 0; i < n; ++i) {
        const long x = i < a.parts.size() ? a.parts[i] : 0;
        const long y = i < b.parts.size() ? b.parts[i] : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.prerelease != b.prerelease) return a.prerelease ? -1 : 1;
    if (a.prerelease) return a.suffix.compare(b.suffix) < 0 ? -1 : (a.suffix == b.suffix ? 0 : 1);
    return 0;
}

ManifestPlugin read_plugin(const JsonValue& obj) {
    ManifestPlugin p;
    p.id = get_string(obj, "id");
    p.name = get_string(obj, "name");
    p.version = get_string(obj, "version");
    p.file = get_string(obj, "file");
    p.size_bytes = get_int64(obj, "size_bytes", 0);
    p.sha256 = get_string(obj, "sha256");
    if (const JsonValue* opt = find_member(obj, "optional")) p.optional = opt->is_bool() ? opt->boolean : true;
    return p;
}

// The member's text, moved out of the entry (which is read once and dropped).
std::string take_string(JsonValue& entry, const char* key) {
    JsonValue* member = find_member(entry, key);
    if (!member || !member->is_string()) return {};
    return std::move(member->text);
}

bool read_version(JsonValue& entry, ManifestVersion& v, ErrorInfo& error) {
    if (!entry.is_object()) return fail(error, ErrorCode::UNKNOWN, "Manifest version entry is not an object");
    for (const char* key : {"version", "channel", "platform", "file", "sha256"}) {
        const JsonValue* field = find_member(entry, key);
        if (!field || !field->is_string() || field->text.empty()) {
            return fail(error, ErrorCode::UNKNOWN, std::string("Manifest version entry is missing required field '") + key + "'");
        }
    }
    const JsonValue* size = find_member(entry, "size_bytes");
    if (!size || !size->is_number() || !plausible_size(as_int64(*size, -1))) {
        return fail(error, ErrorCode::UNKNOWN, "Manifest version entry has invalid size_bytes");
    }
    v.version = take_string(entry, "version");
    v.channel = take_string(entry, "channel");
    v.platform = take_string(entry, "platform");
    v.file = take_string(entry, "file");
    v.sha256 = take_string(entry, "sha256");
    v.size_bytes = as_int64(*size, 0);
    v.release_date = take_string(entry, "release_date");
    v.notes = take_string(entry, "notes");
    if (const JsonValue* plugins = find_member(entry, "plugins"); plugins && plugins->is_array()) {
        for (const JsonValue& p : plugins->items) {
            if (!p.is_object()) continue;
            ManifestPlugin plugin = read_plugin(p);
            if (plugin.id.empty()) continue;
            if (!plausible_size(plugin.size_bytes))
                return fail(error, ErrorCode::UNKNOWN, "Manifest plugin entry has invalid size_bytes");
            v.plugins.push_back(std::move(plugin));
        }
    }
    return true;
}

}  // namespace

bool parse_manifest(std::string_view text, Manifest& manifest, ErrorInfo& error) {
    // Manifests can list hundreds of thousands of builds: each entry is turned
    // into its record as it is read, never kept as a whole document.
    Manifest result;
    // The shortest entry takes some 80 bytes of text: room for every entry up
    // front, so the list is never moved while it grows (pages never written
    // stay unused).
    result.versions.reserve(text.size() / 80);
    ErrorInfo entry_error;
    const JsonElementSink each = [&](JsonValue&& entry, ErrorInfo&) {
        if (!entry_error.ok()) return true;  // the first bad entry is reported, after the schema check
        ManifestVersion v;
        if (read_version(entry, v, entry_error)) result.versions.push_back(std::move(v));
        return true;
    };
    JsonValue doc;
    ErrorInfo parse_error;
    if (!parse_json_streaming(text, "versions", each, doc, parse_error))
        return fail(error, ErrorCode::UNKNOWN, "Manifest is not valid JSON: " + parse_error.message);
    if (!doc.is_object()) return fail(error, ErrorCode::UNKNOWN, "Manifest root must be a JSON object");
    const JsonValue* schema = find_member(doc, "schema_version");
    if (!schema || !schema->is_number()) return fail(error, ErrorCode::UNKNOWN, "Manifest is missing schema_version");
    const auto schema_version = static_cast<std::int32_t>(as_int64(*schema, 0));
    if (schema_version != 1) {
        return fail(error, ErrorCode::UNKNOWN, "Unsupported manifest schema_version " + std::to_string(schema_version) + " (expected 1)");
    }
    const JsonValue* versions = find_member(doc, "versions");
    if (!versions || !versions->is_array()) return fail(error, ErrorCode::UNKNOWN, "Manifest is missing the versions array");
    if (!entry_error.ok()) {
        error = entry_error;
        return false;
    }
    result.schema_version = schema_version;
    result.updated_at = get_string(doc, "updated_at");
    manifest = std::move(result);
    return true;
}

std::optional<ManifestVersion> find_version(const Manifest& manifest, const std::string& version,
                                            const std::string& platform) {
    for (const ManifestVersion& v : manifest.versions) {
        if (v.version == version && (platform.empty() || v.platform == platform)) return v;
    }
    return std::nullopt;
}

std::optional<ManifestVersion> latest_version(const Manifest& manifest, const std::string& channel,
                                              const std::string& platform) {
    const ManifestVersion* best = nullptr;
    for (const ManifestVersion& v : manifest.versions) {
        if (!channel.empty() && v.channel != channel) continue;
        if (!platform.empty() && v.platform != platform) continue;
        if (!best || is_newer(v, *best)) best = &v;
    }
    if (!best) return std::nullopt;
    return *best;
}

bool is_newer(const ManifestVersion& a, const ManifestVersion& b) {
    if (a.release_date != b.release_date) return b.release_date < a.release_date;
    return compare_keys(parse_version_key(a.version), parse_version_key(b.version)) > 0;
}

const ManifestPlugin* find_plugin(const ManifestVersion& version, const std::string& id) {
    for (const ManifestPlugin& plugin : version.plugins)
        if (plugin.id == id) return &plugin;
    return nullptr;
}

bool is_update_for(const ManifestVersion& latest, const std::string& installed_version) {
    if (latest.version == installed_version) return false;
    ManifestVersion installed;
    installed.version = installed_version;
    return is_newer(latest, installed);
}

}  // namespace vantle
