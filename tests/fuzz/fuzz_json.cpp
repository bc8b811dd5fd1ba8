/*
 * Checks the JSON parser and serialiser against each other on arbitrary bytes, aborting on a
 * broken rule.
 */
#include <cstdlib>
#include <string>

#include "core/json.h"

// Whatever parses must serialise to text that parses to the same serialisation.
extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    vantle::JsonValue value;
    vantle::ErrorInfo error;
    if (!vantle::parse_json(text, value, error)) {
        // Rejecting input is fine, but not without a message.
        if (error.message.empty()) std::abort();
        return 0;
    }
    for (int indent : {-1, 2}) {
        const std::string once = vantle::to_json_text(value, indent);
        vantle::JsonValue again;
        if (!vantle::parse_json(once, again, error)) std::abort();
        // Comparing text avoids needing equality on values; both sides use the same indent.
        if (vantle::to_json_text(again, indent) != once) std::abort();
    }
    (void)vantle::as_int64(value, 0);
    return 0;
}
