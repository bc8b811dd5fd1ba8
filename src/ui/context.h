#pragma once
#include <litehtml/litehtml.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "ui/element_document.h"
#include "ui/key_identifier.h"
#include "ui/render_interface.h"

namespace vantle::ui {

class Engine;
class FormControl;

// A named surface of documents with its own input state: hover, focus and
// caret, the pressed element, and the atlas texture drawn with.
//
// Names: the interface the launcher drives (loading documents, input, focus,
// drawing) is in PascalCase, like the UI engines it follows; what only the
// ui library's own classes call is in snake_case.
class Context {
public:
    Context(Engine& engine, Vector2i dimensions);
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // In CSS pixels: the target's device pixels over the scale.
    Vector2i GetDimensions() const { return dimensions_; }
    void SetDimensions(Vector2i dimensions);
    // Device pixels per CSS pixel (a HiDPI screen's content scale): text is
    // rasterised at this size and every document is laid out again.
    float GetScale() const { return scale_; }
    void SetScale(float scale);

    // Through the file interface; null (and an error in the log) on failure.
    ElementDocument* LoadDocument(const std::string& path);

    // Lays out what changed. Returns true when the next Render draws something new.
    bool Update();
    void Render();
    // Whether something changed since the last Render (input, content, caret blink).
    bool NeedsRender();
    // Seconds until the caret blinks next, or a negative number when nothing is due.
    double SecondsUntilBlink() const;

    bool ProcessMouseMove(int x, int y, int modifiers);
    bool ProcessMouseButtonDown(int button, int modifiers);
    bool ProcessMouseButtonUp(int button, int modifiers);
    // Positive deltas (the wheel turned away from the user) move toward the top.
    bool ProcessMouseWheel(float delta, int modifiers);
    // Tab and Shift+Tab move the focus; Enter and Space press a focused
    // button; Enter in a field presses the button its data-submit names
    // (Ctrl+Enter in a text area); editing, selection and the clipboard keys
    // work in fields; the paging keys scroll the page.
    bool ProcessKeyDown(KeyIdentifier key, int modifiers);
    bool ProcessKeyUp(KeyIdentifier key, int modifiers);
    bool ProcessTextInput(char32_t code_point);
    bool ProcessTextInput(const std::string& text);

    Element* GetFocusElement();
    // Leaves the focused element (a field stops taking keys); false when none had the focus.
    bool Blur();
    // Gives the keyboard focus to the element with this id in `document` (and scrolls it into view).
    bool FocusById(ElementDocument* document, const std::string& id);
    // Scrolls the page so the element with this id is in view.
    void ScrollIntoView(ElementDocument* document, const std::string& id);
    // The pointer shape the element under the mouse asks for: "pointer"
    // (buttons), "text" (form controls), else what the style sheet says or "".
    std::string cursor_name();

    // Used by documents.
    Engine& engine() { return engine_; }
    void show_document(ElementDocument* document);
    void hide_document(ElementDocument* document);
    void close_document(ElementDocument* document);
    void before_subtree_change(ElementDocument* document, const litehtml::element::ptr& parent);
    void refresh_atlas();
    TextureHandle atlas_texture() const { return atlas_texture_; }
    void release_render_resources();

private:
    ElementDocument* front_document();
    FormControl* focused_control();
    void set_focus(ElementDocument* document, const litehtml::element::ptr& element);
    void update_hover();
    void caret_changed();
    // Keyboard focus: fields, buttons and links in document order.
    static bool is_focusable(const litehtml::element::ptr& element);
    std::vector<litehtml::element::ptr> focusable_elements(ElementDocument* document);
    bool move_focus(bool backward);
    bool activate(const litehtml::element::ptr& element);
    void scroll_into_view(ElementDocument* document, const litehtml::element::ptr& element);
    bool caret_visible() const;
    // The page's scroll bar on the window's right edge: where its track and
    // thumb are (in window pixels); false when the page does not scroll.
    struct ScrollBar {
        int left = 0, track_top = 0, track_bottom = 0, thumb_top = 0, thumb_bottom = 0;
    };
    bool scroll_bar(ElementDocument* document, ScrollBar& bar);

    Engine& engine_;
    Vector2i dimensions_;
    float scale_ = 1.0f;
    std::vector<std::unique_ptr<ElementDocument>> documents_;  // drawing order, front last
    int mouse_x_ = -1, mouse_y_ = -1;
    litehtml::element::ptr pressed_;
    ElementDocument* pressed_document_ = nullptr;
    // The id nearest the pressed element, so a press whose element was
    // replaced by fresh markup before the release still counts as a click.
    std::string pressed_id_;
    litehtml::element::ptr focus_;
    ElementDocument* focus_document_ = nullptr;
    double caret_epoch_ = 0;
    bool caret_shown_ = false;
    bool needs_render_ = true;
    TextureHandle atlas_texture_ = 0;
    std::uint64_t atlas_version_ = 0;
    CompiledGeometryHandle caret_geometry_ = 0;
    CompiledGeometryHandle scroll_bar_geometry_ = 0;
    std::array<int, 5> scroll_bar_drawn_{};
    int thumb_grab_ = -1;  // while the thumb is dragged: where in it the pointer holds it
};

}  // namespace vantle::ui
