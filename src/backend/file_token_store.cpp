/*
 * Keeps the session as one encoded file in a folder private to the user. Saving secures the folder
 * before writing, and loading checks folder and file before it reads any token, so a session
 * others could have read or swapped is refused.
 */
#include "backend/token_store.h"

#include "core/files.h"
#include "core/system.h"

namespace vantle {
namespace {

class FileTokenStore final : public TokenStore {
public:
    explicit FileTokenStore(std::string path) : path_(std::move(path)) {}

    bool save(const TokenSet& tokens, ErrorInfo& error) override {
        if (!ensure_private_directory(parent_folder(path_)))
            return fail(error, ErrorCode::UNKNOWN, "cannot create " + parent_folder(path_));
        // The atomic write replaces the file as a whole, so an interrupted save does not leave
        // half a session.
        return write_private_file_atomic(path_, encode_token_blob(tokens), error);
    }

    bool load(TokenSet& tokens, bool& found, ErrorInfo& error) override {
        found = is_regular_file(path_);
        // A missing file means signed out, not failure, and returns before the folder is touched.
        if (!found) return true;
        // Whoever may change the folder may swap the session file: it is private again first.
        if (!ensure_private_directory(parent_folder(path_)))
            return fail(error, ErrorCode::UNKNOWN,
                        parent_folder(path_) + " is not a folder of yours alone, so the session in it is not used");
        if (!is_private_file(path_))
            return fail(error, ErrorCode::UNKNOWN,
                        path_ + " may be read by other users, so it is not used; make it yours alone (chmod 600) "
                                "or sign in again");
        std::string blob;
        if (!read_text_file(path_, blob)) return fail(error, ErrorCode::UNKNOWN, "cannot read " + path_);
        if (!decode_token_blob(blob, tokens)) return fail(error, ErrorCode::UNKNOWN, path_ + " is malformed");
        return true;
    }

    bool clear(ErrorInfo& error) override {
        // The check that follows decides the outcome: an absent file is success, one still there
        // is an error.
        remove_file(path_);
        if (is_regular_file(path_)) return fail(error, ErrorCode::UNKNOWN, "cannot remove " + path_);
        return true;
    }

private:
    std::string path_;
};

}  // namespace

std::unique_ptr<TokenStore> create_file_token_store(std::string path) {
    return std::make_unique<FileTokenStore>(std::move(path));
}

}  // namespace vantle
