/*
 * Fills the About page and supplies the privacy policy text, both from files embedded in the
 * program, with the policy also looked for on disk and replaced by a short summary when neither
 * place has it.
 */
#include "app/display.h"
#include "app/launcher_app.h"
#include "core/files.h"
#include "core/json.h"
#include "runtime/embedded_files.h"

namespace vantle {

namespace {
std::string embedded_file_text(const std::string& name) {
    const EmbeddedFile* file = find_embedded_file(name);
    // The length is passed explicitly, so a null byte inside the file does not cut the text short.
    return file ? std::string(reinterpret_cast<const char*>(file->bytes), file->length) : std::string();
}
}  // namespace

void LauncherApp::render_about() {
    ui::ElementDocument* doc = document(PageId::About);
    if (!doc) return;
    set_inner_text(doc->GetElementById("about-version"), "Vantle Launcher 0.1.0");
    if (ui::Element* body = doc->GetElementById("about-body"))
        body->SetInnerRML(about_body_markup(embedded_file_text("litehtml-LICENSE.txt"),
                                            embedded_file_text("curl-COPYING.txt"),
                                            embedded_file_text("NOTICES.txt")));
}

std::string LauncherApp::render_privacy_policy() const {
    std::string text = embedded_file_text("privacy-policy.md");
    if (text.empty()) {
        // Both paths start from the UI folder, two levels up before one; the first file that reads
        // ends the search.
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
