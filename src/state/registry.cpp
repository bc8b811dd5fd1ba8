/*
 * Keeps the list of installed engines in memory and carries it to and from the registry file as
 * JSON. load fills `engines`, the lookups and edits work on that vector alone, and a change
 * reaches the disk only when save rewrites the whole file. The two JSON converters define the form
 * of one engine for both directions. An engine is identified by version and platform together.
 */
#include "state/registry.h"

#include "core/files.h"
#include "core/json.h"
#include "core/system.h"

namespace vantle {

JsonValue engine_json(const InstalledEngine& e) {
    JsonValue item = JsonValue::object();
    item.set("channel", JsonValue::from_string(e.channel));
    item.set("installed_at", JsonValue::from_string(e.installed_at));
    item.set("path", JsonValue::from_string(e.path));
    item.set("platform", JsonValue::from_string(e.platform));
    item.set("size_bytes", JsonValue::from_int(e.size_bytes));
    item.set("version", JsonValue::from_string(e.version));
    return item;
}

InstalledEngine engine_from_json(const JsonValue& item) {
    // The values are matched to InstalledEngine's members by position. All but size_bytes are
    // strings, so reordering the struct without this list would swap fields and still compile.
    return {get_string(item, "version"),      get_string(item, "platform"),
            get_string(item, "path"),         get_int64(item, "size_bytes", 0),
            get_string(item, "installed_at"), get_string(item, "channel")};
}

bool EngineRegistry::load(ErrorInfo& error) {
    // Cleared before anything can fail: after a failed load the registry is empty, and saving it
    // then would replace the file with an empty list.
    engines.clear();
    std::string text;
    // An unreadable file counts as a registry with no engines, as in a new data root.
    if (!read_text_file(layout.registry_file(), text)) return true;
    JsonValue doc;
    ErrorInfo parse_error;
    if (!parse_json(text, doc, parse_error)) {
        error.set(ErrorCode::UNKNOWN, "registry.json is not valid JSON: " + parse_error.message);
        return false;
    }
    const JsonValue* list = find_member(doc, "engines");
    // Stricter than the plugin list: valid JSON without the array is refused, not taken as
    // "nothing installed".
    if (!list || !list->is_array()) {
        error.set(ErrorCode::UNKNOWN, "registry.json is missing the engines array");
        return false;
    }
    for (const JsonValue& item : list->items) {
        if (!item.is_object()) continue;
        InstalledEngine e = engine_from_json(item);
        if (e.version.empty()) continue;
        engines.push_back(std::move(e));
    }
    return true;
}

bool EngineRegistry::save(ErrorInfo& error) const {
    if (!ensure_directory(layout.root())) {
        error.set(ErrorCode::INSTALL_FAILED, "cannot create launcher data dir " + layout.root());
        return false;
    }
    JsonValue doc = JsonValue::object();
    JsonValue& list = doc.set("engines", JsonValue::array());
    for (const InstalledEngine& e : engines) list.push(engine_json(e));
    doc.set("schema_version", JsonValue::from_int(1));
    ErrorInfo write_error;
    if (!write_text_file_atomic(layout.registry_file(), to_json_text(doc, 2) + "\n", write_error)) {
        error.set(ErrorCode::INSTALL_FAILED, "cannot write registry.json: " + write_error.message);
        return false;
    }
    return true;
}

bool EngineRegistry::contains(const std::string& version, const std::string& platform) const {
    return find(version, platform) != nullptr;
}

const InstalledEngine* EngineRegistry::find(const std::string& version, const std::string& platform) const {
    for (const InstalledEngine& e : engines) {
        // An empty platform matches any, and the first in file order wins. The pointer goes into
        // `engines`, so it must not be used after load, upsert or remove changes the vector.
        if (e.version == version && (platform.empty() || e.platform == platform)) return &e;
    }
    return nullptr;
}

void EngineRegistry::upsert(const InstalledEngine& entry) {
    for (InstalledEngine& e : engines) {
        // Both fields must be equal here; an empty platform is no wildcard as it is in find. A
        // match is replaced in place and keeps its position in the file.
        if (e.version == entry.version && e.platform == entry.platform) {
            e = entry;
            return;
        }
    }
    engines.push_back(entry);
}

bool EngineRegistry::remove(const std::string& version, const std::string& platform) {
    for (auto it = engines.begin(); it != engines.end(); ++it) {
        if (it->version == version && it->platform == platform) {
            // erase invalidates `it`, so the loop has to end here.
            engines.erase(it);
            return true;
        }
    }
    return false;
}

}  // namespace vantle
