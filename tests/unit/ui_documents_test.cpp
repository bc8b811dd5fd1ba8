// The six documents and the style sheet: the ids, labels and initial states
// that the pages and the smoke test rely on, read with the HTML5 parser the
// UI engine uses.
#include <gtest/gtest.h>
#include <gumbo.h>

#include <functional>
#include <map>
#include <regex>

#include "window/embedded_files.h"
#include "support/temp_dir.h"

namespace {

struct Element {
    std::string tag;
    std::map<std::string, std::string> attrs;
    std::string text;  // all text below, whitespace collapsed
};

// Parses a page once and flattens its tree into a list in document order. Lookups by id go through
// an index, lookups by tag scan the list. The pointers they return lead into that list, which no
// longer changes after construction, so they hold as long as the Document does.
class Document {
public:
    // The walk copies names, values and text into strings of its own, so later lookups read
    // neither the Gumbo tree nor the source text.
    explicit Document(const std::string& source) : output_(gumbo_parse(source.c_str())) { walk(output_->root); }
    // gumbo_parse uses the default options, and the tree has to be released with the same ones
    // because they carry the deallocator.
    ~Document() { gumbo_destroy_output(&kGumboDefaultOptions, output_); }
    // A copy would hold the same tree pointer, and both destructors would free it.
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    // Gives null for an id the document does not have.
    const Element* by_id(const std::string& id) const {
        auto it = ids_.find(id);
        return it == ids_.end() ? nullptr : &elements_[it->second];
    }
    std::vector<const Element*> by_tag(const std::string& tag) const {
        std::vector<const Element*> out;
        for (const auto& e : elements_) {
            if (e.tag == tag) out.push_back(&e);
        }
        return out;
    }

private:
    static std::string collapse(const std::string& s) {
        // The inner call turns each run of whitespace into one space, so the outer one has at most
        // a single space to drop at either end: "\n Sign  in " becomes " Sign in " and then "Sign
        // in".
        return std::regex_replace(std::regex_replace(s, std::regex("\\s+"), " "), std::regex("^ | $"), "");
    }
    static std::string text_of(const GumboNode* node) {
        // The node's data is a union, so the type has to be checked before either member is read.
        if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE) return node->v.text.text;
        if (node->type != GUMBO_NODE_ELEMENT) return {};
        std::string s;
        const GumboVector& kids = node->v.element.children;
        // Texts are joined with nothing between them: two neighbouring paragraphs a and b give
        // "ab" unless whitespace stands between them in the source.
        for (unsigned i = 0; i < kids.length; ++i) s += text_of(static_cast<const GumboNode*>(kids.data[i]));
        return s;
    }
    void walk(const GumboNode* node) {
        if (node->type != GUMBO_NODE_ELEMENT) return;
        Element e;
        e.tag = gumbo_normalized_tagname(node->v.element.tag);
        const GumboVector& attrs = node->v.element.attributes;
        for (unsigned i = 0; i < attrs.length; ++i) {
            const auto* a = static_cast<const GumboAttribute*>(attrs.data[i]);
            e.attrs[a->name] = a->value;
        }
        e.text = collapse(text_of(node));
        // The element is added before its children are visited, so a parent comes ahead of what it
        // holds and the list follows the page.
        elements_.push_back(e);
        // An index is kept instead of a pointer, because the list may move in memory while it
        // grows. It has to be taken before the children are added, when this element is still the
        // last. If an id occurs twice, the later element wins.
        if (e.attrs.count("id")) ids_[e.attrs["id"]] = elements_.size() - 1;
        const GumboVector& kids = node->v.element.children;
        for (unsigned i = 0; i < kids.length; ++i) walk(static_cast<const GumboNode*>(kids.data[i]));
    }

    GumboOutput* output_;
    std::vector<Element> elements_;
    std::map<std::string, std::size_t> ids_;
};

std::string source_of(const std::string& name) {
    // The pages come from the source tree, not from the embedded copies; the last test checks that
    // the two are the same.
    return vantle::test::read_file(std::string(VANTLE_SOURCE_DIR) + "/ui/" + name);
}

// What one page must contain: nav is the id of the button marked active there, title the part that
// follows the dash, ids the elements that must exist, and hidden those that start out invisible.
struct Page {
    std::string file, nav, title;
    std::vector<std::string> ids;
    std::vector<std::string> hidden;
};

