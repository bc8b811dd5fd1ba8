/*
 * Reads and writes one engine's plugin list as JSON, between the file that DataLayout::plugin_list
 * names and a PluginList in memory. A change is a round trip: load the list, edit it, often
 * through a pointer from find_plugin, and save it whole, since saving replaces the file's contents
 * and merges nothing. No lock is taken here, so a writer has to hold one across the whole round
 * trip.
 */
#include "core/files.h"
#include "core/json.h"
#include "core/system.h"
#include "state/plugin_list.h"

namespace vantle {

bool load_plugin_list(const DataLayout& layout, const std::string& engine, PluginList& list, ErrorInfo& error) {
    list.clear();
    std::string text;
    // A file that cannot be read gives an empty list and success, so an engine without
    // plugins.json simply has no plugins.
    if (!read_text_file(layout.plugin_list(engine), text)) return true;
    JsonValue doc;
    ErrorInfo parse_error;
    if (!parse_json(text, doc, parse_error)) {
        error.set(ErrorCode::UNKNOWN, "plugins.json is not valid JSON: " + parse_error.message);
        return false;
    }
    const JsonValue* plugins = find_member(doc, "plugins");
    // Only text that does not parse is an error; valid JSON without a plugins array loads as an
    // empty list.
    if (!plugins || !plugins->is_array()) return true;
    for (const JsonValue& item : plugins->items) {
        if (!item.is_object()) continue;
        PluginEntry p;
        p.id = get_string(item, "id");
        p.version = get_string(item, "version");
        p.path = get_string(item, "path");
        p.enabled = get_bool(item, "enabled", true);
        // The id is the key find_plugin matches on. An entry dropped here is also gone from the
        // file after the next save.
        if (p.id.empty()) continue;
        list.push_back(std::move(p));
    }
    return true;
}

bool save_plugin_list(const DataLayout& layout, const std::string& engine, const PluginList& list, ErrorInfo& error) {
    if (!ensure_directory(layout.engine(engine))) {
        error.set(ErrorCode::INSTALL_FAILED, "cannot create engine dir for " + engine);
        return false;
    }
    JsonValue doc = JsonValue::object();
    JsonValue& plugins = doc.set("plugins", JsonValue::array());
    for (const PluginEntry& p : list) {
        JsonValue item = JsonValue::object();
        item.set("enabled", JsonValue::from_bool(p.enabled));
        item.set("id", JsonValue::from_string(p.id));
        item.set("path", JsonValue::from_string(p.path));
        item.set("version", JsonValue::from_string(p.version));
        plugins.push(std::move(item));
    }
    doc.set("schema_version", JsonValue::from_int(1));
    ErrorInfo write_error;
    if (!write_text_file_atomic(layout.plugin_list(engine), to_json_text(doc, 2) + "\n", write_error)) {
        error.set(ErrorCode::INSTALL_FAILED, "cannot write plugins.json: " + write_error.message);
        return false;
    }
    return true;
}

bool load_list_or_keep_damaged(const DataLayout& layout, const std::string& engine, PluginList& list,
                               ErrorInfo& error) {
    // The parse failure goes into a local, so `error` is touched only when the damaged file cannot
    // be set aside.
    if (ErrorInfo damaged; load_plugin_list(layout, engine, list, damaged)) return true;
    list.clear();
    // An empty result means the file was not moved. Going on would let the caller's save overwrite
    // the only copy of the damaged list.
    if (!keep_as_damaged(layout.plugin_list(engine)).empty()) return true;
    return fail(error, ErrorCode::INSTALL_FAILED,
                "plugins.json of Vantle " + engine + " is damaged and cannot be set aside.");
}

PluginEntry* find_plugin(PluginList& list, const std::string& plugin_id) {
    for (PluginEntry& p : list)
        if (p.id == plugin_id) return &p;
    return nullptr;
}

const PluginEntry* find_plugin(const PluginList& list, const std::string& plugin_id) {
    for (const PluginEntry& p : list)
        if (p.id == plugin_id) return &p;
    return nullptr;
}

}  // namespace vantle
