/*
 * Keeps one session in process memory behind the TokenStore interface, so its operations cannot
 * fail. A flag beside the tokens, not their contents, decides whether a session exists.
 */
#include "backend/token_store.h"

namespace vantle {
namespace {

class MemoryTokenStore final : public TokenStore {
public:
    explicit MemoryTokenStore(TokenSet initial) : tokens_(std::move(initial)), found_(true) {}

    bool save(const TokenSet& tokens, ErrorInfo&) override {
        tokens_ = tokens;
        found_ = true;
        return true;
    }
    bool load(TokenSet& tokens, bool& found, ErrorInfo&) override {
        found = found_;
        // With nothing stored, the caller's `tokens` keep what they held.
        if (found_) tokens = tokens_;
        return true;
    }
    bool clear(ErrorInfo&) override {
        tokens_ = {};
        found_ = false;
        return true;
    }

private:
    TokenSet tokens_;
    bool found_;
};

}  // namespace

std::unique_ptr<TokenStore> create_memory_token_store(TokenSet initial) {
    return std::make_unique<MemoryTokenStore>(std::move(initial));
}

}  // namespace vantle
