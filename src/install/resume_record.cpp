/*
 * Reads and writes two small JSON files that belong to a download: the record of how far its
 * chunks got, and the choices for its install. Saves go through an atomic write, so an interrupted
 * one does not leave half a file for the next load.
 */
#include "install/resume_record.h"

#include "core/files.h"
#include "core/json.h"

namespace vantle {

// Both failures return before `record` is touched, so on false it keeps its old contents.
bool load_resume_record(const std::string& path, ResumeRecord& record) {
    std::string text;
    if (!read_text_file(path, text)) return false;
    JsonValue doc;
    ErrorInfo unreadable;  // a broken record is no record: the download starts afresh
    if (!parse_json(text, doc, unreadable)) return false;
    record.url = get_string(doc, "url");
    record.total_bytes = get_int64(doc, "total_bytes", -1);
    record.validator = get_string(doc, "validator");
    record.chunks_done.clear();
    if (const JsonValue* done = find_member(doc, "chunks_done"); done && done->is_array()) {
        // Anything but a true boolean counts as not done: [true, 1, false] loads as true, false,
        // false.
        for (const JsonValue& flag : done->items) record.chunks_done.push_back(flag.is_bool() && flag.boolean);
    }
    // An absent array leaves the optional unset, which marks the earlier layout; an empty array
    // gives an empty vector instead.
    record.bytes_in_part.reset();
    if (const JsonValue* bytes = find_member(doc, "bytes_in_part"); bytes && bytes->is_array()) {
        record.bytes_in_part.emplace();
        for (const JsonValue& count : bytes->items) record.bytes_in_part->push_back(as_int64(count, 0));
    }
    return true;
}

bool save_resume_record(const std::string& path, const ResumeRecord& record) {
    JsonValue doc = JsonValue::object();
    JsonValue& done = doc.set("chunks_done", JsonValue::array());
    for (const bool flag : record.chunks_done) done.push(JsonValue::from_bool(flag));
    // Written only when set, so a record of the earlier layout is still recognised after a load
    // and save.
    if (record.bytes_in_part) {
        JsonValue& bytes = doc.set("bytes_in_part", JsonValue::array());
        for (const std::int64_t count : *record.bytes_in_part) bytes.push(JsonValue::from_int(count));
    }
    doc.set("total_bytes", JsonValue::from_int(record.total_bytes));
    doc.set("url", JsonValue::from_string(record.url));
    if (!record.validator.empty()) doc.set("validator", JsonValue::from_string(record.validator));
    ErrorInfo unwritten;  // the caller only needs to know whether it was kept
    return write_text_file_atomic(path, to_json_text(doc, 2), unwritten);
}

InstallChoices load_install_choices(const std::string& path) {
    InstallChoices choices;
    std::string text;
    JsonValue doc;
    ErrorInfo unreadable;
    // If either step fails, telemetry stays false.
    if (read_text_file(path, text) && parse_json(text, doc, unreadable)) choices.telemetry = get_bool(doc, "telemetry", false);
    return choices;
}

bool save_install_choices(const std::string& path, const InstallChoices& choices) {
    JsonValue doc = JsonValue::object();
    doc.set("telemetry", JsonValue::from_bool(choices.telemetry));
    ErrorInfo unsaved;
    return write_text_file_atomic(path, to_json_text(doc, 2) + "\n", unsaved);
}

}  // namespace vantle
