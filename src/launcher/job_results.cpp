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

void LauncherApp::ApplyResult(const JobResult& result) {
    ui::ElementDocument* login = document(PageId::Login);
    ui::ElementDocument* library = document(PageId::Library);
    ui::ElementDocument* settings = document(PageId::Settings);
    ui::ElementDocument* downloads = document(PageId::Downloads);
    const ErrorInfo& error = result.error;
    auto report = [&](ui::ElementDocument* doc, const char* box) {
        show_error(doc, box, error);
        last_error_ = error.message;
    };
    auto sign_in_step = [&](auto done) {
        if (!result.ok) {
            report(login, "login-error");
            return render_login();
        }
        done();
    };
    auto sign_out_step = [&](auto done) {
        if (!result.ok) {
            report(settings, "set-error");
            return render_settings();
        }
        done();
        sign_out_sequence();
    };
    auto install_step = [&] {
        // A pause or a cancel is what the user asked for, not a failure.
        if (result.end == JobEnd::Paused || result.end == JobEnd::Cancelled) {
            hide_message(downloads, "dl-error");
            show_status(downloads, "dl-status",
                        result.end == JobEnd::Paused ? "Download paused. Resume it from its card."
                                                     : "Download cancelled.");
        } else if (result.ok) {
            hide_message(downloads, "dl-status");
            hide_message(downloads, "dl-error");
        } else {
            last_error_ = error.message;
            if (current_page_ == PageId::Downloads)
                show_error(downloads, "dl-error", error);
            else if (current_page_ == PageId::Library)
                show_error(library, "lib-error", error);
        }
        render_library();
        render_downloads();
    };

    std::visit(Overloaded{
                   [&](const jobs::RequestCode&) {
                       sign_in_step([&] {
                           code_sent_ = true;
                           show_status(login, "login-status",
                                       "Code sent. Check your inbox \xE2\x80\x94 it expires in 10 minutes.");
                           hide_message(login, "login-error");
                           if (ui::ElementDocument* current = document(current_page_))
                               set_display(current->GetElementById("login-code-row"), true);
                           render_login();
                           // The code is typed (or pasted) next.
                           if (context_ && current_page_ == PageId::Login)
                               context_->FocusById(document(PageId::Login), "login-code");
                       });
                   },
                   [&](const jobs::VerifyCode&) {
                       sign_in_step([&] {
                           show_status(login, "login-status", "Signed in. Welcome back.");
                           hide_message(login, "login-error");
                           ShowPage(PageId::Library);
                       });
                   },
                   [&](const jobs::Logout&) { sign_out_step([] {}); },
                   [&](const jobs::LogoutAll& job) {
                       sign_out_step([&] {
                           show_status(settings, "set-status",
                                       "Signed out everywhere (" + std::to_string(job.revoked_devices) +
                                           " device(s) revoked).");
                       });
                   },
                   [&](const jobs::RefreshManifest&) {
                       if (!result.ok) report(library, "lib-error");
                       render_library();
                   },
                   [&](const jobs::LoadDevices&) {
                       devices_loading_ = false;
                       if (!result.ok) show_error(settings, "set-error", error);
                       render_settings();
                   },
                   [&](const jobs::RevokeDevice&) {
                       if (!result.ok) report(settings, "set-error");
                       render_settings();
                   },
                   [&](const jobs::SendReport& job) {
                       if (!result.ok) return report(settings, "set-error");
                       show_status(settings, "report-result",
                                   "Report sent. Your report ID is " + job.report_id +
                                       " \xE2\x80\x94 quote it if you follow up.");
                       set_field_value(settings, "report-message", "");
                   },
                   [&](const jobs::InstallEngine&) { install_step(); },
                   [&](const jobs::MoveEngines& job) {
                       render_library();
                       render_move_progress();
                       if (job.stopped) return;
                       if (!result.ok) {
                           report(settings, "set-error");
                           return report(library, "lib-error");
                       }
                       if (job.moved.empty()) return;
                       const std::string text = "Moved " + std::to_string(job.moved.size()) + " engine" +
                                                (job.moved.size() == 1 ? "" : "s") + " to " + job.to_root + ".";
                       show_status(settings, "set-status", text);
                       show_status(library, "lib-status", text);
                   },
                   [&](const jobs::InstallPlugin&) { install_step(); },
               },
               result.job);
}

}  // namespace vantle
