#pragma once
#include <string>

#include "state/data_layout.h"

namespace vantle {

// Updates `opted_in` from the file: false for a missing or unreadable file or
// a non-boolean "opted_in"; unchanged when the document has no such member.
void load_telemetry_consent(const DataLayout& layout, bool& opted_in);

// Writes {"opted_in", "updated_at"}; false when the write failed (callers keep
// the in-memory answer either way).
[[nodiscard]] bool save_telemetry_consent(const DataLayout& layout, bool opted_in);

// The answer given in `from` (when one was) is written to `to`: the user's
// choice follows them when the data root changes.
void carry_telemetry_consent(const DataLayout& from, const DataLayout& to);

}  // namespace vantle
