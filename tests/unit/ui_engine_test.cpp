// The UI engine without a window: documents through a file interface, drawn
// into a recording renderer.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ui/context.h"
#include "ui/engine.h"
#include "ui/null_render_interface.h"

namespace {

using namespace vantle::ui;

class MemoryFiles : public FileInterface {
public:
    std::map<std::string, std::string> files;
    FileHandle Open(const std::string& path) override {
        const auto found = files.find(path);
        if (found == files.end()) return 0;
        open_.push_back({&found->second, 0});
        return open_.size();
    }
    void Close(FileHandle) override {}
    std::size_t Read(void* buffer, std::size_t size, FileHandle file) override {
        auto& f = open_[file - 1];
        const std::size_t n = std::min(size, f.text->size() - f.pos);
        std::copy_n(f.text->data() + f.pos, n, static_cast<char*>(buffer));
        f.pos += n;
        return n;
    }
    bool Seek(FileHandle file, long offset, int origin) override {
        auto& f = open_[file - 1];
        const long base = origin == SEEK_SET ? 0 : origin == SEEK_CUR ? static_cast<long>(f.pos)
                                                                     : static_cast<long>(f.text->size());
        f.pos = static_cast<std::size_t>(base + offset);
        return true;
    }
    std::size_t Tell(FileHandle file) override { return open_[file - 1].pos; }

private:
    struct OpenFile {
        const std::string* text;
        std::size_t pos;
    };
    std::vector<OpenFile> open_;
};

class Log : public SystemInterface {
public:
    double now = 0;
    std::vector<std::string> lines;
    int errors = 0;
    std::string clipboard;
    double GetElapsedTime() override { return now; }
    void SetClipboardText(const std::string& text) override { clipboard = text; }
    std::string GetClipboardText() override { return clipboard; }
    bool LogMessage(LogType type, const std::string& message) override {
        if (type == LogType::Error) ++errors;
        lines.push_back(message);
        return true;
    }
};

class Recorder : public NullRenderInterface {
public:
    int compiled = 0, drawn = 0, released = 0, textures = 0;
    CompiledGeometryHandle CompileGeometry(Span<Vertex> v, Span<int> i) override {
        ++compiled;
        return NullRenderInterface::CompileGeometry(v, i);
    }
    void RenderGeometry(CompiledGeometryHandle, Vector2f, TextureHandle) override { ++drawn; }
    void ReleaseGeometry(CompiledGeometryHandle) override { ++released; }
    TextureHandle GenerateTexture(Span<std::uint8_t> b, Vector2i d) override {
        ++textures;
        return NullRenderInterface::GenerateTexture(b, d);
    }
};

class Clicks : public EventListener {
public:
    std::vector<Element*> targets;
    void ProcessEvent(Event& event) override {
        if (event.GetType() == "click") targets.push_back(event.GetTargetElement());
    }
};

constexpr const char* kSheet = R"(
body { margin: 0; font-family: Test; font-size: 15px; color: #ece9e2; }
#scroller { height: 100px; overflow: auto; }
#scroller p { height: 30px; margin: 0; }
#tall { height: 3000px; }
.b { color: #101010; }
.b.on { color: #e8a33d; }
.b:hover { background-color: #202020; }
.card { background-color: #16161c; padding: 10px; }
input { width: 300px; padding: 4px; }
textarea { width: 300px; height: 90px; }
)";

constexpr const char* kPage = R"(<html><head><link rel="stylesheet" type="text/css" href="t.css"/></head><body>
<div id="top"><span id="label">Hello <strong>world</strong></span></div>
<div id="hidden" style="display: none;">x</div>
<button id="btn" class="b">Press <span class="inner">me</span></button>
<input type="text" id="name" value="abc"/>
<textarea id="notes"></textarea>
<div id="box"></div>
<div id="scroller"><p>1</p><p>2</p><p>3</p><p>4</p><p>5</p><p>6</p><p>7</p><p>8</p><p>9</p><p>10</p></div>
<div id="tall"></div>
</body></html>)";

class UiEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        files.files["t.css"] = kSheet;
        files.files["page.html"] = kPage;
        engine.SetSystemInterface(&log);
        engine.SetFileInterface(&files);
        engine.SetRenderInterface(&renderer);
        ASSERT_TRUE(engine.Initialise());
        ASSERT_TRUE(engine.LoadFontFace("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "Test", 400));
        context = engine.CreateContext("main", {1024, 640});
        ASSERT_NE(context, nullptr);
        doc = context->LoadDocument("page.html");
        ASSERT_NE(doc, nullptr);
        doc->AddEventListener("click", &clicks);
        doc->Show();
        context->Update();
    }

    void click_centre(Element* e) {
        const Vector2f at = e->GetAbsoluteOffset();
        const Vector2f size = e->GetContentSize();
        context->ProcessMouseMove(static_cast<int>(at.x + size.x / 2), static_cast<int>(at.y + size.y / 2), 0);
        context->ProcessMouseButtonDown(0, 0);
        context->ProcessMouseButtonUp(0, 0);
    }
    void type(const std::string& text) {
        for (char c : text) context->ProcessTextInput(static_cast<char32_t>(c));
    }

    Log log;
    MemoryFiles files;
    Recorder renderer;
    Engine engine;
    Context* context = nullptr;
    ElementDocument* doc = nullptr;
    Clicks clicks;
};

TEST_F(UiEngineTest, FindsElementsAndReportsMissingDocuments) {
    ASSERT_NE(doc->GetElementById("label"), nullptr);
    EXPECT_EQ(doc->GetElementById("label")->GetTagName(), "span");
    EXPECT_EQ(doc->GetElementById("label")->GetParentNode()->GetId(), "top");
    EXPECT_EQ(doc->GetElementById("nope"), nullptr);
    EXPECT_EQ(context->LoadDocument("missing.html"), nullptr);
    EXPECT_EQ(log.errors, 1);
    // Ids that are not valid selectors are found all the same.
    doc->GetElementById("box")->SetInnerRML("<p id=\"lib-launch-1.2.0-beta\">x</p>");
    EXPECT_NE(doc->GetElementById("lib-launch-1.2.0-beta"), nullptr);
}

TEST_F(UiEngineTest, InnerMarkupIsWrittenBackEscaped) {
    EXPECT_EQ(doc->GetElementById("label")->GetInnerRML(), "Hello <strong>world</strong>");
    Element* box = doc->GetElementById("box");
    box->SetInnerRML("<p class=\"muted\" title=\"a &quot;b&quot;\">1 &lt; 2 &amp; caf\xC3\xA9</p><br/>");
    EXPECT_EQ(box->GetInnerRML(), "<p class=\"muted\" title=\"a &quot;b&quot;\">1 &lt; 2 &amp; caf\xC3\xA9</p><br/>");
    box->SetInnerRML("");
    EXPECT_EQ(box->GetInnerRML(), "");
}

TEST_F(UiEngineTest, DisplayFollowsInlineStyleAndSheet) {
    Element* hidden = doc->GetElementById("hidden");
    EXPECT_EQ(hidden->GetProperty("display"), "none");
    EXPECT_EQ(hidden->GetContentSize().y, 0.0f);
    hidden->SetProperty("display", "block");
    EXPECT_EQ(hidden->GetProperty("display"), "block");
    EXPECT_GT(hidden->GetContentSize().y, 0.0f);
    hidden->RemoveProperty("display");
    EXPECT_EQ(hidden->GetProperty("display"), "block");  // divs are blocks by default
    hidden->SetProperty("display", "none");
    EXPECT_EQ(hidden->GetProperty("display"), "none");
}

TEST_F(UiEngineTest, ClassChangesRestyleEveryTime) {
    Element* btn = doc->GetElementById("btn");
    EXPECT_EQ(btn->GetProperty("color"), "#101010");
    for (int i = 0; i < 5000; ++i) btn->SetClass("on", i % 2 == 0);
    EXPECT_FALSE(btn->IsClassSet("on"));
    EXPECT_EQ(btn->GetProperty("color"), "#101010");
    btn->SetAttribute("class", "b on");
    EXPECT_TRUE(btn->IsClassSet("on"));
    EXPECT_EQ(btn->GetProperty("color"), "#e8a33d");
    btn->SetAttribute("class", "b");
    EXPECT_EQ(btn->GetProperty("color"), "#101010");
}

TEST_F(UiEngineTest, ClicksReachTheInnermostElementAndBubble) {
    Element* btn = doc->GetElementById("btn");
    btn->SetInnerRML("Press <span class=\"inner\" id=\"inner\">me</span>");
    Element* inner = doc->GetElementById("inner");
    click_centre(inner);
    ASSERT_EQ(clicks.targets.size(), 1u);
    EXPECT_EQ(clicks.targets[0]->GetId(), "inner");
    EXPECT_EQ(clicks.targets[0]->GetParentNode()->GetId(), "btn");
    // Pressing on one element and releasing on another is no click.
    const Vector2f at = btn->GetAbsoluteOffset();
    context->ProcessMouseMove(static_cast<int>(at.x) + 2, static_cast<int>(at.y) + 2, 0);
    context->ProcessMouseButtonDown(0, 0);
    context->ProcessMouseMove(5, 630, 0);
    context->ProcessMouseButtonUp(0, 0);
    EXPECT_EQ(clicks.targets.size(), 1u);
}

TEST_F(UiEngineTest, APressSurvivesItsButtonBeingRedrawn) {
    Element* box = doc->GetElementById("box");
    box->SetInnerRML("<button id=\"pause-0\">Pause</button>");
    Element* button = doc->GetElementById("pause-0");
    const Vector2f at = button->GetAbsoluteOffset();
    context->ProcessMouseMove(static_cast<int>(at.x) + 5, static_cast<int>(at.y) + 5, 0);
    context->ProcessMouseButtonDown(0, 0);
    box->SetInnerRML("<button id=\"pause-0\">Pause</button>");  // a page refresh between press and release
    context->ProcessMouseButtonUp(0, 0);
    ASSERT_EQ(clicks.targets.size(), 1u);
    EXPECT_EQ(clicks.targets[0]->GetId(), "pause-0");

    context->ProcessMouseButtonDown(0, 0);
    box->SetInnerRML("<button id=\"resume-0\">Resume</button>");
    context->ProcessMouseButtonUp(0, 0);
    EXPECT_EQ(clicks.targets.size(), 1u) << "a different button under the release is no click";
}

TEST_F(UiEngineTest, HoverChangesStyle) {
    Element* btn = doc->GetElementById("btn");
    EXPECT_EQ(btn->GetProperty("background-color"), "");
    const Vector2f at = btn->GetAbsoluteOffset();
    context->ProcessMouseMove(static_cast<int>(at.x) + 3, static_cast<int>(at.y) + 3, 0);
    EXPECT_EQ(btn->GetProperty("background-color"), "#202020");
    context->ProcessMouseMove(1000, 5, 0);
    EXPECT_EQ(btn->GetProperty("background-color"), "");
}

TEST_F(UiEngineTest, FormControlsEditAtTheCaret) {
    Element* name = doc->GetElementById("name");
    ASSERT_TRUE(name->IsFormControl());
    EXPECT_EQ(name->GetValue(), "abc");
    type("zz");
    EXPECT_EQ(name->GetValue(), "abc") << "typing without focus changes nothing";
    click_centre(name);
    EXPECT_EQ(context->GetFocusElement(), name);
    type("de");
    EXPECT_EQ(name->GetValue(), "abcde");
    context->ProcessKeyDown(KI_BACK, 0);
    context->ProcessKeyDown(KI_LEFT, 0);
    context->ProcessKeyDown(KI_LEFT, 0);
    context->ProcessKeyDown(KI_DELETE, 0);
    type("X");
    EXPECT_EQ(name->GetValue(), "abXd");
    context->ProcessKeyDown(KI_RETURN, 0);
    context->ProcessTextInput(U'\n');
    context->ProcessTextInput(U'\xE9');
    EXPECT_EQ(name->GetValue(), "abX\xC3\xA9" "d");
    context->ProcessKeyDown(KI_BACK, 0);
    EXPECT_EQ(name->GetValue(), "abXd") << "Backspace removes a whole UTF-8 character";

    context->ProcessKeyDown(KI_TAB, 0);
    Element* notes = doc->GetElementById("notes");
    EXPECT_EQ(context->GetFocusElement(), notes);
    type("one");
    context->ProcessKeyDown(KI_RETURN, 0);
    type("two");
    context->Render();  // lays the text out, as a frame would
    context->ProcessKeyDown(KI_UP, 0);
    type("!");
    EXPECT_EQ(notes->GetValue(), "one!\ntwo");

    notes->SetValue("replaced");
    EXPECT_EQ(notes->GetValue(), "replaced");
    type("?");
    EXPECT_EQ(notes->GetValue(), "replaced?") << "a new value puts the caret at its end";
}

// Everything a mouse does on a form, from the keyboard: focus in document
// order over fields, buttons and links (never a disabled button), Enter and
// Space to press, Enter in a field for its form's button, and editing with
// selection and the clipboard.
TEST_F(UiEngineTest, TheKeyboardReachesEveryControl) {
    files.files["keys.html"] = R"(<html><head><link rel="stylesheet" type="text/css" href="t.css"/></head><body>
<input type="text" id="email" data-submit="send"/>
<button id="send">Send</button> <button id="off" disabled="disabled">Off</button>
<a id="help" href="#help">Help</a>
<textarea id="note" data-submit="send"></textarea>
</body></html>)";
    ElementDocument* keys = context->LoadDocument("keys.html");
    ASSERT_NE(keys, nullptr);
    Clicks pressed;
    keys->AddEventListener("click", &pressed);
    keys->Show();
    context->Update();
    auto focused = [&] { return context->GetFocusElement() ? context->GetFocusElement()->GetId() : std::string(); };
    auto pressed_ids = [&] {
        std::string ids;
        for (Element* e : pressed.targets) ids += e->GetId() + " ";
        pressed.targets.clear();
        return ids;
    };

    std::string order;
    for (int i = 0; i < 5; ++i) {
        context->ProcessKeyDown(KI_TAB, 0);
        order += focused() + " ";
    }
    EXPECT_EQ(order, "email send help note email ");
    context->ProcessKeyDown(KI_TAB, KM_SHIFT);
    EXPECT_EQ(focused(), "note") << "Shift+Tab goes back, round the end";

    context->ProcessKeyDown(KI_TAB, 0);  // email
    type("you@example.com");
    context->ProcessKeyDown(KI_RETURN, 0);
    context->ProcessKeyDown(KI_TAB, 0);  // send
    context->ProcessKeyDown(KI_SPACE, 0);
    context->ProcessKeyDown(KI_TAB, 0);  // help
    context->ProcessKeyDown(KI_RETURN, 0);
    EXPECT_EQ(pressed_ids(), "send send help ");
    context->ProcessKeyDown(KI_TAB, 0);  // note: Enter is a new line, Ctrl+Enter sends
    type("a");
    context->ProcessKeyDown(KI_RETURN, 0);
    type("b");
    EXPECT_EQ(pressed_ids(), "");
    context->ProcessKeyDown(KI_RETURN, KM_CTRL);
    EXPECT_EQ(pressed_ids(), "send ");
    EXPECT_EQ(keys->GetElementById("note")->GetValue(), "a\nb");

    // Selection and the clipboard.
    context->ProcessKeyDown(KI_TAB, 0);  // email, its text selected as it gains the focus
    type("hello world");
    Element* email = keys->GetElementById("email");
    EXPECT_EQ(email->GetValue(), "hello world") << "typing replaced the selection";
    context->Render();
    for (int i = 0; i < 5; ++i) context->ProcessKeyDown(KI_LEFT, KM_SHIFT);
    context->ProcessKeyDown(KI_X, KM_CTRL);
    EXPECT_EQ(log.clipboard, "world");
    EXPECT_EQ(email->GetValue(), "hello ");
    context->ProcessKeyDown(KI_HOME, 0);
    context->ProcessKeyDown(KI_V, KM_CTRL);
    EXPECT_EQ(email->GetValue(), "worldhello ");
    context->ProcessKeyDown(KI_END, KM_SHIFT);
    context->ProcessKeyDown(KI_C, KM_CTRL);
    EXPECT_EQ(log.clipboard, "hello ");
    log.clipboard = "123 456";
    context->ProcessKeyDown(KI_A, KM_CTRL);
    context->ProcessKeyDown(KI_V, KM_CTRL);
    EXPECT_EQ(email->GetValue(), "123 456");
    context->ProcessKeyDown(KI_A, KM_CTRL);
    context->ProcessKeyDown(KI_BACK, 0);
    EXPECT_EQ(email->GetValue(), "");
    keys->Close();
}

// A pinned bar stays at the top while the page scrolls beneath it and still
// takes the clicks there; the scroll bar's thumb drags the page.
TEST_F(UiEngineTest, APinnedBarStaysAndTheThumbDragsThePage) {
    files.files["pinned.html"] = R"(<html><head><link rel="stylesheet" type="text/css" href="t.css"/></head><body>
<div id="bar" data-pinned="bar" style="height: 50px; background-color: #101014;"><button id="home">Home</button></div>
<div style="height: 2000px;"></div>
<button id="far">Far</button>
<div style="height: 400px;"></div>
</body></html>)";
    ElementDocument* page = context->LoadDocument("pinned.html");
    ASSERT_NE(page, nullptr);
    Clicks pressed;
    page->AddEventListener("click", &pressed);
    page->Show();
    context->Update();
    Element* home = page->GetElementById("home");
    const float home_y = home->GetAbsoluteOffset().y;

    context->ProcessMouseMove(500, 300, 0);
    context->ProcessMouseWheel(-10.0f, 0);
    ASSERT_GT(page->scroll_top(), 0);
    EXPECT_EQ(home->GetAbsoluteOffset().y, home_y) << "the pinned bar did not move";
    click_centre(home);
    ASSERT_EQ(pressed.targets.size(), 1u);
    EXPECT_EQ(pressed.targets[0]->GetId(), "home") << "the bar takes the click over the scrolled page";

    // Tab to a button far down: it comes into view below the bar.
    context->ProcessKeyDown(KI_TAB, 0);  // home
    context->ProcessKeyDown(KI_TAB, 0);  // far
    EXPECT_EQ(context->GetFocusElement()->GetId(), "far");
    const float far_y = page->GetElementById("far")->GetAbsoluteOffset().y;
    EXPECT_GE(far_y, 50.0f);
    EXPECT_LE(far_y, 640.0f);

    // The thumb, on the right edge, dragged back to the top.
    page->scroll_page_by(-100000);
    context->Render();
    const int before = page->scroll_top();
    EXPECT_EQ(before, 0);
    context->ProcessMouseMove(1020, 60, 0);  // the thumb sits at the top of its track
    context->ProcessMouseButtonDown(0, 0);
    context->ProcessMouseMove(1020, 360, 0);
    context->ProcessMouseButtonUp(0, 0);
    EXPECT_GT(page->scroll_top(), 700) << "dragged halfway down its track";
    EXPECT_LT(page->scroll_top(), page->max_scroll_top());
    context->ProcessMouseMove(1020, 630, 0);  // the track below the thumb pages down
    const int dragged = page->scroll_top();
    context->ProcessMouseButtonDown(0, 0);
    context->ProcessMouseButtonUp(0, 0);
    EXPECT_GT(page->scroll_top(), dragged);
    page->Close();
}

TEST_F(UiEngineTest, WheelScrollsBoxesThenThePageWithinLimits) {
    const int page_limit = doc->max_scroll_top();
    EXPECT_GT(page_limit, 2000);
    Element* scroller = doc->GetElementById("scroller");
    const Vector2f at = scroller->GetAbsoluteOffset();
    context->ProcessMouseMove(static_cast<int>(at.x) + 10, static_cast<int>(at.y) + 10, 0);
    const float first_top = doc->GetElementById("top")->GetAbsoluteOffset().y;
    context->ProcessMouseWheel(-1.0f, 0);  // towards the user: content moves up
    EXPECT_EQ(doc->scroll_top(), 0) << "the box under the pointer takes the wheel first";
    for (int i = 0; i < 10; ++i) context->ProcessMouseWheel(-1.0f, 0);
    EXPECT_GT(doc->scroll_top(), 0) << "a box at its end hands the wheel to the page";
    for (int i = 0; i < 200; ++i) context->ProcessMouseWheel(-1.0f, 0);
    EXPECT_EQ(doc->scroll_top(), page_limit);
    EXPECT_EQ(doc->GetElementById("top")->GetAbsoluteOffset().y, first_top - static_cast<float>(page_limit));
    for (int i = 0; i < 200; ++i) context->ProcessMouseWheel(1.0f, 0);
    EXPECT_EQ(doc->scroll_top(), 0);
}

TEST_F(UiEngineTest, InsertedMarkupIsStyledAndLaidOut) {
    Element* box = doc->GetElementById("box");
    box->SetInnerRML("<div class=\"card\" id=\"c1\">card text</div>");
    Element* card = doc->GetElementById("c1");
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->GetProperty("background-color"), "#16161c");
    EXPECT_EQ(card->GetContentSize().x, 1024.0f - 20.0f);
    EXPECT_GT(card->GetContentSize().y, 10.0f);
}

TEST_F(UiEngineTest, GeometryIsReusedUntilSomethingChanges) {
    context->Render();
    const int compiled = renderer.compiled;
    EXPECT_GT(compiled, 0);
    EXPECT_EQ(renderer.textures, 1);
    context->Render();
    context->Render();
    EXPECT_EQ(renderer.compiled, compiled) << "an unchanged page draws its compiled geometry again";
    EXPECT_FALSE(context->NeedsRender());
    doc->GetElementById("label")->SetInnerRML("Changed");
    EXPECT_TRUE(context->NeedsRender());
    context->Render();
    EXPECT_GT(renderer.compiled, compiled);
    // The old page geometry is released (the scroll bar's thumb too when the glyph atlas changed under it).
    EXPECT_GE(renderer.released, compiled - 1);
    EXPECT_LE(renderer.released, compiled);
}

}  // namespace
