/*
 * Holds a stack of HTML documents, turns pointer, key and text input into focus, scrolling, clicks
 * and field edits, and draws the result. Pointer input goes to the front document, the last
 * visible one in documents_, while typing goes to the focused form control. Input handlers do not
 * draw: they change state, mark the document and set needs_render_. Update then lays out the
 * visible documents and tells whether a frame is due, and Render draws them and clears the flag.
 * Focus and press are kept as element pointers beside their document, so hiding a document or
 * replacing markup has to drop them first.
 */
#include "ui/context.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>

#include "ui/engine.h"
#include "ui/form_control.h"
#include "ui/scroll_box.h"

namespace vantle::ui {

namespace {

// Length of one caret phase: half a second shown, then half a second hidden.
constexpr double kBlinkSeconds = 0.5;
// Pixels scrolled per wheel unit, and per Up or Down key when no field has the focus.
constexpr float kWheelStep = 48.0f;

// Starts at the element itself and climbs. An empty id attribute counts as none, and a null
// element gives an empty string.
std::string nearest_id(litehtml::element::ptr at) {
    for (; at; at = at->parent())
        if (const char* id = at->get_attr("id", nullptr); id && *id) return id;
    return {};
}

// An element contains itself here, so callers that mean strict descendants compare the two first.
// A null inner gives false.
bool contains(const litehtml::element::ptr& outer, const litehtml::element::ptr& inner) {
    for (auto at = inner; at; at = at->parent())
        if (at == outer) return true;
    return false;
}

// The pseudo-class must be set before the refresh, which matches the :focus rules against it.
// Layout is left to the caller, which marks the document with styles_changed.
void set_focus_class(const litehtml::element::ptr& element, bool on) {
    if (auto* control = dynamic_cast<FormControl*>(element.get())) control->set_focused(on);
    element->set_pseudo_class("focus", on);
    element->refresh_styles();
    element->parse_styles(true);
}

}  // namespace

Context::Context(Engine& engine, Vector2i dimensions)
    : engine_(engine), dimensions_(dimensions) {}

// The renderer is reached through engine_, so the engine must outlive the context.
Context::~Context() { release_render_resources(); }

// Drops the documents as well as the renderer's handles, so pointers from LoadDocument end here.
// Handles are zeroed, so the destructor finds nothing left to release after an earlier call.
void Context::release_render_resources() {
    RenderInterface& renderer = engine_.renderer();
    for (auto& document : documents_) document->release_geometry(renderer);
    if (caret_geometry_) renderer.ReleaseGeometry(caret_geometry_);
    caret_geometry_ = 0;
    if (scroll_bar_geometry_) renderer.ReleaseGeometry(scroll_bar_geometry_);
    scroll_bar_geometry_ = 0;
    if (atlas_texture_) renderer.ReleaseTexture(atlas_texture_);
    atlas_texture_ = 0;
    atlas_version_ = 0;
    documents_.clear();
}

void Context::SetDimensions(Vector2i dimensions) {
    dimensions_ = dimensions;
    // Hidden documents are marked too. Update passes over them, so without the mark they would
    // come back with the layout of the old size.
    for (auto& document : documents_) document->styles_changed();
    needs_render_ = true;
}

void Context::SetScale(float scale) {
    // Zero, negative and NaN scales all fail the comparison and become 1.
    scale_ = scale > 0 ? scale : 1.0f;
    for (auto& document : documents_) {
        document->container().set_scale(scale_);
        document->styles_changed();
    }
    needs_render_ = true;
}

// The document belongs to documents_. The pointer stays valid when the stack is reordered, because
// the vector moves unique_ptrs and not documents, and it ends with close_document or
// release_render_resources.
ElementDocument* Context::LoadDocument(const std::string& path) {
    std::string text;
    if (!engine_.files().LoadFile(path, text)) {
        engine_.log(LogType::Error, "Failed to load document " + path);
        return nullptr;
    }
    auto container = std::make_unique<HtmlContainer>(engine_.fonts(), engine_.files(), engine_.system());
    // Size and scale go in before parsing, since litehtml asks the container for fonts and media
    // features while it builds the tree.
    container->set_client_size(dimensions_.x, dimensions_.y);
    container->set_scale(scale_);
    auto html = litehtml::document::createFromUTF8(text.c_str(), container.get(), &engine_.html_context());
    if (!html || !html->root()) {
        engine_.log(LogType::Error, "Failed to parse document " + path);
        return nullptr;
    }
    // The imported sheets are parsed once more into a separate sheet that the document keeps, so
    // that rules can be applied again later, as Element::SetClass does. Sorting puts the selectors
    // in cascade order, which applying them relies on.
    litehtml::css sheet;
    for (const std::string& css : container->imported_sheets())
        sheet.parse_stylesheet(css.c_str(), nullptr, html, nullptr);
    sheet.sort_selectors();
    // The litehtml document holds a plain pointer to its container, so both are handed over
    // together and have to live together.
    documents_.emplace_back(
        ElementDocument::create(this, std::move(container), std::move(html), std::move(sheet)));
    ElementDocument* document = documents_.back().get();
    // Laid out at once so that the caller can ask for positions straight away.
    document->layout_if_needed();
    return document;
}

void Context::show_document(ElementDocument* document) {
    auto found = std::find_if(documents_.begin(), documents_.end(),
                              [document](const auto& d) { return d.get() == document; });
    if (found == documents_.end()) return;
    // Moved out before the erase, which would otherwise destroy the document. Showing A in the
    // stack A, B, C gives B, C, A, and the last is drawn on top.
    auto owned = std::move(*found);
    documents_.erase(found);
    documents_.push_back(std::move(owned));
    document->set_visible(true);
    needs_render_ = true;
    // The pointer may already rest over the document that has just come to the front.
    update_hover();
}

void Context::hide_document(ElementDocument* document) {
    if (!document->IsVisible()) return;
    document->set_visible(false);
    if (focus_document_ == document) set_focus(nullptr, nullptr);
    // With pressed_document_ cleared, a later release returns before it looks at pressed_id_, so a
    // press begun here cannot become a click elsewhere.
    if (pressed_document_ == document) {
        pressed_.reset();
        pressed_document_ = nullptr;
    }
    needs_render_ = true;
}

void Context::close_document(ElementDocument* document) {
    auto found = std::find_if(documents_.begin(), documents_.end(),
                              [document](const auto& d) { return d.get() == document; });
    if (found == documents_.end()) return;
    // Hiding comes first because it drops the focus and the press that point into this document.
    // It does not reorder documents_, so the iterator stays valid for the erase.
    hide_document(document);
    document->release_geometry(engine_.renderer());
    documents_.erase(found);
}

// Has to run while the old children are still attached, since contains follows parent links. The
// parent itself survives the change, so focus or press on it is kept. For a press inside,
// pressed_document_ and pressed_id_ stay set, which lets ProcessMouseButtonUp match the
// replacement by its id.
void Context::before_subtree_change(ElementDocument* document, const litehtml::element::ptr& parent) {
    if (focus_document_ == document && focus_ && focus_ != parent && contains(parent, focus_))
        set_focus(nullptr, nullptr);
    if (pressed_document_ == document && pressed_ && pressed_ != parent && contains(parent, pressed_))
        pressed_.reset();
}

// Searches from the back of the vector, where the topmost document is. Null when all are hidden.
ElementDocument* Context::front_document() {
    for (auto it = documents_.rbegin(); it != documents_.rend(); ++it)
        if ((*it)->IsVisible()) return it->get();
    return nullptr;
}

// Null also when a button or link has the focus; ProcessKeyDown uses that to tell pressing from
// editing.
FormControl* Context::focused_control() {
    if (!focus_ || !focus_document_ || !focus_document_->IsVisible()) return nullptr;
    return dynamic_cast<FormControl*>(focus_.get());
}

bool Context::FocusById(ElementDocument* document, const std::string& id) {
    if (!document) return false;
    // Layout comes first because scroll_into_view works from placements.
    document->layout_if_needed();
    const auto element = document->html()->root()->select_one("#" + id);
    // An unknown id and an element that cannot take the focus, such as a plain div, both leave the
    // present focus alone.
    if (!element || !is_focusable(element)) return false;
    set_focus(document, element);
    scroll_into_view(document, element);
    needs_render_ = true;
    return true;
}

void Context::ScrollIntoView(ElementDocument* document, const std::string& id) {
    if (!document) return;
    document->layout_if_needed();
    if (const auto element = document->html()->root()->select_one("#" + id)) scroll_into_view(document, element);
    needs_render_ = true;
}

// Unlike focused_control, this also returns buttons and links, and does not ask whether the
// document is visible.
Element* Context::GetFocusElement() {
    if (!focus_ || !focus_document_) return nullptr;
    return focus_document_->wrap(focus_);
}

std::string Context::cursor_name() {
    ElementDocument* document = front_document();
    // mouse_x_ is -1 until the first mouse move, when there is no pointer position to test.
    if (!document || mouse_x_ < 0) return {};
    // Climbs from the hit element, because the hit may be a node inside the control.
    for (auto at = document->element_at(mouse_x_, mouse_y_); at; at = at->parent())
        if (dynamic_cast<FormControl*>(at.get())) return "text";
    return document->container().cursor();
}

bool Context::Blur() {
    if (!focus_) return false;
    set_focus(nullptr, nullptr);
    return true;
}

// A null element clears the focus whatever document is passed, which is how a press on plain
// content leaves a field. Setting the same element again returns early and does not restart the
// blink. The old element is restyled before the new one takes over, as each may belong to a
// different document.
void Context::set_focus(ElementDocument* document, const litehtml::element::ptr& element) {
    if (element == focus_) return;
    if (focus_ && focus_document_) {
        set_focus_class(focus_, false);
        focus_document_->styles_changed();
    }
    focus_ = element;
    focus_document_ = element ? document : nullptr;
    if (focus_) {
        set_focus_class(focus_, true);
        document->styles_changed();
    }
    caret_changed();
}

// Restarting the phase keeps the caret shown right after typing or moving, instead of vanishing
// halfway through.
void Context::caret_changed() {
    caret_epoch_ = engine_.system().GetElapsedTime();
    needs_render_ = true;
}

bool Context::caret_visible() const {
    const double since = engine_.system().GetElapsedTime() - caret_epoch_;
    // Even phases are visible: 0.7 s after the last change is phase 1, hidden, and 1.2 s is phase
    // 2, shown.
    return static_cast<long long>(std::floor(since / kBlinkSeconds)) % 2 == 0;
}

double Context::SecondsUntilBlink() const {
    if (!focus_ || !focus_document_ || !focus_document_->IsVisible()) return -1.0;
    const double since = engine_.system().GetElapsedTime() - caret_epoch_;
    // Time left in the current phase: 0.7 s after the last change, 0.2 s of the phase has passed
    // and 0.3 s remains.
    return kBlinkSeconds - std::fmod(since, kBlinkSeconds);
}

bool Context::Update() {
    bool changed = needs_render_;
    bool laid_out = false;
    for (auto& document : documents_) {
        if (!document->IsVisible()) continue;
        // Read before the layout, which may clear the flags. needs_geometry is asked again
        // afterwards, since laying out can itself call for new geometry.
        const bool was_dirty = document->needs_geometry() || document->needs_layout();
        laid_out = laid_out || document->needs_layout();
        document->layout_if_needed();
        changed = changed || was_dirty || document->needs_geometry();
    }
    // New markup under a resting pointer takes the hover state at once.
    if (laid_out) update_hover();
    // caret_shown_ is what the last Render drew, so a difference means the blink has changed phase
    // since then.
    if (focused_control() && caret_visible() != caret_shown_) changed = true;
    if (changed) needs_render_ = true;
    return changed;
}

// Not a plain query: asking also lays out the visible documents.
bool Context::NeedsRender() { return Update(); }

void Context::refresh_atlas() {
    GlyphAtlas& atlas = engine_.fonts().atlas();
    // Uploads only when there is no texture yet or glyphs have changed the atlas. The handle
    // changes with each upload, so drawing code reads atlas_texture_ afresh and does not keep a
    // copy.
    if (atlas_texture_ && atlas.version() == atlas_version_) return;
    RenderInterface& renderer = engine_.renderer();
    if (atlas_texture_) renderer.ReleaseTexture(atlas_texture_);
    // Kept in a local because GenerateTexture is given just a pointer and a size.
    const std::vector<std::uint8_t> rgba = atlas.rgba();
    atlas_texture_ = renderer.GenerateTexture({rgba.data(), rgba.size()}, {atlas.width(), atlas.height()});
    atlas_version_ = atlas.version();
}

// Sizes the thumb by the share of the page in view and places it by the share scrolled. A 600 high
// window on a 2400 high page with nothing pinned has a track from 2 to 598, so the thumb is 596 *
// 600 / 2400 = 149 high. At scroll 900 of 1800 it starts at 2 + 447 * 900 / 1800 = 225. A page
// that cannot scroll returns early, which also keeps the last division from dividing by zero.
bool Context::scroll_bar(ElementDocument* document, ScrollBar& bar) {
    if (!document || dimensions_.x < 64 || dimensions_.y < 64 || document->max_scroll_top() <= 0) return false;
    const int page = std::max(1, document->html()->height());
    bar.left = dimensions_.x - 10;
    bar.track_top = document->pinned_bottom() + 2;
    bar.track_bottom = dimensions_.y - 2;
    const int track = std::max(1, bar.track_bottom - bar.track_top);
    // The lower bound of 24 keeps the thumb of a very long page large enough to grab.
    const int thumb = std::clamp(track * dimensions_.y / page, 24, track);
    bar.thumb_top = bar.track_top + (track - thumb) * document->scroll_top() / document->max_scroll_top();
    bar.thumb_bottom = bar.thumb_top + thumb;
    return true;
}

// Draws back to front: documents in stack order, then the front document's scroll bar, then the
// caret over everything.
void Context::Render() {
    RenderInterface& renderer = engine_.renderer();
    for (auto& document : documents_)
        if (document->IsVisible()) document->render(renderer, dimensions_.x, dimensions_.y);

    // The scroll bar's thumb, when the page is longer than the window.
    if (ScrollBar bar; scroll_bar(front_document(), bar)) {
        // Built again only when the thumb moved or changed its colour.
        const std::array<int, 5> drawn{bar.left, bar.thumb_top, bar.thumb_bottom, thumb_grab_ >= 0,
                                         static_cast<int>(atlas_version_)};
        // The atlas version is part of the comparison because the mesh takes its texture
        // coordinates from the atlas, which can change while the thumb stands still.
        if (!scroll_bar_geometry_ || drawn != scroll_bar_drawn_) {
            if (scroll_bar_geometry_) renderer.ReleaseGeometry(scroll_bar_geometry_);
            scroll_bar_drawn_ = drawn;
            GlyphAtlas& atlas = engine_.fonts().atlas();
            MeshBuilder builder(atlas.solid_u(), atlas.solid_v(), static_cast<float>(atlas.width()),
                                static_cast<float>(atlas.height()));
            builder.fill_rect({static_cast<float>(bar.left + 2), static_cast<float>(bar.thumb_top), 6.0f,
                               static_cast<float>(bar.thumb_bottom - bar.thumb_top)},
                              thumb_grab_ >= 0 ? Colour{245, 200, 119, 220} : Colour{168, 164, 155, 140});
            const Batch& b = builder.batches().front();
            scroll_bar_geometry_ = renderer.CompileGeometry({b.vertices.data(), b.vertices.size()},
                                                            {b.indices.data(), b.indices.size()});
        }
        renderer.RenderGeometry(scroll_bar_geometry_, {0.0f, 0.0f}, atlas_texture_);
    }

    // Set again only when a caret is really drawn, since Update compares it with the blink phase.
    caret_shown_ = false;
    if (FormControl* control = focused_control(); control && caret_visible()) {
        if (const auto rect = control->caret_rect()) {
            if (caret_geometry_) renderer.ReleaseGeometry(caret_geometry_);
            GlyphAtlas& atlas = engine_.fonts().atlas();
            MeshBuilder builder(atlas.solid_u(), atlas.solid_v(), static_cast<float>(atlas.width()),
                                static_cast<float>(atlas.height()));
            // Built at the origin with the caret's size; the offset given to RenderGeometry puts
            // it in place. Subtracting the scroll turns a document position into a window one: y
            // 500 scrolled by 300 is drawn at 200.
            builder.fill_rect({0, 0, rect->w, rect->h}, Colour{245, 200, 119, 255});
            const Batch& b = builder.batches().front();
            caret_geometry_ = renderer.CompileGeometry({b.vertices.data(), b.vertices.size()},
                                                       {b.indices.data(), b.indices.size()});
            renderer.RenderGeometry(caret_geometry_,
                                    {rect->x, rect->y - static_cast<float>(focus_document_->scroll_of(focus_))},
                                    atlas_texture_);
            caret_shown_ = true;
        }
    }
    // Nothing else clears this flag, so Update goes on answering true until a frame is drawn.
    needs_render_ = false;
}

void Context::update_hover() {
    ElementDocument* document = front_document();
    if (!document || mouse_x_ < 0) return;
    // The hit test needs current boxes. litehtml wants the position in the document as well as in
    // the window, and answers true when the hover change needs a redraw.
    document->layout_if_needed();
    litehtml::position::vector boxes;
    if (document->html()->on_mouse_over(mouse_x_, document->document_y(mouse_x_, mouse_y_), mouse_x_, mouse_y_, boxes)) {
        document->styles_changed();
        needs_render_ = true;
    }
}

bool Context::ProcessMouseMove(int x, int y, int) {
    mouse_x_ = x;
    mouse_y_ = y;
    // Dragging the scroll bar's thumb moves the page with it.
    if (ScrollBar bar; thumb_grab_ >= 0 && scroll_bar(front_document(), bar)) {
        ElementDocument* document = front_document();
        // The distance the thumb can travel: the track less the thumb's own height.
        const int track = bar.track_bottom - bar.track_top - (bar.thumb_bottom - bar.thumb_top);
        // Reverses the sum in scroll_bar. With travel 447 and the thumb held 10 below its top, y
        // 235 gives 235 - 10 - 2 = 223, and 223 * 1800 / 447 = 897, near the 900 that drew it
        // there; integer division loses the rest. Pulling past either end of the track is clamped.
        const int top = std::clamp(y - thumb_grab_ - bar.track_top, 0, std::max(0, track));
        const int target = track > 0 ? top * document->max_scroll_top() / track : 0;
        // scroll_page_by takes a distance, so the current position is subtracted from the target.
        if (document->scroll_page_by(target - document->scroll_top())) needs_render_ = true;
        return true;
    }
    update_hover();
    // Dragging in the focused field selects.
    if (FormControl* control = focused_control(); control && pressed_ && pressed_ == focus_) {
        // Passing true extends the selection, as Shift does on a press. This is reached only while
        // the pressed element is the focused control, which ProcessMouseButtonDown arranges.
        control->place_caret(x, focus_document_->document_y(x, y), true);
        focus_document_->appearance_changed();
        caret_changed();
    }
    return true;
}

bool Context::ProcessMouseButtonDown(int button, int modifiers) {
    ElementDocument* document = front_document();
    if (!document || button != 0) return false;
    // The scroll bar: its thumb is dragged; the track beside it pages.
    if (ScrollBar bar; scroll_bar(document, bar) && mouse_x_ >= bar.left && mouse_y_ >= bar.track_top) {
        if (mouse_y_ >= bar.thumb_top && mouse_y_ < bar.thumb_bottom) {
            // Remembers where in the thumb the pointer took hold, so that the thumb does not jump
            // to the pointer on the first move.
            thumb_grab_ = mouse_y_ - bar.thumb_top;
        } else {
            // A page is the window less 80, so some of the old content stays in view: 600 moves by
            // 520. The floor of 40 keeps small windows scrolling.
            const int page = std::max(40, dimensions_.y - 80);
            (void)document->scroll_page_by(mouse_y_ < bar.thumb_top ? -page : page);
            update_hover();
        }
        needs_render_ = true;
        return true;
    }
    const auto target = document->element_at(mouse_x_, mouse_y_);
    pressed_ = target;
    pressed_document_ = target ? document : nullptr;
    pressed_id_ = nearest_id(target);
    // The hit can be a node within a control, so the nearest control around it is the one to
    // focus. Without one, control stays null and the old focus is dropped, even when a button was
    // pressed.
    litehtml::element::ptr control;
    for (auto at = target; at; at = at->parent())
        if (dynamic_cast<FormControl*>(at.get())) {
            control = at;
            break;
        }
    set_focus(document, control);
    if (auto* form = dynamic_cast<FormControl*>(control.get())) {
        pressed_ = control;  // so a drag from here selects
        form->place_caret(mouse_x_, document->document_y(mouse_x_, mouse_y_), (modifiers & KM_SHIFT) != 0);
        document->appearance_changed();
        caret_changed();
    }
    return target != nullptr;
}

bool Context::ProcessMouseButtonUp(int button, int) {
    ElementDocument* document = front_document();
    if (!document || button != 0) return false;
    // The release that ends a thumb drag is used up here and clicks nothing beneath it.
    if (thumb_grab_ >= 0) {
        thumb_grab_ = -1;
        needs_render_ = true;
        return true;
    }
    // The press is taken out and cleared before any listener runs, so a listener finds no press
    // pending.
    const auto pressed = std::move(pressed_);
    ElementDocument* pressed_document = pressed_document_;
    pressed_.reset();
    pressed_document_ = nullptr;
    const std::string pressed_id = std::move(pressed_id_);
    pressed_id_.clear();
    const auto target = document->element_at(mouse_x_, mouse_y_);
    if (!target || pressed_document != document) return false;
    // A click goes to the element under both the press and the release. When
    // the pressed element was replaced meanwhile (a page refreshing its
    // markup), the element with the same id under the release stands in.
    litehtml::element::ptr clicked;
    // The pressed element is gone but its id was kept: a press on "save", a refresh, and a release
    // over the new "save" still click. Without an id there is nothing to match.
    if (!pressed) {
        if (!pressed_id.empty() && nearest_id(target) == pressed_id) clicked = target;
    } else if (contains(target, pressed)) {
        // When one element lies inside the other, the outer one is clicked. Two separate elements,
        // such as neighbouring buttons, give no click.
        clicked = target;
    } else if (contains(pressed, target)) {
        clicked = pressed;
    }
    if (!clicked) return false;
    // A listener may close the document, so it is not used after this call.
    document->dispatch("click", clicked);
    needs_render_ = true;
    return true;
}

bool Context::ProcessMouseWheel(float delta, int) {
    ElementDocument* document = front_document();
    if (!document || delta == 0.0f) return false;
    // The sign flips because a positive delta moves toward the top: 1 gives -48, and -0.5 gives
    // 24.
    const int dy = static_cast<int>(std::lround(-delta * kWheelStep));
    // The innermost scroll box under the pointer that can still move takes the wheel.
    for (auto at = document->element_at(mouse_x_, mouse_y_); at; at = at->parent()) {
        if (auto* box = dynamic_cast<ScrollBox*>(at.get()); box && box->max_scroll() > 0) {
            // A box already at its end refuses, and the search goes on to the boxes around it and
            // at last to the page.
            if (box->scroll_by(dy)) {
                document->appearance_changed();
                needs_render_ = true;
                return true;
            }
        }
    }
    if (document->scroll_page_by(dy)) {
        needs_render_ = true;
        update_hover();
        return true;
    }
    return false;
}

std::vector<litehtml::element::ptr> Context::focusable_elements(ElementDocument* document) {
    std::vector<litehtml::element::ptr> found;
    std::function<void(const litehtml::element::ptr&)> collect = [&](const litehtml::element::ptr& el) {
        // Returning here skips the whole subtree, so Tab passes over fields inside a hidden panel.
        // Visiting a parent before its children gives document order.
        if (el->get_display() == litehtml::display_none) return;
        if (is_focusable(el)) found.push_back(el);
        for (std::size_t i = 0; i < el->get_children_count(); ++i) collect(el->get_child(static_cast<int>(i)));
    };
    collect(document->html()->root());
    return found;
}

bool Context::is_focusable(const litehtml::element::ptr& el) {
    if (dynamic_cast<FormControl*>(el.get())) return true;
    const char* tag = el->get_tagName();
    // The presence of disabled counts, whatever its value, as in HTML. An anchor needs an href to
    // be a link.
    if (!tag || el->get_attr("disabled", nullptr)) return false;
    return std::strcmp(tag, "button") == 0 || (std::strcmp(tag, "a") == 0 && el->get_attr("href", nullptr));
}

// Works from placements, so callers lay out first. With a 50 high pinned bar, a 600 high window
// and scroll 500, an element at top 400 gives 400 - 16 - 50 - 500 = -166, which leaves it 16 below
// the bar. At scroll 0, one ending at 900 gives 900 + 16 - 600 = 316. The top is tested first, so
// it wins when the element is taller than the view.
void Context::scroll_into_view(ElementDocument* document, const litehtml::element::ptr& element) {
    if (document->is_pinned(element)) return;  // always in view
    const litehtml::position at = element->get_placement();
    const int margin = 16;
    const int top = document->pinned_bottom();  // the page's top lies under the pinned bar
    int dy = 0;
    if (at.top() - margin - top < document->scroll_top()) dy = at.top() - margin - top - document->scroll_top();
    else if (at.bottom() + margin > document->scroll_top() + dimensions_.y)
        dy = at.bottom() + margin - document->scroll_top() - dimensions_.y;
    if (dy != 0 && document->scroll_page_by(dy)) update_hover();
}

bool Context::move_focus(bool backward) {
    ElementDocument* document = front_document();
    if (!document) return false;
    document->layout_if_needed();
    const auto order = focusable_elements(document);
    if (order.empty()) return false;
    auto at = std::find(order.begin(), order.end(), focus_);
    std::size_t next = 0;
    // A focus that is absent, hidden or in another document is not in the list, so Tab starts at
    // the first element and Shift+Tab at the last. Otherwise both wrap: of three, index 2 goes on
    // to 0, and index 0 goes back to 2.
    if (at == order.end()) next = backward ? order.size() - 1 : 0;
    else if (backward) next = at == order.begin() ? order.size() - 1 : static_cast<std::size_t>(at - order.begin()) - 1;
    else next = (static_cast<std::size_t>(at - order.begin()) + 1) % order.size();
    set_focus(document, order[next]);
    if (auto* control = dynamic_cast<FormControl*>(order[next].get())) control->select_all_text();
    scroll_into_view(document, order[next]);
    needs_render_ = true;
    return true;
}

bool Context::activate(const litehtml::element::ptr& element) {
    // The click goes to the focused document, so nothing can be activated without a focus. Enter
    // in a field meets this, as its button comes from the same document.
    if (!element || !focus_document_) return false;
    focus_document_->dispatch("click", element);
    needs_render_ = true;
    return true;
}

// The order of the tests matters. Tab comes first, so it moves on from a text area too; then come
// keys without a focused field, Enter as submit, the Ctrl shortcuts and plain editing. A false
// result tells the caller that the key was not used.
bool Context::ProcessKeyDown(KeyIdentifier key, int modifiers) {
    const bool shift = modifiers & KM_SHIFT;
    const bool ctrl = modifiers & KM_CTRL;
    if (key == KI_TAB) return move_focus(shift);
    FormControl* control = focused_control();
    if (!control) {
        // A focused button or link acts on Enter and Space; the page scrolls on the paging keys.
        if (focus_ && focus_document_ && focus_document_->IsVisible() && (key == KI_RETURN || key == KI_SPACE))
            return activate(focus_);
        ElementDocument* document = front_document();
        if (!document) return false;
        int dy = 0;
        const int page = std::max(40, dimensions_.y - 80);
        switch (key) {
            case KI_PRIOR: dy = -page; break;
            case KI_NEXT: dy = page; break;
            // Home and End are distances as well: at 500 of 1800, Home is -500 and End is 1300.
            case KI_HOME: dy = -document->scroll_top(); break;
            case KI_END: dy = document->max_scroll_top() - document->scroll_top(); break;
            case KI_UP: dy = -static_cast<int>(kWheelStep); break;
            case KI_DOWN: dy = static_cast<int>(kWheelStep); break;
            default: return false;
        }
        if (!document->scroll_page_by(dy)) return false;
        update_hover();
        needs_render_ = true;
        return true;
    }
    // Plain Enter in a multi-line field passes this test and becomes a line break further down.
    if (key == KI_RETURN && (!control->multiline() || ctrl)) {
        // Enter submits the field's form: the button its data-submit names.
        const char* target = focus_->get_attr("data-submit", nullptr);
        if (!target || !*target) return false;
        const auto button = focus_document_->html()->root()->select_one(std::string("#") + target);
        return button && !button->get_attr("disabled", nullptr) && activate(button);
    }
    bool changed = false;
    if (ctrl) {
        SystemInterface& system = engine_.system();
        switch (key) {
            case KI_A: changed = control->select_all_text(); break;
            case KI_C:
                if (control->has_selection()) system.SetClipboardText(control->selected_text());
                // Copying counts as handled even with nothing selected, and leaves the field as it
                // was, so no redraw is asked for.
                return true;
            case KI_X:
                // Without a selection erase_backward would act as Backspace does, so cutting stops
                // here. The text goes to the clipboard before the erase removes it.
                if (!control->has_selection()) return true;
                system.SetClipboardText(control->selected_text());
                changed = control->erase_backward();
                break;
            case KI_V: changed = control->insert_text(system.GetClipboardText()); break;
            case KI_HOME: changed = control->move_home(shift); break;
            case KI_END: changed = control->move_end(shift); break;
            default: return false;
        }
    } else {
        switch (key) {
            case KI_BACK: changed = control->erase_backward(); break;
            case KI_DELETE: changed = control->erase_forward(); break;
            case KI_LEFT: changed = control->move_left(shift); break;
            case KI_RIGHT: changed = control->move_right(shift); break;
            case KI_UP: changed = control->move_up(shift); break;
            case KI_DOWN: changed = control->move_down(shift); break;
            case KI_HOME: changed = control->move_home(shift); break;
            case KI_END: changed = control->move_end(shift); break;
            // Only multi-line fields get here, since Enter in the others has returned above.
            case KI_RETURN: changed = control->insert_text("\n"); break;
            default: break;
        }
    }
    if (changed) {
        focus_document_->appearance_changed();
        caret_changed();
    }
    return changed;
}

bool Context::ProcessKeyUp(KeyIdentifier, int) { return false; }

bool Context::ProcessTextInput(char32_t code_point) {
    // Control characters are dropped, because Enter, Tab and Backspace are handled as keys in
    // ProcessKeyDown.
    if (code_point < 32 || code_point == 127) return false;
    std::string text;
    append_utf8(text, code_point);
    return ProcessTextInput(text);
}

bool Context::ProcessTextInput(const std::string& text) {
    FormControl* control = focused_control();
    // Text the control refuses causes no redraw and does not restart the blink.
    if (!control || !control->insert_text(text)) return false;
    focus_document_->appearance_changed();
    caret_changed();
    return true;
}

}  // namespace vantle::ui
