#pragma once
#include <memory>
#include <string>

#include "backend/token_store.h"
#include "core/error.h"
#include "install/process_start.h"

namespace vantle {

// Where a front end keeps the sign-in session.
enum class SessionStore {
    Keyring,      // the Secret Service only: the window
    CommandLine,  // VANTLE_REFRESH_TOKEN for this process, else the session file when there is one, else the Secret Service
    File,         // the session file (asked for with `vantle login --store file`)
};

// Where the session of a client came from.
enum class SessionOrigin { Keyring, File, Environment };

// Never passed on to a launched engine (one of kPrivateVariables).
inline constexpr const char* kRefreshTokenVariable = kPrivateVariables[0];

struct OpenedTokenStore {
    std::unique_ptr<TokenStore> store;  // none: sign-in is disabled, `why_none` says why
    SessionOrigin origin = SessionOrigin::Keyring;
    ErrorInfo why_none;
};

// The refresh token in VANTLE_REFRESH_TOKEN without surrounding blanks; empty when unset.
std::string refresh_token_from_environment();

[[nodiscard]] OpenedTokenStore open_token_store(SessionStore where);

// The session file of this user: private, unencrypted, outside every data root.
std::string session_file_path();

}  // namespace vantle
