#pragma once
#include <string>

namespace vantle {

// telemetry-consent.json in the effective data root.
std::string telemetry_consent_path(const std::string& data_root);

// Updates `opted_in` from the file: false for a missing or unreadable file or
// a non-boolean "opted_in"; unchanged when the document has no such member.
void load_telemetry_consent(const std::string& data_root, bool& opted_in);

// Writes {"opted_in", "updated_at"}; false when the write failed (callers keep
// the in-memory answer either way).
bool save_telemetry_consent(const std::string& data_root, bool opted_in);

}  // namespace vantle
