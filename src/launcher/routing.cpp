/*
 * Turns clicks into page changes, jobs and dialog answers. ProcessEvent finds the nearest element
 * with an id, and handle_click tries that id against its cases in a fixed order, so exact ids come
 * before the prefixes that would also match them. A question opened by ask lives in question_
 * while the dialog is up, and answer or close_question ends it. Without dialog_ no question is
 * opened.
 */
#include "app/formatting.h"
#include "app/sign_in.h"
#include "launcher/display.h"
#include "launcher/launcher_app.h"

#include <algorithm>

namespace vantle {

namespace {
bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }
}  // namespace

void LauncherApp::ProcessEvent(ui::Event& event) {
    if (event.GetType() != "click") return;
    // Climbs from the clicked element to its ancestors, so a click on the heading inside a listing
    // arrives as that listing's "store-item-" id. The first id found ends the climb, even if
    // handle_click has no case for it.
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
        const std::string code = code_digits(get_field_value(document(PageId::Login), "login-code"));
        return PostJob(jobs::VerifyCode{trim_blanks(get_field_value(document(PageId::Login), "login-email")), code});
    }
    if (id == "login-logout" || id == "set-logout") {
        return PostJob(jobs::Logout{});
    }
    if (id == "set-logout-all")
        return ask_first("Sign out on every device of this account? Each one will need a fresh sign-in code.",
                         "Sign out everywhere", [this] { PostJob(jobs::LogoutAll{}); });
    // Comes before the prefix tests, so an id the open question can answer goes to its callback
    // and not to handle_library or handle_settings.
    if (answer(id)) return;
    // Caught here because "install-confirm-cancel" also starts with "install-" and
    // "set-move-cancel" with "set-".
    if (id == "ask-no" || id == "install-confirm-cancel" || id == "set-move-cancel") return close_question();

    if (starts_with(id, "lib-") || starts_with(id, "install-")) return handle_library(id);
    if (starts_with(id, "dl-")) return handle_downloads(id);

    if (id == "store-tab-assets" || id == "store-tab-plugins") {
        store_tab_ = id == "store-tab-assets" ? "assets" : "plugins";
        // The selection goes with the old tab, but the search query stays and filters the new one.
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
        // The number indexes the whole catalogue, not the rows on show, so it stays right while a
        // tab or query hides entries.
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

void LauncherApp::ask(Question question, const std::string& focus_id) {
    if (!dialog_) return;
    // Shows the card the question names and hides the other two. This has to run before the move
    // below, which may leave question.card empty.
    for (const char* id : {"ask-box", "install-confirm", "move-confirm"})
        set_display(dialog_->GetElementById(id), id == question.card);
    question_ = std::move(question);
    dialog_->Show();  // in front of the page: it takes every click and key
    // Needs question_ already set, since it looks up the card by that name.
    centre_dialog();
    if (context_) context_->FocusById(dialog_, focus_id);
}

void LauncherApp::ask_first(const std::string& question, const std::string& yes,
                            std::function<void()> on_yes) {
    if (!dialog_) return;
    set_inner_text(dialog_->GetElementById("ask-text"), question);
    set_inner_text(dialog_->GetElementById("ask-yes"), yes);
    Question q;
    q.card = "ask-box";
    q.answers["ask-yes"] = [on_yes = std::move(on_yes)](const Question&) { on_yes(); };
    // The safe answer has the focus: Enter keeps things as they are.
    ask(std::move(q), "ask-no");
}

void LauncherApp::close_question() {
    if (!question_) return;
    question_.reset();
    if (dialog_) dialog_->Hide();
}

bool LauncherApp::answer(const std::string& id) {
    if (!question_ || !question_->answers.count(id)) return false;
    // The question is moved out and closed before its callback runs, so a callback that asks a
    // follow-up question doesn't have it closed again. The moved-from optional still counts as
    // set, which lets close_question hide the dialog.
    const Question asked = std::move(*question_);
    close_question();
    asked.answers.at(id)(asked);
    return true;
}

void LauncherApp::centre_dialog() {
    // The backdrop's top padding, so the card's own margins never collapse into it.
    ui::Element* card = dialog_ && question_ ? dialog_->GetElementById(question_->card) : nullptr;
    ui::Element* backdrop = dialog_ ? dialog_->GetElementById("dialog-backdrop") : nullptr;
    if (!card || !backdrop) return;
    // Clears the padding of an earlier call, which would otherwise be counted in the measured
    // offset.
    backdrop->SetProperty("padding-top", "0px");
    const int height = static_cast<int>(card->GetContentSize().y);
    const int above = static_cast<int>(card->GetAbsoluteOffset().y);  // where it sits without the padding
    // With a window 640 high, a card of 200 that sits at 50 gets top 220 and padding 170. A card
    // of 700 would give -30, so top becomes 24.
    const int top = std::max(24, (css_size().y - height) / 2);
    backdrop->SetProperty("padding-top", std::to_string(std::max(0, top - above)) + "px");
}

void LauncherApp::request_code() {
    const std::string email = trim_blanks(get_field_value(document(PageId::Login), "login-email"));
    // A rejected address shows its error on the page and posts no job.
    if (ErrorInfo error; !check_email(email, error)) {
        show_error(document(PageId::Login), "login-error", error);
        return;
    }
    PostJob(jobs::RequestCode{email, 0});
}

}  // namespace vantle
