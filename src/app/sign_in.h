#pragma once
#include <string>

#include "core/error.h"

namespace vantle {

// The check both front ends make before asking the backend for a code: an
// address with an "@" in it. False with the message to show otherwise.
[[nodiscard]] inline bool check_email(const std::string& email, ErrorInfo& error) {
    if (!email.empty() && email.find('@') != std::string::npos) return true;
    return fail(error, ErrorCode::INVALID_EMAIL, "That does not look like an email address. Check it and try again.");
}

// A code as the user typed or pasted it ("787 209", "787-209"): its digits.
[[nodiscard]] inline std::string code_digits(const std::string& typed) {
    std::string digits;
    for (const char c : typed)
        if (c >= '0' && c <= '9') digits += c;
    return digits;
}

}  // namespace vantle
