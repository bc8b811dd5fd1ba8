// TokenStore on the Windows Credential Manager: one generic credential,
// encrypted for this user by the system, holding the session blob.
#include <windows.h>

#include <string>
#include <wincred.h>

#include "backend/token_store.h"
#include "core/windows_text.h"

namespace vantle {
namespace {

// Save, load and clear find the credential by this name alone, so a changed name leaves a stored
// session behind, and load then reports that there is none.
constexpr const wchar_t* kTarget = L"VantleLauncher/default";
constexpr const wchar_t* kUser = L"vantle-launcher";

// Holds no state of its own: each call goes straight to the one credential, so two instances see
// the same session.
class CredentialManagerTokenStore final : public TokenStore {
public:
    bool save(const TokenSet& tokens, ErrorInfo& error) override {
        std::string blob = encode_token_blob(tokens);
        // Checked up front so that an oversized session gets a message of its own instead of a
        // Windows error code; a blob of exactly the limit still passes.
        if (blob.size() > CRED_MAX_CREDENTIAL_BLOB_SIZE) {
            error.set(ErrorCode::UNKNOWN, "the session is too large for the Windows Credential Manager");
            return false;
        }
        CREDENTIALW credential{};
        credential.Type = CRED_TYPE_GENERIC;
        // The structure's string fields are non-const, though CredWriteW just reads them; the
        // casts write nothing.
        credential.TargetName = const_cast<wchar_t*>(kTarget);
        credential.UserName = const_cast<wchar_t*>(kUser);
        credential.Comment = const_cast<wchar_t*>(L"Vantle Launcher session");
        credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
        credential.CredentialBlob = reinterpret_cast<LPBYTE>(blob.data());
        // Keeps the credential across logoffs and restarts for this user on this computer, without
        // roaming to others.
        credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
        const bool ok = CredWriteW(&credential, 0) != 0;
        // Taken before the wipe and the message building, since later calls may overwrite the
        // thread's last error.
        const DWORD code = GetLastError();
        // Wipes the encoded tokens whether or not the write worked; unlike a plain memset, this
        // call is not optimized away.
        SecureZeroMemory(blob.data(), blob.size());
        if (!ok) {
            error.set(ErrorCode::UNKNOWN, "Credential Manager store failed: " + windows_error_text(code) + " (Windows error " + std::to_string(code) + ")");
            return false;
        }
        return true;
    }

    bool load(TokenSet& tokens, bool& found, ErrorInfo& error) override {
        PCREDENTIALW credential = nullptr;
        if (!CredReadW(kTarget, CRED_TYPE_GENERIC, 0, &credential)) {
            const DWORD code = GetLastError();
            // No credential is the ordinary signed-out state: the call succeeds with `found` false
            // and leaves `tokens` as it was.
            if (code == ERROR_NOT_FOUND) {
                found = false;
                return true;
            }
            error.set(ErrorCode::UNKNOWN, "Credential Manager read failed: " + windows_error_text(code) + " (Windows error " + std::to_string(code) + ")");
            return false;
        }
        found = true;
        // The blob is counted bytes without a terminator, so the length is passed along. The copy
        // must come before CredFree, which releases the memory it reads from.
        std::string blob(reinterpret_cast<const char*>(credential->CredentialBlob), credential->CredentialBlobSize);
        CredFree(credential);
        // Decoded into a local first, so a malformed blob leaves the caller's `tokens` unchanged,
        // although `found` is already true.
        TokenSet decoded;
        const bool ok = decode_token_blob(blob, decoded);
        SecureZeroMemory(blob.data(), blob.size());
        if (!ok) {
            error.set(ErrorCode::UNKNOWN, "stored token blob is malformed");
            return false;
        }
        tokens = std::move(decoded);
        return true;
    }

    bool clear(ErrorInfo& error) override {
        if (CredDeleteW(kTarget, CRED_TYPE_GENERIC, 0)) return true;
        const DWORD code = GetLastError();
        // Clearing what is already gone counts as success, so clear may be repeated.
        if (code == ERROR_NOT_FOUND) return true;
        error.set(ErrorCode::UNKNOWN, "Credential Manager delete failed: " + windows_error_text(code) + " (Windows error " + std::to_string(code) + ")");
        return false;
    }
};

}  // namespace

// The Credential Manager is part of every Windows session: always there.
std::unique_ptr<TokenStore> create_token_store(ErrorInfo&) { return std::make_unique<CredentialManagerTokenStore>(); }

}  // namespace vantle