const std::vector<Page>& pages() {
    static const std::vector<Page> list = {
        {"login.rml", "nav-login", "Sign in",
         {"login-form", "login-email", "login-send-code", "login-code-row", "login-code", "login-verify", "login-resend",
          "login-done", "login-email-shown", "login-logout", "login-goto-library", "login-error", "login-status"},
         {"login-error", "login-status"}},
        {"library.rml", "nav-library", "Library",
         {"lib-status", "lib-installed", "lib-available", "lib-error"},
         {"lib-status", "lib-error"}},
        {"downloads.rml", "nav-downloads", "Downloads", {"dl-overall", "dl-list", "dl-empty", "dl-error"}, {"dl-error"}},
        {"store.rml", "nav-store", "Store",
         {"store-tab-assets", "store-tab-plugins", "store-search", "store-search-go", "store-search-clear",
          "store-detail", "store-listings"},
         {}},
        {"settings.rml", "nav-settings", "Settings",
         {"set-account-status", "set-account-error", "set-email", "set-logout", "set-logout-all", "set-devices",
          "set-devices-error", "set-telemetry-state", "set-telemetry-toggle", "set-download-dir", "set-bandwidth",
          "set-download-save", "set-download-error", "set-cache-size", "set-cache-clear", "set-cache-status",
          "set-backend-url", "set-backend-save", "set-backend-error", "privacy-box", "report-engine", "report-message",
          "report-send", "report-status", "report-error"},
         {"set-account-status", "set-account-error", "set-download-error", "set-cache-status", "set-backend-error",
          "report-status", "report-error"}},
        {"about.rml", "nav-about", "About", {"about-version", "about-body"}, {}},
    };
    return list;
}

}  // namespace

TEST(UiDocuments, SkeletonNavigationAndIds) {
    // The order counts: button i of a page is compared with entry i, so these six must be the
    // first buttons in every document, ahead of those in its content.
    const std::vector<std::pair<std::string, std::string>> nav = {
        {"nav-library", "Library"}, {"nav-downloads", "Downloads"}, {"nav-store", "Store"},
        {"nav-settings", "Settings"}, {"nav-about", "About"},       {"nav-login", "Sign in"}};
    for (const Page& page : pages()) {
        SCOPED_TRACE(page.file);
        const std::string source = source_of(page.file);
        ASSERT_FALSE(source.empty());
        // The HTML5 parser would swallow what follows a self-closed non-void element.
        EXPECT_FALSE(std::regex_search(source, std::regex(R"(<(div|span|p|button|strong|textarea|a|h[1-3])\b[^>]*/>)")));
        const Document doc(source);
        const auto titles = doc.by_tag("title");
        ASSERT_EQ(titles.size(), 1u);
        // The three escaped bytes are the UTF-8 form of a long dash.
        EXPECT_EQ(titles[0]->text, "Vantle Launcher \xE2\x80\x94 " + page.title);
        const auto links = doc.by_tag("link");
        ASSERT_EQ(links.size(), 1u);
        EXPECT_EQ(links[0]->attrs.at("href"), "launcher.rcss");
        EXPECT_EQ(links[0]->attrs.at("type"), "text/css");
        ASSERT_TRUE(doc.by_id("brand"));
        EXPECT_EQ(doc.by_id("brand")->text, "VANTLE LAUNCHER");
        ASSERT_TRUE(doc.by_id("nav-user"));
        const auto buttons = doc.by_tag("button");
        int active = 0;
        for (std::size_t i = 0; i < nav.size(); ++i) {
            // A page with too few buttons ends the test here, before the index below runs past the
            // end.
            ASSERT_GT(buttons.size(), i);
            EXPECT_EQ(buttons[i]->attrs.at("id"), nav[i].first);
            EXPECT_EQ(buttons[i]->text, nav[i].second);
            const std::string cls = buttons[i]->attrs.at("class");
            EXPECT_EQ(cls.rfind("navbtn", 0), 0u);
            // The whole class text is compared, so another order or an extra class would not count
            // as active. Together with the count of 1 below, exactly one button is marked, and it
            // is the page's own.
            if (cls == "navbtn active") {
                ++active;
                EXPECT_EQ(nav[i].first, page.nav);
            }
        }
        EXPECT_EQ(active, 1);
        ASSERT_TRUE(doc.by_id("content"));
        for (const auto& id : page.ids) EXPECT_TRUE(doc.by_id(id)) << id;
        for (const auto& id : page.hidden) {
            ASSERT_TRUE(doc.by_id(id)) << id;
            // A missing style attribute counts as empty text, so it fails the comparison instead
            // of throwing from at(). The value must match to the letter, including the space and
            // the semicolon.
            EXPECT_EQ(doc.by_id(id)->attrs.count("style") ? doc.by_id(id)->attrs.at("style") : "", "display: none;") << id;
        }
        // These ids occur only on some pages, so they are checked where found. They must carry no
        // inline style at all, the opposite of the hidden list above.
        for (const char* code : {"login-code-row", "login-done", "login-form", "dl-empty"}) {
            if (const Element* e = doc.by_id(code)) {
                EXPECT_EQ(e->attrs.count("style"), 0u) << code;
            }
        }
    }
}

