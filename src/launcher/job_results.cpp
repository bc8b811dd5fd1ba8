#include "launcher/display.h"
#include "launcher/launcher_app.h"

namespace vantle {

void LauncherApp::sign_out_sequence() {
    current_page_ = PageId::Login;
    for (const auto& [page, doc] : documents_) {
        if (page == PageId::Login)
            doc->Show();
        else
            doc->Hide();
    }
    render_login();
    update_account_display();
    if (context_) context_->Update();
    render_settings();
}

void LauncherApp::ApplyResult(const JobResult& result) {
    ui::ElementDocument* login = document(PageId::Login);
    ui::ElementDocument* library = document(PageId::Library);
    ui::ElementDocument* settings = document(PageId::Settings);
    ui::ElementDocument* downloads = document(PageId::Downloads);
    const ErrorInfo& error = result.error;
    switch (result.job.kind) {
        case JobKind::RequestCode:
        case JobKind::VerifyCode:
            if (!result.ok) {
                show_error(login, "login-error", error);
                last_error_ = error.message;
                return render_login();
            }
            if (result.job.kind == JobKind::RequestCode) {
                code_sent_ = true;
                show_status(login, "login-status", "Code sent. Check your inbox \xE2\x80\x94 it expires in 10 minutes.");
                hide_message(login, "login-error");
                if (ui::ElementDocument* current = document(current_page_))
                    set_display(current->GetElementById("login-code-row"), true);
                return render_login();
            }
            show_status(login, "login-status", "Signed in. Welcome back.");
            hide_message(login, "login-error");
            return ShowPage(PageId::Library);
        case JobKind::Logout:
        case JobKind::LogoutAll:
            if (!result.ok) {
                show_error(settings, "set-error", error);
                last_error_ = error.message;
                return render_settings();
            }
            if (result.job.kind == JobKind::LogoutAll)
                show_status(settings, "set-status",
                            "Signed out everywhere (" + std::to_string(result.count) + " device(s) revoked).");
            return sign_out_sequence();
        case JobKind::RefreshManifest:
            if (!result.ok) {
                show_error(library, "lib-error", error);
                last_error_ = error.message;
            }
            return render_library();
        case JobKind::LoadDevices:
            devices_loading_ = false;
            if (!result.ok) show_error(settings, "set-error", error);
            return render_settings();
        case JobKind::RevokeDevice:
            if (!result.ok) {
                show_error(settings, "set-error", error);
                last_error_ = error.message;
            }
            return render_settings();
        case JobKind::SendReport:
            if (!result.ok) {
                show_error(settings, "set-error", error);
                last_error_ = error.message;
                return;
            }
            show_status(settings, "report-result",
                        "Report sent. Your report ID is " + result.detail + " \xE2\x80\x94 quote it if you follow up.");
            set_field_value(settings, "report-message", "");
            return;
        case JobKind::InstallEngine:
        case JobKind::InstallPlugin:
            if (!result.ok) {
                last_error_ = error.message;
                if (current_page_ == PageId::Downloads)
                    show_error(downloads, "dl-error", error);
                else if (current_page_ == PageId::Library)
                    show_error(library, "lib-error", error);
            }
            render_library();
            return render_downloads();
    }
}

}  // namespace vantle
