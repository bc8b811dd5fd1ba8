#pragma once
#include <memory>
#include <string>

#include "core/error.h"

namespace vantle {

struct TokenSet {
    std::string access_token;
    std::string refresh_token;
    std::string email;
};

// The operating system's secure storage for the one sign-in session.
class TokenStore {
public:
    virtual ~TokenStore() = default;
    [[nodiscard]] virtual bool save(const TokenSet& tokens, ErrorInfo& error) = 0;
    // `found` false (and success) when nothing is stored.
    [[nodiscard]] virtual bool load(TokenSet& tokens, bool& found, ErrorInfo& error) = 0;
    // Erasing what is not there succeeds.
    [[nodiscard]] virtual bool clear(ErrorInfo& error) = 0;
};

// The platform's store, or none with `why_none` saying why (no session bus,
// no Secret Service, a locked keyring). Returns within a couple of seconds.
std::unique_ptr<TokenStore> create_token_store(ErrorInfo& why_none);

// A session for this process only, never written anywhere: it starts as
// `initial` and keeps what is saved in memory (renewals, a sign-out).
std::unique_ptr<TokenStore> create_memory_token_store(TokenSet initial);

// A session in a plain file readable by this user only (0600 in a 0700
// folder), for machines without a secure store. A file that others may read
// is refused rather than used.
std::unique_ptr<TokenStore> create_file_token_store(std::string path);

// access LF refresh LF email
std::string encode_token_blob(const TokenSet& tokens);
[[nodiscard]] bool decode_token_blob(const std::string& blob, TokenSet& tokens);

}  // namespace vantle
