/*
 * Fills the About page and supplies the privacy policy, reading both from text files bundled with
 * the UI through the host's file interface.
 */
#include "launcher/display.h"
#include "launcher/launcher_app.h"
#include "core/files.h"
#include "core/json.h"

namespace vantle {

// Returns an empty string when there is no host or the file can't be loaded; render_privacy_policy
// relies on that to move on to its fallbacks.
std::string LauncherApp::bundled_text(const std::string& name) const {
    std::string text;
    if (!host_ || !host_->files().LoadFile(name, text)) text.clear();
    return text;
}

void LauncherApp::render_about() {
    ui::ElementDocument* doc = document(PageId::About);
    if (!doc) return;
    set_inner_text(doc->GetElementById("about-version"), "Vantle Launcher 0.1.0");
    if (ui::Element* body = doc->GetElementById("about-body"))
        body->SetInnerRML(about_body_markup(bundled_text("litehtml-LICENSE.txt"),
                                            bundled_text("curl-COPYING.txt"),
                                            bundled_text("NOTICES.txt")));
}

std::string LauncherApp::render_privacy_policy() const {
    std::string text = bundled_text("privacy-policy.md");
    if (text.empty()) {
        // With ui_dir_ at /a/b/ui these lead to /a/files and then /a/b/files. The first file that
        // reads ends the search, and if the text is still empty the built-in summary is returned.
        const std::string candidates[] = {
            join_path(join_path(join_path(ui_dir_, ".."), ".."), "files/privacy-policy.md"),
            join_path(join_path(ui_dir_, ".."), "files/privacy-policy.md")};
        for (const std::string& path : candidates)
            if (read_text_file(path, text)) break;
    }
    if (text.empty()) return kPrivacySummary;
    return privacy_markup(text);
}

}  // namespace vantle
