#pragma once
#include <cstdint>
#include <string>
#include <system_error>

namespace vantle {

// The fixed vocabulary every user-facing failure is classified with.
enum class ErrorCode : std::int32_t {
    OK = 0,
    AUTH_INVALID_CODE = 1,
    AUTH_EXPIRED_CODE = 2,
    AUTH_RATE_LIMITED = 3,
    AUTH_OFFLINE = 4,
    NET_OFFLINE = 5,
    BACKEND_UNAVAILABLE = 6,
    DOWNLOAD_FAILED = 7,
    HASH_MISMATCH = 8,
    DISK_FULL = 9,
    INSTALL_FAILED = 10,
    AV_QUARANTINED = 11,
    VERSION_NOT_FOUND = 12,
    UNKNOWN = 13,
    // Added later, at the end, so stored values keep their meaning.
    NOT_SIGNED_IN = 14,
    NOT_INSTALLED = 15,
    INVALID_EMAIL = 16,
    INTERRUPTED = 17,  // stopped by the user (Ctrl-C); resumable
    UNSUPPORTED_URL = 18,  // an address that is not http:// or https://: nothing was sent
    INVALID_DATA_ROOT = 19,  // a data root inside another root's engines or an engine, or holding one
    DATA_ROOT_BUSY = 20,     // another process is changing the data root, and waiting was declined
    FOLDER_UNAVAILABLE = 21,  // a folder named by the user or a record cannot be reached, or is no folder
    ARCHIVE_LAYOUT = 22,      // an archive that is no engine: nothing of its own at its top level
    ARCHIVE_UNSUPPORTED = 23,  // an encrypted entry, or a compression method the launcher does not unpack
    PROXY_AUTH_REQUIRED = 24,  // the proxy in use asks for credentials (HTTP 407)
    NOT_A_BACKEND = 25,        // the backend URL answered, but not as a Vantle backend does
    INVALID_SETTING = 26,      // a setting's value the launcher does not take, or one that is not set
    SESSION_ENDED = 27,        // the session was revoked or expired: signed out here, sign in again
};

// A code plus the complete message shown to the user; empty when code is OK.
struct ErrorInfo {
    // How an operation that did not finish ended: a failure, or a stop the
    // user asked for (a pause keeps what it has; a cancel does not).
    enum class Stop : std::uint8_t { Failed, Paused, Cancelled };

    ErrorCode code = ErrorCode::OK;
    std::string message;
    Stop stop = Stop::Failed;
    // The system's own error behind it, captured at the call that failed.
    std::error_code system;

    bool ok() const { return code == ErrorCode::OK; }
    void set(ErrorCode c, std::string text) {
        code = c;
        message = std::move(text);
        stop = Stop::Failed;
        system = {};
    }
};

// The one way to make an error: `return make_error(CODE, "...")`.
[[nodiscard]] inline ErrorInfo make_error(ErrorCode code, std::string message) {
    ErrorInfo e;
    e.set(code, std::move(message));
    return e;
}

// Fills `error` and gives false: `return fail(error, CODE, "...")`.
inline bool fail(ErrorInfo& error, ErrorCode code, std::string message) {
    error.set(code, std::move(message));
    return false;
}
inline bool fail(ErrorInfo& error, ErrorCode code, std::string message, std::error_code system) {
    error.set(code, std::move(message));
    error.system = system;
    return false;
}

// "OK" … "UNKNOWN"; any value outside the enumeration also gives "UNKNOWN".
const char* error_code_name(ErrorCode code);

// Maps the backend's "error" string of a failed response to a code (exact bytes).
ErrorCode error_code_for(const std::string& backend_error);

}  // namespace vantle
