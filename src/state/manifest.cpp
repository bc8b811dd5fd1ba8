#include "state/manifest.h"

#include <cerrno>
#include <climits>
#include <array>
#include <charconv>
#include <cstdlib>
#include <utility>
#include <string_view>

#include "core/json.h"
#include "core/system.h"

namespace vantle {
namespace {

// A version is compared part by part without building anything: it is asked
// for every entry of manifests with hundreds of thousands of them.
// "1.2.3-beta": numeric parts before the first "-", then the pre-release
// suffix; a part that is not a number counts as 0.
long read_part(std::string_view part) {
    // Digits first, as almost every version has them: read directly.
    if (!part.empty() && part.front() >= '0' && part.front() <= '9') {
        long value = 0;
        const auto [end, problem] = std::from_chars(part.data(), part.data() + part.size(), value);
        (void)end;
        return problem == std::errc() && value <= INT_MAX ? value : 0;
    }
    // Otherwise strtol's reading (leading blanks, a sign, digits, anything
    // after ignored), on a copy that ends where the part does.
    char buffer[64];
    if (part.size() >= sizeof buffer) return 0;
    part.copy(buffer, part.size());
    buffer[part.size()] = '\0';
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(buffer, &end, 10);
    if (end == buffer || errno == ERANGE || value > INT_MAX || value < INT_MIN) return 0;
    return value;
}

// The next part of `rest` (consumed); `done` once the last one was read.
long next_part(std::string_view& rest, bool& done) {
    const auto dot = rest.find('.');
    const long value = read_part(rest.substr(0, dot));
    if (dot == std::string_view::npos) done = true;
    else rest.remove_prefix(dot + 1);
    return value;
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

// One version entry, read member by member as the parser meets them (a
// repeated key replaces the earlier value, as in any JSON object), then
// checked as a whole.
class EntryReader {
public:
    void member(std::string_view key, JsonValue&& value) {
        if (key == "version") take(value, v_.version, 0);
        else if (key == "channel") take(value, v_.channel, 1);
        else if (key == "platform") take(value, v_.platform, 2);
        else if (key == "file") take(value, v_.file, 3);
        else if (key == "sha256") take(value, v_.sha256, 4);
        else if (key == "release_date") v_.release_date = value.is_string() ? std::move(value.text) : std::string();
        else if (key == "notes") v_.notes = value.is_string() ? std::move(value.text) : std::string();
        else if (key == "size_bytes") {
            size_ok_ = value.is_number() && plausible_size(as_int64(value, -1));
            v_.size_bytes = size_ok_ ? as_int64(value, 0) : 0;
        } else if (key == "plugins") {
            plugins_ = std::move(value);
        }
    }

    // The record, or false with the entry's first problem; ready for the next entry either way.
    bool finish(ManifestVersion& out, ErrorInfo& error) {
        EntryReader entry = std::exchange(*this, EntryReader{});
        std::swap(skipped_plugins, entry.skipped_plugins);
        for (std::size_t i = 0; i < kRequired.size(); ++i) {
            if (!entry.have_[i])
                return fail(error, ErrorCode::UNKNOWN,
                            std::string("Manifest version entry is missing required field '") + kRequired[i] + "'");
        }
        if (!entry.size_ok_)
            return fail(error, ErrorCode::UNKNOWN,
                        "Manifest version entry " + (entry.v_.version.empty() ? "" : entry.v_.version + " ") +
                            "has invalid size_bytes");
        out = std::move(entry.v_);
        if (entry.plugins_.is_array()) {
            for (const JsonValue& p : entry.plugins_.items) {
                if (!p.is_object()) continue;
                ManifestPlugin plugin = read_plugin(p);
                if (plugin.id.empty()) continue;
                if (!plausible_size(plugin.size_bytes)) {
                    skipped_plugins.push_back("Manifest plugin entry " + plugin.id + " of version " + out.version +
                                              " has invalid size_bytes");
                    continue;
                }
                out.plugins.push_back(std::move(plugin));
            }
        }
        return true;
    }

    // Plugins left out of the entries finished so far, and why.
    std::vector<std::string> skipped_plugins;

private:
    static constexpr std::array<const char*, 5> kRequired = {"version", "channel", "platform", "file", "sha256"};

    // A required text: present, a string and not empty.
    void take(JsonValue& value, std::string& field, std::size_t required) {
        have_[required] = value.is_string() && !value.text.empty();
        field = have_[required] ? std::move(value.text) : std::string();
    }

    ManifestVersion v_;
    std::array<bool, kRequired.size()> have_{};
    bool size_ok_ = false;
    JsonValue plugins_;
};

}  // namespace

int compare_versions(std::string_view a, std::string_view b) {
    const auto a_dash = a.find('-');
    const auto b_dash = b.find('-');
    std::string_view a_rest = a.substr(0, a_dash);
    std::string_view b_rest = b.substr(0, b_dash);
    bool a_done = false, b_done = false;
    while (!a_done || !b_done) {
        const long x = a_done ? 0 : next_part(a_rest, a_done);
        const long y = b_done ? 0 : next_part(b_rest, b_done);
        if (x != y) return x < y ? -1 : 1;
    }
    const bool a_pre = a_dash != std::string_view::npos;
    const bool b_pre = b_dash != std::string_view::npos;
    if (a_pre != b_pre) return a_pre ? -1 : 1;
    if (!a_pre) return 0;
    const int order = a.substr(a_dash + 1).compare(b.substr(b_dash + 1));
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

bool parse_manifest(std::string_view text, Manifest& manifest, ErrorInfo& error) {
    // Manifests can list hundreds of thousands of builds: each entry is turned
    // into its record as it is read, never kept as a whole document.
    Manifest result;
    // The shortest entry takes some 80 bytes of text: room for every entry up
    // front, so the list is never moved while it grows (pages never written
    // stay unused).
    result.versions.reserve(text.size() / 80);
    advise_huge_pages(result.versions.data(), result.versions.capacity() * sizeof(ManifestVersion));
    // A bad entry is left out with a note; the rest are used (after the schema check).
    std::vector<std::string> skipped;
    EntryReader reader;
    const JsonStreamSink each{
        [&reader](std::string_view key, JsonValue&& value, ErrorInfo&) {
            reader.member(key, std::move(value));
            return true;
        },
        [&](ErrorInfo&) {
            ManifestVersion v;
            ErrorInfo problem;
            if (reader.finish(v, problem)) result.versions.push_back(std::move(v));
            else skipped.push_back(problem.message);
            return true;
        },
        [&](JsonValue&&, ErrorInfo&) {
            skipped.push_back("Manifest version entry is not an object");
            return true;
        },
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
    skipped.insert(skipped.end(), reader.skipped_plugins.begin(), reader.skipped_plugins.end());
    result.skipped = std::move(skipped);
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
    return compare_versions(a.version, b.version) > 0;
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