TEST(UiDocuments, LabelsAndStartingValues) {
    const Document login(source_of("login.rml"));
    EXPECT_EQ(login.by_id("login-send-code")->text, "Email me a sign-in code");
    EXPECT_EQ(login.by_id("login-code")->attrs.at("placeholder"), "123456");
    EXPECT_EQ(login.by_id("login-resend")->attrs.at("class"), "ghost");
    // The dialog document: its cards hidden until the launcher opens one.
    const Document dialog(source_of("dialog.rml"));
    EXPECT_EQ(dialog.by_id("install-telemetry-toggle")->text, "Turn on");
    // Both cards share the dialog class and start hidden, each by its own inline style.
    for (const char* card : {"install-confirm", "ask-box"}) {
        ASSERT_TRUE(dialog.by_id(card)) << card;
        EXPECT_EQ(dialog.by_id(card)->attrs.at("class"), "card dialog");
        EXPECT_EQ(dialog.by_id(card)->attrs.at("style"), "display: none;");
    }
    for (const char* id : {"install-confirm-text", "install-privacy-link", "install-confirm-go", "install-confirm-cancel",
                           "ask-text", "ask-yes", "ask-no"})
        EXPECT_TRUE(dialog.by_id(id)) << id;
    const Document settings(source_of("settings.rml"));
    // The starting values are those of a launcher with nobody signed in and telemetry off.
    EXPECT_EQ(settings.by_id("report-engine")->attrs.at("value"), "launcher");
    EXPECT_EQ(settings.by_id("report-message")->tag, "textarea");
    EXPECT_EQ(settings.by_id("set-email")->text, "Not signed in");
    EXPECT_EQ(settings.by_id("set-telemetry-state")->text, "OFF");
    EXPECT_EQ(settings.by_id("set-logout-all")->attrs.at("class"), "danger");
    const Document store(source_of("store.rml"));
    EXPECT_EQ(store.by_id("store-search")->attrs.at("placeholder"), "Search the store...");
    const Document about(source_of("about.rml"));
    EXPECT_EQ(about.by_id("about-version")->text, "Vantle Launcher");
}

TEST(UiDocuments, EmbeddedTableHoldsEveryFileInOrder) {
    // The order is part of the check, since names and contents are compared by position.
    const std::vector<std::string> names = {"login.rml",     "library.rml",       "downloads.rml",
                                            "store.rml",     "settings.rml",      "about.rml",
                                            "dialog.rml",    "launcher.rcss",     "privacy-policy.md", "litehtml-LICENSE.txt",
                                            "curl-COPYING.txt", "NOTICES.txt"};
    const auto& table = vantle::embedded_files();
    // The sizes must agree before the loop, which indexes the table by the length of the name
    // list.
    ASSERT_EQ(table.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(table[i].name, names[i]);
        // The first eight entries, up to launcher.rcss at index 7, come from ui/; from
        // privacy-policy.md at index 8 on they come from files/.
        const std::string folder = i < 8 ? "/ui/" : "/files/";
        // The string is built with an explicit length, so the whole content is compared even if it
        // holds a zero byte.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(table[i].bytes), table[i].length),
                  vantle::test::read_file(std::string(VANTLE_SOURCE_DIR) + folder + names[i]))
            << names[i];
    }
    const std::string policy = vantle::test::read_file(std::string(VANTLE_SOURCE_DIR) + "/files/privacy-policy.md");
    // Leaving out the first letter lets the search match both "Telemetry" and "telemetry".
    EXPECT_NE(policy.find("elemetry"), std::string::npos);
    const std::string notices = vantle::test::read_file(std::string(VANTLE_SOURCE_DIR) + "/files/NOTICES.txt");
    // Each of these names must appear in the notices with this exact spelling, because the search
    // minds upper and lower case.
    for (const char* credit : {"FreeType", "GLFW", "zlib", "libdeflate", "stb_image", "Gumbo"}) {
        EXPECT_NE(notices.find(credit), std::string::npos) << credit;
    }
}
