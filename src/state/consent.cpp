#include "state/consent.h"

#include "core/files.h"
#include "core/json.h"
#include "core/system.h"

namespace vantle {

void load_telemetry_consent(const DataLayout& layout, bool& opted_in) {
    std::string text;
    if (!read_text_file(layout.consent_file(), text)) {
        opted_in = false;
        return;
    }
    JsonValue doc;
    ErrorInfo unreadable;  // a broken file counts as no consent
    if (!parse_json(text, doc, unreadable)) {
        opted_in = false;
        return;
    }
    if (const JsonValue* member = find_member(doc, "opted_in")) opted_in = member->is_bool() && member->boolean;
}

bool save_telemetry_consent(const DataLayout& layout, bool opted_in) {
    JsonValue doc = JsonValue::object();
    doc.set("opted_in", JsonValue::from_bool(opted_in));
    doc.set("updated_at", JsonValue::from_string(utc_timestamp()));
    ErrorInfo unwritten;  // the caller only learns whether it was kept
    return write_text_file_atomic(layout.consent_file(), to_json_text(doc, 2) + "\n", unwritten);
}

void carry_telemetry_consent(const DataLayout& from, const DataLayout& to) {
    if (from.root() == to.root() || !is_regular_file(from.consent_file())) return;
    bool opted_in = false;
    load_telemetry_consent(from, opted_in);
    // A write that fails leaves the new root asking again.
    if (ensure_directory(to.root())) (void)save_telemetry_consent(to, opted_in);
}

}  // namespace vantle
