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

}  // namespace vantle
