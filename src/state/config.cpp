#include "state/config.h"

#include "state/data_layout.h"

#include <cstdlib>

#include <algorithm>
#include <limits>
#include <cstdint>
#include <type_traits>

#include "core/files.h"
#include "core/json.h"
#include "core/paths.h"
#include "core/system.h"
#include "core/web_address.h"

namespace vantle {
namespace {

std::string env_or_empty(const char* name) {
    return environment_variable(name);
}

std::int32_t clamp_chunks(std::int32_t n) {
    if (n <= 0) return 1;
    if (n > 16) return 16;
    return n;
}

}  // namespace

LauncherConfig::LauncherConfig() : backend_url(default_backend_url()) {}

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

// The file's values over `config`; false (and `error`) when it does not parse.
void read_config_file(const std::string& default_root, LauncherConfig& config, bool environment, ErrorInfo& error) {
    std::string text;
    if (!read_text_file(DataLayout(default_root).config_file(), text)) return;
    JsonValue doc;
    if (!parse_json(text, doc, error)) return;
    if (!doc.is_object()) return;
    // A value of the wrong kind is ignored, and said so: the default stands in.
    auto ignored = [&config](const char* key, const char* why) { config.ignored.push_back(std::string(key) + " " + why); };
    auto take_text = [&](const char* key, std::string& field, auto&& usable, const char* why) {
        const JsonValue* v = find_member(doc, key);
        if (!v) return;
        if (!v->is_string()) return ignored(key, "is not text");
        if (!usable(v->text)) return ignored(key, why);
        field = v->text;
    };
    // Counts out of range are brought into range where they are used.
    auto take_number = [&](const char* key, auto& field) {
        const JsonValue* v = find_member(doc, key);
        if (!v) return;
        if (!v->is_number()) return ignored(key, "is not a number");
        using Field = std::remove_reference_t<decltype(field)>;
        const std::int64_t n = std::clamp<std::int64_t>(as_int64(*v, 0), std::numeric_limits<Field>::min(),
                                                        std::numeric_limits<Field>::max());
        field = static_cast<Field>(n);
    };
    take_text("base_url", config.backend_url, [](const std::string& t) { return is_web_address(t); },
              "is not an http:// or https:// address");
    take_number("chunk_count", config.chunk_count);
    take_number("max_retries", config.max_retries);
    std::int64_t kbps = config.max_bandwidth_kbps;
    take_number("max_bandwidth_kbps", kbps);
    if (kbps < 0) ignored("max_bandwidth_kbps", "is negative");
    else config.max_bandwidth_kbps = kbps;
    if (const JsonValue* v = find_member(doc, "keep_archives")) {
        if (v->is_bool()) config.keep_archives = v->boolean;
        else ignored("keep_archives", "is not true or false");
    }
    if (!environment || env_or_empty("VANTLE_FILES_MIRROR").empty())
        take_text("files_mirror", config.files_mirror,
                  [](const std::string& t) { return t.empty() || is_web_address(t); },
                  "is not an http:// or https:// address");
    if (!environment || env_or_empty("VANTLE_DATA_ROOT").empty())
        take_text("data_root", config.data_root,
                  [](const std::string& t) { return t.empty() || fs_path(t).has_root_directory(); }, "is not a full path");
}

}  // namespace

LauncherConfig load_config(const std::string& default_root, ErrorInfo& error) {
    LauncherConfig config;
    if (const std::string url = env_or_empty("VANTLE_BACKEND_URL"); !url.empty()) config.backend_url = url;
    if (const std::string root = env_or_empty("VANTLE_DATA_ROOT"); !root.empty()) config.data_root = root;
    config.files_mirror = env_or_empty("VANTLE_FILES_MIRROR");  // wins over the file
    read_config_file(default_root, config, true, error);
    config.chunk_count = clamp_chunks(config.chunk_count);
    return config;
}

LauncherConfig load_config_file(const std::string& default_root, ErrorInfo& error) {
    LauncherConfig config;
    read_config_file(default_root, config, false, error);
    config.chunk_count = clamp_chunks(config.chunk_count);
    return config;
}

bool save_config(const LauncherConfig& config, const std::string& default_root, ErrorInfo& error) {
    if (!ensure_directory(default_root)) {
        return fail(error, ErrorCode::UNKNOWN, "cannot create config dir " + default_root);
    }
    // Keys this version does not know are kept for the version that wrote them.
    JsonValue doc;
    std::string old_text;
    ErrorInfo ignored;
    if (!read_text_file(DataLayout(default_root).config_file(), old_text) || !parse_json(old_text, doc, ignored) ||
        !doc.is_object())
        doc = JsonValue::object();
    doc.set("base_url", JsonValue::from_string(config.backend_url));
    doc.set("chunk_count", JsonValue::from_int(config.chunk_count));
    doc.set("max_bandwidth_kbps", JsonValue::from_int(config.max_bandwidth_kbps));
    doc.set("max_retries", JsonValue::from_int(config.max_retries));
    doc.set("keep_archives", JsonValue::from_bool(config.keep_archives));
    if (config.files_mirror.empty())
        doc.members.erase("files_mirror");
    else
        doc.set("files_mirror", JsonValue::from_string(config.files_mirror));
    if (config.data_root.empty())
        doc.members.erase("data_root");
    else
        doc.set("data_root", JsonValue::from_string(config.data_root));
    return write_text_file_atomic(DataLayout(default_root).config_file(), to_json_text(doc, 2) + "\n", error);
}

}  // namespace vantle
