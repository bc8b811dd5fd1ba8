#pragma once
#include <memory>
#include <string>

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
    virtual bool save(const TokenSet& tokens, std::string& error) = 0;
    // `found` false (and success) when nothing is stored.
    virtual bool load(TokenSet& tokens, bool& found, std::string& error) = 0;
    // Erasing what is not there succeeds.
    virtual bool clear(std::string& error) = 0;
};

// The platform's store, or none with `reason` saying why (no session bus, no
// Secret Service, a locked keyring). Returns within a couple of seconds.
std::unique_ptr<TokenStore> create_token_store(std::string& reason);

// access LF refresh LF email
std::string encode_token_blob(const TokenSet& tokens);
bool decode_token_blob(const std::string& blob, TokenSet& tokens);

}  // namespace vantle
