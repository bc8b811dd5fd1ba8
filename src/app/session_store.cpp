/*
 * Decides which token store holds the sign-in session and notes where it came from. For the
 * command line the order is environment token, existing session file, then the default store.
 */
#include "app/session_store.h"

#include <cstdlib>

#include "app/formatting.h"
#include "core/files.h"
#include "core/system.h"
#include "state/config.h"

namespace vantle {

std::string session_file_path() { return join_path(user_state_folder(), "session"); }

std::string refresh_token_from_environment() {
    return trim_blanks(environment_variable(kRefreshTokenVariable));
}

OpenedTokenStore open_token_store(SessionStore where) {
    OpenedTokenStore opened;
    if (where == SessionStore::CommandLine) {
        if (std::string token = refresh_token_from_environment(); !token.empty()) {
            // Access token and email stay empty; the client gets an access token by renewal after
            // its first 401.
            opened.store = create_memory_token_store({{}, token, {}});
            opened.origin = SessionOrigin::Environment;
            return opened;
        }
        // A session file exists only because this user asked for one.
        if (is_regular_file(session_file_path())) where = SessionStore::File;
    }
    if (where == SessionStore::File) {
        opened.store = create_file_token_store(session_file_path());
        opened.origin = SessionOrigin::File;
        return opened;
    }
    // Origin keeps its Keyring default here, and why_none receives the reason when no store can be
    // made.
    opened.store = create_token_store(opened.why_none);
    return opened;
}

}  // namespace vantle
