/*
 * Shows and edits config.json one key at a time. The command checks the action and its word count,
 * reads the document, and then lists, gets, sets or unsets. Listing compares the file's raw values
 * with the loaded configuration to explain where each value comes from. An edit changes the
 * document in memory, writes it back whole, and then compares the data root before and after to
 * tell of engines left behind.
 */
#include "cli/handlers.h"

#include <algorithm>

#include "cli/cli_options.h"
#include "cli/command_support.h"
#include "cli/output.h"
#include "core/system.h"
#include "state/config_keys.h"
#include "state/data_layout.h"
#include "state/root_rules.h"

namespace vantle::cli {

namespace {

// Strings appear without JSON quotes, so that they compare equal to and read like the plain text
// of a value in effect; other kinds appear as JSON text.
std::string shown(const JsonValue& value) { return value.is_string() ? value.text : to_json_text(value, -1); }

// Every key with the value in effect, saying where it comes from when not
// from config.json, and what the file says when that is not what applies.
int list_config(const std::string& root, const JsonValue& doc, Output& out) {
    // Not reported here, since cmd_config has already warned about a document it could not read.
    ErrorInfo unreadable;
    LauncherConfig effective = load_config(root, unreadable);
    effective.data_root = effective_data_root(effective);  // the folder in use, not "" for the default
    JsonValue& values = out.doc().set("values", JsonValue::object());
    JsonValue& in_effect = out.doc().set("in_effect", JsonValue::object());
    for (const ConfigKey& key : config_keys()) {
        const std::string value = config_value_text(effective, key);
        in_effect.set(key.name, config_value_json(effective, key));
        const JsonValue* set = find_member(doc, key.name);
        if (set) values.set(key.name, *set);
        // An empty variable counts as unset. A variable applies over a value in the file only if
        // the key says the environment wins; otherwise it just fills in for a missing one.
        const bool from_environment = key.environment && !environment_variable(key.environment).empty() &&
                                      (key.environment_wins || !set);
        std::string where;
        if (from_environment) where = std::string("  (from ") + key.environment + ")";
        else if (!set) where = "  (default)";
        else if (shown(*set) != value) where = "  (config.json says " + shown(*set) + ")";
        out.line(std::string(key.name) + " = " + value + where + "    # " + key.about);
    }
    return out.success();
}

// The value `set` stores for `key`, checked as the window checks it.
bool value_to_store(const ConfigKey& key, const std::string& text, const std::string& before, JsonValue& value,
                    ErrorInfo& error) {
    // A folder is kept by its full path, whatever the current folder was.
    const bool folder = key.kind == ConfigKey::Kind::FullPath;
    // A relative folder is made absolute before the check, so the text checked and the text stored
    // are the same full path.
    if (!config_value_from_text(key, folder ? absolute_folder(text) : text, value, error)) return false;
    if (folder) {
        // The data root in use goes along with the new one, so the rules can weigh the two folders
        // against each other.
        if (std::string conflict = data_root_conflict(value.text, {absolute_folder(before)}); !conflict.empty())
            return fail(error, ErrorCode::INVALID_DATA_ROOT, std::move(conflict));
    }
    return true;
}

}  // namespace

// config.json, key by key, as the window reads it.
int cmd_config(AppCore&, const Arguments& args, Output& out) {
    const auto& w = args.words;
    const std::string action = w.empty() ? "list" : w[0];
    // The file is looked up under the default root even when its data_root names another folder;
    // otherwise changing that key would change which file is read.
    const std::string root = default_data_root();
    const std::string path = DataLayout(root).config_file();
    out.doc().set("path", JsonValue::from_string(path));
    const bool known = action == "list" || action == "path" || action == "get" || action == "set" || action == "unset";
    const std::size_t needs = action == "set" ? 3 : action == "get" || action == "unset" ? 2 : 1;
    // The action counts as a word, so 'set KEY VALUE' needs 3. A bare 'vantle config' has 0 words,
    // raised to 1 to match the implied 'list'.
    if (!known || std::max<std::size_t>(w.size(), 1) != needs) return usage_of("config");
    if (action == "path") {
        out.line(path);
        return out.success();
    }
    JsonValue doc;
    ErrorInfo error;
    const bool readable = read_config_document(root, doc, error);
    if (action == "list") {
        // Listing goes on after the warning, because defaults and environment values can still be
        // shown.
        if (!readable) out.warning(error.message + ".");
        return list_config(root, doc, out);
    }
    const ConfigKey* key = find_config_key(w[1]);
    if (!key) return usage_failure("unknown configuration key '" + w[1] + "'" + did_you_mean(w[1], config_key_names()));
    if (action == "get") {
        const JsonValue* set = find_member(doc, key->name);
        if (!set) return out.failure(make_error(ErrorCode::INVALID_SETTING, std::string(key->name) + " is not set in " + path + "."));
        out.doc().set("value", *set);
        out.line(shown(*set));
        return out.success();
    }
    if (!readable) return out.failure(error);  // never overwrite a file that could not be read
    // Must be taken before the write: afterwards the earlier data root can no longer be learned
    // from the file.
    const std::string before = effective_data_root(load_config(root, error));
    if (action == "unset") {
        doc.members.erase(key->name);
    } else {
        JsonValue value;
        if (!value_to_store(*key, w[2], before, value, error)) return out.failure(error);
        doc.set(key->name, value);
    }
    if (!write_config_document(root, doc, error)) return out.failure(error);
    // The member looked up here exists, as the set branch has just stored it; the unset branch
    // never evaluates it.
    out.line(action == "unset" ? "Unset " + std::string(key->name) + "."
                               : "Set " + std::string(key->name) + " = " + shown(*find_member(doc, key->name)) + ".");
    note_engines_left_behind(before, root, out);
    return out.success();
}

}  // namespace vantle::cli
