/*
 * Converts a session to and from one string of three fields split by newlines.
 */
#include "backend/token_store.h"

namespace vantle {

std::string encode_token_blob(const TokenSet& tokens) {
    return tokens.access_token + "\n" + tokens.refresh_token + "\n" + tokens.email;
}

bool decode_token_blob(const std::string& blob, TokenSet& tokens) {
    const auto first = blob.find('\n');
    if (first == std::string::npos) return false;
    const auto second = blob.find('\n', first + 1);
    if (second == std::string::npos) return false;
    // Reached only with both separators found, so a failed decode leaves `tokens` untouched. The
    // email takes all the rest and may be empty.
    tokens.access_token = blob.substr(0, first);
    tokens.refresh_token = blob.substr(first + 1, second - first - 1);
    tokens.email = blob.substr(second + 1);
    return true;
}

}  // namespace vantle
