/*
 * Shows the account state held by the core, on the sign-in page and in the navigation of the other
 * documents; both methods only read that state, so either can run again after it changes.
 */
#include "launcher/display.h"
#include "launcher/launcher_app.h"

namespace vantle {

void LauncherApp::render_login() {
    ui::ElementDocument* doc = document(PageId::Login);
    if (!doc) return;
    const bool signed_in = core_.signed_in();
    set_display(doc->GetElementById("login-form"), !signed_in);
    set_display(doc->GetElementById("login-done"), signed_in);
    set_display(doc->GetElementById("login-code-row"), !signed_in && code_sent_);
    if (signed_in) set_inner_text(doc->GetElementById("login-email-shown"), core_.account_email());
    // A startup warning, when there is one, takes the place of the general text about secure
    // storage.
    if (!has_backend()) {
        ErrorInfo error;
        error.set(ErrorCode::AUTH_OFFLINE, core_.startup_warning().empty() ? kSecureStorageUnavailable
                                                                           : core_.startup_warning());
        show_error(doc, "login-error", error);
    }
}

void LauncherApp::update_account_display() {
    const bool signed_in = core_.signed_in();
    // Signed out, the empty string clears the email of the earlier account.
    const std::string email = signed_in ? core_.account_email() : std::string();
    for (const auto& [page, doc] : documents_) {
        set_inner_text(doc->GetElementById("nav-user"), email);
        set_inner_text(doc->GetElementById("nav-login"), signed_in ? "Account" : "Sign in");
    }
}

}  // namespace vantle
