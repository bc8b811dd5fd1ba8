/*
 * Turns error codes into their fixed names and the backend's error strings into codes; both
 * lookups fall back to UNKNOWN for input they do not know.
 */
#include "core/error.h"

#include <array>

namespace vantle {

const char* error_code_name(ErrorCode code) {
    // The position is the enum value, so order matters: HASH_MISMATCH is 8 and names[8] is its
    // string. A new code needs its string at the matching index and a larger size; a size raised
    // without a string leaves a null pointer at the end.
    static constexpr std::array<const char*, 28> names = {
        "OK",           "AUTH_INVALID_CODE", "AUTH_EXPIRED_CODE",   "AUTH_RATE_LIMITED", "AUTH_OFFLINE",
        "NET_OFFLINE",  "BACKEND_UNAVAILABLE", "DOWNLOAD_FAILED",   "HASH_MISMATCH",     "DISK_FULL",
        "INSTALL_FAILED", "AV_QUARANTINED",  "VERSION_NOT_FOUND",   "UNKNOWN",           "NOT_SIGNED_IN",
        "NOT_INSTALLED", "INVALID_EMAIL",    "INTERRUPTED",
        "UNSUPPORTED_URL", "INVALID_DATA_ROOT", "DATA_ROOT_BUSY", "FOLDER_UNAVAILABLE",
        "ARCHIVE_LAYOUT", "ARCHIVE_UNSUPPORTED", "PROXY_AUTH_REQUIRED", "NOT_A_BACKEND", "INVALID_SETTING",
        "SESSION_ENDED",
    };
    const auto index = static_cast<std::int32_t>(code);
    if (index < 0 || index >= static_cast<std::int32_t>(names.size())) return "UNKNOWN";
    return names[static_cast<std::size_t>(index)];
}

ErrorCode error_code_for(const std::string& backend_error) {
    if (backend_error == "invalid_code") return ErrorCode::AUTH_INVALID_CODE;
    if (backend_error == "expired_code") return ErrorCode::AUTH_EXPIRED_CODE;
    // Running out of tries is reported like a wrong code, not as rate limiting.
    if (backend_error == "too_many_attempts") return ErrorCode::AUTH_INVALID_CODE;
    if (backend_error == "rate_limited") return ErrorCode::AUTH_RATE_LIMITED;
    if (backend_error == "invalid_token") return ErrorCode::AUTH_OFFLINE;
    if (backend_error == "version_not_found") return ErrorCode::VERSION_NOT_FOUND;
    return ErrorCode::UNKNOWN;
}

}  // namespace vantle
