/*
 * Pins the numeric order and printed names of the error codes, the mapping from backend error
 * strings to codes, and the fresh and set states of ErrorInfo. The names are checked by casting
 * array positions to ErrorCode, so the array must follow the enum's order.
 */
#include <gtest/gtest.h>

#include <iterator>

#include "core/error.h"

using namespace vantle;

TEST(ErrorCodes, Names) {
    const char* names[] = {"OK", "AUTH_INVALID_CODE", "AUTH_EXPIRED_CODE", "AUTH_RATE_LIMITED", "AUTH_OFFLINE",
                           "NET_OFFLINE", "BACKEND_UNAVAILABLE", "DOWNLOAD_FAILED", "HASH_MISMATCH", "DISK_FULL",
                           "INSTALL_FAILED", "AV_QUARANTINED", "VERSION_NOT_FOUND", "UNKNOWN",
                           "NOT_SIGNED_IN", "NOT_INSTALLED", "INVALID_EMAIL", "INTERRUPTED", "UNSUPPORTED_URL", "INVALID_DATA_ROOT", "DATA_ROOT_BUSY", "FOLDER_UNAVAILABLE", "ARCHIVE_LAYOUT",
                           "ARCHIVE_UNSUPPORTED", "PROXY_AUTH_REQUIRED", "NOT_A_BACKEND", "INVALID_SETTING",
                           "SESSION_ENDED"};
    const int count = static_cast<int>(std::size(names));
    for (int i = 0; i < count; ++i) EXPECT_STREQ(error_code_name(static_cast<ErrorCode>(i)), names[i]);
    // With 28 names listed, 28 is the first value past the end; a code appended to the enum with
    // its own name fails here until the array gains it.
    EXPECT_STREQ(error_code_name(static_cast<ErrorCode>(count)), "UNKNOWN");
    EXPECT_STREQ(error_code_name(static_cast<ErrorCode>(-1)), "UNKNOWN");
}

TEST(ErrorCodes, BackendErrorStrings) {
    // Several strings may share one code, as too_many_attempts does with invalid_code, and
    // matching is case-sensitive: INVALID_CODE falls to UNKNOWN.
    const std::pair<std::string, ErrorCode> cases[] = {
        {"invalid_code", ErrorCode::AUTH_INVALID_CODE},   {"expired_code", ErrorCode::AUTH_EXPIRED_CODE},
        {"too_many_attempts", ErrorCode::AUTH_INVALID_CODE}, {"rate_limited", ErrorCode::AUTH_RATE_LIMITED},
        {"invalid_token", ErrorCode::AUTH_OFFLINE},       {"version_not_found", ErrorCode::VERSION_NOT_FOUND},
        {"INVALID_CODE", ErrorCode::UNKNOWN},             {"", ErrorCode::UNKNOWN},
        {"server_error", ErrorCode::UNKNOWN},
    };
    for (const auto& [text, code] : cases) EXPECT_EQ(error_code_for(text), code) << text;
}

TEST(ErrorCodes, FreshInfoIsOk) {
    ErrorInfo e;
    EXPECT_TRUE(e.ok());
    EXPECT_TRUE(e.message.empty());
    e.set(ErrorCode::DISK_FULL, "full");
    EXPECT_FALSE(e.ok());
}
