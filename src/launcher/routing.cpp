#include "app/sign_in.h"
#include "launcher/display.h"
#include "launcher/launcher_app.h"

namespace vantle {

namespace {
bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

std::string trim_blanks(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}
}  // namespace

void LauncherApp::ProcessEvent(ui::Event& event) {
    if (event.GetType() != "click") return;
    for (ui::Element* at = event.GetTargetElement(); at; at = at->GetParentNode()) {
        const std::string id = at->GetId();
        if (!id.empty()) {
            handle_click(id);
            return;
        }
    }
}

void LauncherApp::handle_click(const std::string& id) {
    if (id == "nav-library" || id == "login-goto-library") return ShowPage(PageId::Library);
    if (id == "nav-downloads") return ShowPage(PageId::Downloads);
    if (id == "nav-store") return ShowPage(PageId::Store);
    if (id == "nav-settings") return ShowPage(PageId::Settings);
    if (id == "nav-about") return ShowPage(PageId::About);
    if (id == "nav-login") return ShowPage(PageId::Login);

    if (id == "login-send-code" || id == "login-resend") return request_code();
    if (id == "login-verify") {
        // The address as typed around its blanks; the code's digits, however it was pasted ("123 456").
        std::string code;
        for (const char c : get_field_value(document(PageId::Login), "login-code"))
            if (c >= '0' && c <= '9') code += c;
        return PostJob(jobs::VerifyCode{trim_blanks(get_field_value(document(PageId::Login), "login-email")), code});
    }
    if (id == "login-logout" || id == "set-logout") {
        return PostJob(jobs::Logout{});
    }
    if (id == "set-logout-all") {
        return PostJob(jobs::LogoutAll{});
    }

    if (starts_with(id, "lib-") || starts_with(id, "install-")) return handle_library(id);
    if (starts_with(id, "dl-")) return handle_downloads(id);

    if (id == "store-tab-assets" || id == "store-tab-plugins") {
        store_tab_ = id == "store-tab-assets" ? "assets" : "plugins";
        store_selection_.clear();
        return render_store();
    }
    if (id == "store-search-go") {
        store_query_ = get_field_value(document(PageId::Store), "store-search");
        return render_listings();
    }
    if (id == "store-search-clear") {
        store_query_.clear();
        set_field_value(document(PageId::Store), "store-search", "");
        return render_listings();
    }
    if (starts_with(id, "store-item-")) {
        const int n = parse_id_index(id, "store-item-");
        if (n < 0 || n >= static_cast<int>(store_catalogue_.size())) return;
        store_selection_ = store_catalogue_[static_cast<std::size_t>(n)].id;
        return render_listings();
    }
    if (id == "store-detail-close") {
        store_selection_.clear();
        return render_listings();
    }

    if (starts_with(id, "set-") || id == "report-send") return handle_settings(id);
}

void LauncherApp::request_code() {
    const std::string email = trim_blanks(get_field_value(document(PageId::Login), "login-email"));
    if (ErrorInfo error; !check_email(email, error)) {
        show_error(document(PageId::Login), "login-error", error);
        return;
    }
    PostJob(jobs::RequestCode{email, 0});
}

}  // namespace vantle
