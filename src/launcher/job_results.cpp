#include "app/formatting.h"
#include "launcher/display.h"
#include "launcher/launcher_app.h"

namespace vantle {

void LauncherApp::sign_out_sequence() {
    // Nothing of the last account stays on show: its code, its messages, its devices.
    code_sent_ = false;
    core_.forget_devices();
    devices_loading_ = false;
    if (ui::ElementDocument* login = document(PageId::Login)) {
        set_field_value(login, "login-code", "");
        hide_message(login, "login-status");
        hide_message(login, "login-error");
    }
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

void LauncherApp::report_failure(PageId page, const char* box, const ErrorInfo& error) {
    show_error(document(page), box, error);
    last_error_ = error.message;
}

void LauncherApp::code_requested(const JobResult& result) {
    ui::ElementDocument* login = document(PageId::Login);
    if (!result.ok) {
        report_failure(PageId::Login, "login-error", result.error);
        return render_login();
    }
    code_sent_ = true;
    show_status(login, "login-status", "Code sent. Check your inbox \xE2\x80\x94 it expires in 10 minutes.");
    hide_message(login, "login-error");
    if (ui::ElementDocument* current = document(current_page_))
        set_display(current->GetElementById("login-code-row"), true);
    render_login();
    // The code is typed (or pasted) next.
    if (context_ && current_page_ == PageId::Login) context_->FocusById(login, "login-code");
}

void LauncherApp::code_verified(const JobResult& result) {
    ui::ElementDocument* login = document(PageId::Login);
    if (!result.ok) {
        report_failure(PageId::Login, "login-error", result.error);
        return render_login();
    }
    show_status(login, "login-status", "Signed in. Welcome back.");
    hide_message(login, "login-error");
    ShowPage(PageId::Library);
}

void LauncherApp::signed_out(const JobResult& result, const std::string& said) {
    if (!result.ok) {
        report_failure(PageId::Settings, "set-account-error", result.error);
        return render_settings();
    }
    if (!said.empty()) show_status(document(PageId::Settings), "set-account-status", said);
    sign_out_sequence();
}

void LauncherApp::install_ended(const JobResult& result) {
    ui::ElementDocument* downloads = document(PageId::Downloads);
    // A pause or a cancel is what the user asked for, not a failure.
    if (result.end == JobEnd::Paused || result.end == JobEnd::Cancelled) {
        show_status(downloads, "dl-status",
                    result.end == JobEnd::Paused ? "Download paused. Resume it from its card." : "Download cancelled.");
        downloads_notice_ = result.end;
    } else if (result.ok) {
        hide_message(downloads, "dl-status");
        hide_message(downloads, "dl-error");
        downloads_notice_ = JobEnd::Complete;
    } else if (current_page_ == PageId::Downloads) {
        report_failure(PageId::Downloads, "dl-error", result.error);
    } else if (current_page_ == PageId::Library) {
        report_failure(PageId::Library, "lib-error", result.error);
    } else {
        last_error_ = result.error.message;
    }
    render_library();
    render_downloads();
    finish_update(result);
}

void LauncherApp::engines_moved(const JobResult& result, const jobs::MoveEngines& job) {
    render_library();
    render_move_progress();
    if (job.stopped) return;
    if (!result.ok) {
        report_failure(PageId::Settings, "set-download-error", result.error);
        return report_failure(PageId::Library, "lib-error", result.error);
    }
    if (job.moved.empty() && job.archives == 0) return;
    std::string text = job.moved.empty() ? "Moved the downloaded archives to " + job.to_root + "."
                                         : "Moved " + std::to_string(job.moved.size()) + " engine" +
                                               (job.moved.size() == 1 ? "" : "s") + " to " + job.to_root + ".";
    if (job.archives > 0 && !job.moved.empty())
        text += " Their downloaded archives (" + format_size(job.archive_bytes) + ") came too.";
    if (!job.archives_stayed.empty())
        text += " Left in the old downloads folder: " + job.archives_stayed.front() +
                (job.archives_stayed.size() > 1 ? " and " + std::to_string(job.archives_stayed.size() - 1) + " more"
                                                : std::string()) +
                ".";
    show_status(document(PageId::Settings), "set-download-status", text);
    show_status(document(PageId::Library), "lib-status", text);
}

void LauncherApp::ApplyResult(const JobResult& result) {
    ui::ElementDocument* settings = document(PageId::Settings);
    std::visit(Overloaded{
                   [&](const jobs::RequestCode&) { code_requested(result); },
                   [&](const jobs::VerifyCode&) { code_verified(result); },
                   [&](const jobs::Logout&) { signed_out(result, {}); },
                   [&](const jobs::LogoutAll& job) {
                       signed_out(result, "Signed out everywhere (" + std::to_string(job.revoked_devices) +
                                              " device(s) revoked).");
                   },
                   [&](const jobs::RefreshManifest&) {
                       ui::ElementDocument* library = document(PageId::Library);
                       if (!result.ok) {
                           report_failure(PageId::Library, "lib-error", result.error);
                           manifest_failure_shown_ = message_shown(library, "lib-error");
                       } else if (!manifest_failure_shown_.empty()) {
                           // The version list loads now: the failure to load it goes,
                           // unless the box has said something else since.
                           if (message_shown(library, "lib-error") == manifest_failure_shown_)
                               hide_message(library, "lib-error");
                           manifest_failure_shown_.clear();
                       }
                       render_library();
                   },
                   [&](const jobs::LoadDevices&) {
                       devices_loading_ = false;
                       if (!result.ok) show_error(settings, "set-devices-error", result.error);
                       render_settings();
                   },
                   [&](const jobs::RevokeDevice&) {
                       if (!result.ok) report_failure(PageId::Settings, "set-devices-error", result.error);
                       else show_status(settings, "set-devices-status", "Device revoked; it is signed out.");
                       render_settings();
                   },
                   [&](const jobs::SendReport& job) {
                       if (!result.ok) return report_failure(PageId::Settings, "report-error", result.error);
                       show_status(settings, "report-status",
                                   "Report sent. Your report ID is " + job.report_id +
                                       " \xE2\x80\x94 quote it if you follow up.");
                       set_field_value(settings, "report-message", "");
                   },
                   [&](const jobs::InstallEngine&) { install_ended(result); },
                   [&](const jobs::InstallPlugin&) { install_ended(result); },
                   [&](const jobs::MoveEngines& job) { engines_moved(result, job); },
                   [&](const jobs::EstimateReuse& job) {
                       // Only a figure for the install dialog: without one it says less.
                       if (!result.ok || job.summary.empty()) return;
                       reuse_estimates_[job.version.version] = job.summary;
                       if (question_ && question_->card == "install-confirm") {
                           render_library();
                           centre_dialog();
                       }
                   },
               },
               result.job);
    // The backend ended the session (revoked elsewhere, or expired): this
    // device is signed out already; the sign-in page says why.
    if (result.error.code == ErrorCode::SESSION_ENDED) {
        sign_out_sequence();
        report_failure(PageId::Login, "login-error", result.error);
    }
}

}  // namespace vantle
