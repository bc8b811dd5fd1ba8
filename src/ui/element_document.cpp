/*
 * Keeps one document laid out, hit-tested and drawn, redoing only what has changed. A change of
 * markup or style marks layout and geometry dirty; layout_if_needed lays out again, and render
 * then rebuilds the batches. Scrolling sets neither flag, because geometry is kept in page
 * coordinates and the scroll is applied as an offset while drawing. For input, element_at maps a
 * window point to an element, and dispatch climbs from its target through the handles in
 * wrappers_.
 */
#include "ui/element_document.h"

#include <algorithm>
#include <functional>

#include "ui/context.h"
#include "ui/engine.h"
#include "ui/markup.h"
#include "ui/scroll_box.h"

namespace vantle::ui {

std::unique_ptr<ElementDocument> ElementDocument::create(Context* context, std::unique_ptr<HtmlContainer> container,
                                                         litehtml::document::ptr html, litehtml::css sheet) {
    return std::unique_ptr<ElementDocument>(
        new ElementDocument(context, std::move(container), std::move(html), std::move(sheet)));
}

// The base class is built before the members, so html is read for its root first and moved into
// html_ only afterwards.
ElementDocument::ElementDocument(Context* context, std::unique_ptr<HtmlContainer> container,
                                 litehtml::document::ptr html, litehtml::css sheet)
    : Element(this, html->root()),
      context_(context),
      container_(std::move(container)),
      html_(std::move(html)),
      sheet_(std::move(sheet)) {}

ElementDocument::~ElementDocument() {
    wrappers_.clear();
    element_.reset();
    html_.reset();  // before the container it calls back into
}

void ElementDocument::Show() { context_->show_document(this); }
void ElementDocument::Hide() { context_->hide_document(this); }
void ElementDocument::Close() { context_->close_document(this); }

// The root answers with the document itself and is not put in wrappers_. Other elements get one
// handle each, so repeated lookups share the same listeners.
Element* ElementDocument::wrap(const litehtml::element::ptr& element) {
    if (!element) return nullptr;
    if (element == element_) return this;
    auto& slot = wrappers_[element.get()];
    if (!slot) slot.reset(new Element(this, element));
    return slot.get();
}

Element* ElementDocument::GetElementById(const std::string& id) {
    if (id.empty()) return nullptr;
    // A plain walk rather than a selector: ids such as "launch-1.2.0" are not valid in one.
    std::function<litehtml::element::ptr(const litehtml::element::ptr&)> find =
        [&](const litehtml::element::ptr& el) -> litehtml::element::ptr {
        const char* own = el->get_attr("id", nullptr);
        if (own && id == own) return el;
        for (std::size_t i = 0; i < el->get_children_count(); ++i)
            if (auto found = find(el->get_child(static_cast<int>(i)))) return found;
        return nullptr;
    };
    return wrap(find(element_));
}

bool ElementDocument::attached(const litehtml::element* element) const {
    const litehtml::element* at = element;
    while (at) {
        if (at == element_.get()) return true;
        const auto parent = at->parent();
        at = parent.get();
    }
    return false;
}

void ElementDocument::forget_detached_wrappers() {
    for (auto it = wrappers_.begin(); it != wrappers_.end();) {
        if (!attached(it->first))
            it = wrappers_.erase(it);
        else
            ++it;
    }
}

// The context is told while the old subtree still stands. Each child is appended before it is
// styled, so that selectors naming ancestors can match. The master sheet goes in ahead of the
// document's own, which can then override it, and parse_styles follows both because it works out
// values from the rules gathered.
void ElementDocument::insert_markup(const litehtml::element::ptr& parent, const std::string& markup) {
    context_->before_subtree_change(this, parent);
    parent->clearRecursive();
    forget_detached_wrappers();
    litehtml::css& master = context_->engine().master_sheet();
    for (auto& child : parse_fragment(markup, html_)) {
        parent->appendChild(child);
        child->apply_stylesheet(master);
        child->parse_attributes();
        child->apply_stylesheet(sheet_);
        child->parse_styles();
        child->init();
    }
    styles_changed();
}

void ElementDocument::layout_if_needed() {
    const Vector2i size = context_->GetDimensions();
    container_->set_client_size(size.x, size.y);
    if (!layout_dirty_ && laid_out_width_ == size.x) return;
    // Style rules for other widths (@media) apply anew.
    if (laid_out_width_ != size.x) html_->media_changed();
    // A window of width 0 is laid out 1 pixel wide, while laid_out_width_ keeps the real 0 so that
    // the next call finds no change.
    html_->render(std::max(1, size.x));
    laid_out_width_ = size.x;
    layout_dirty_ = false;
    pinned_.clear();
    pinned_bottom_ = 0;
    for (const auto& el : html_->root()->select_all("[data-pinned]")) {
        if (el->get_display() == litehtml::display_none) continue;
        pinned_.push_back(el);
        pinned_bottom_ = std::max(pinned_bottom_, el->get_placement().bottom());
    }
    geometry_dirty_ = true;
    // A shorter page can leave the old scroll past its end: at 900 pixels high in a 600 pixel
    // window, a scroll of 1200 becomes 300.
    scroll_top_ = std::clamp(scroll_top_, 0, max_scroll_top());
}

int ElementDocument::max_scroll_top() const {
    return std::max(0, html_->height() - context_->GetDimensions().y);
}

// Layout comes first so that the limit is current. At 280 with a limit of 300, a dy of 50 stops at
// 300 and returns true; the same call again returns false.
bool ElementDocument::scroll_page_by(int dy) {
    layout_if_needed();
    const int before = scroll_top_;
    scroll_top_ = std::clamp(scroll_top_ + dy, 0, max_scroll_top());
    return scroll_top_ != before;
}

bool ElementDocument::is_pinned(const litehtml::element::ptr& element) const {
    for (auto at = element; at; at = at->parent())
        if (at->get_attr("data-pinned", nullptr)) return true;
    return false;
}

int ElementDocument::pinned_bottom() {
    layout_if_needed();
    return pinned_bottom_;
}

// Tests the point without scroll first, since that is where pinned elements are drawn. With a
// scroll of 300, a window y of 20 stays 20 over a pinned bar and becomes 320 elsewhere.
int ElementDocument::document_y(int x, int y) {
    layout_if_needed();
    if (pinned_.empty()) return y + scroll_top_;
    const auto unscrolled = html_->root()->get_element_by_point(x, y, x, y);
    return unscrolled && is_pinned(unscrolled) ? y : y + scroll_top_;
}

litehtml::element::ptr ElementDocument::element_at(int x, int y) {
    layout_if_needed();
    return html_->root()->get_element_by_point(x, document_y(x, y), x, y);
}

void ElementDocument::dispatch(const std::string& type, const litehtml::element::ptr& target) {
    Event event(type, wrap(target));
    // Listeners may change the document, so the path is fixed first.
    std::vector<litehtml::element::ptr> path;
    for (auto at = target; at; at = at->parent()) path.push_back(at);
    for (const auto& at : path) {
        // A listener that ran earlier may have removed this element; path keeps it alive, but its
        // listeners are skipped.
        if (!attached(at.get())) continue;
        Element* handle = at == element_ ? this : nullptr;
        if (!handle) {
            const auto found = wrappers_.find(at.get());
            // Listeners are added through a handle, so an element without one has none to run.
            if (found == wrappers_.end()) continue;
            handle = found->second.get();
        }
        // Iterates over a copy, because a listener may add others or replace markup and so destroy
        // this handle.
        const auto listeners = handle->listeners_;
        for (const auto& [kind, listener] : listeners)
            if (kind == type) listener->ProcessEvent(event);
    }
}

std::vector<Batch> ElementDocument::build_batches(float solid_u, float solid_v, float atlas_w, float atlas_h,
                                                  std::size_t& pinned_from) {
    MeshBuilder builder(solid_u, solid_v, atlas_w, atlas_h);
    container_->begin_draw(&builder);
    // The clip covers the whole page, not just the window, so scrolling needs no new batches: a
    // 3000 pixel page in a 600 pixel window is drawn to 3000.
    const int height = std::max(html_->height(), context_->GetDimensions().y);
    const litehtml::position clip(0, 0, std::max(html_->width(), context_->GetDimensions().x), height);
    html_->draw(reinterpret_cast<litehtml::uint_ptr>(&builder), 0, 0, &clip);
    std::vector<Batch> batches = std::move(builder.batches());
    pinned_from = batches.size();
    // The pinned elements once more, on top, to be drawn without the scroll
    // (the copy in the page scrolls away beneath them).
    for (const auto& el : pinned_) {
        MeshBuilder pinned(solid_u, solid_v, atlas_w, atlas_h);
        container_->begin_draw(&pinned);
        // Elements are drawn relative to their parent's origin, so the parent's placement is
        // passed; draw paints the element itself and draw_stacking_context its contents.
        const auto parent = el->parent();
        const litehtml::position at = parent ? parent->get_placement() : litehtml::position();
        const auto hdc = reinterpret_cast<litehtml::uint_ptr>(&pinned);
        el->draw(hdc, at.x, at.y, &clip);
        el->draw_stacking_context(hdc, at.x, at.y, &clip, true);
        for (Batch& b : pinned.batches()) batches.push_back(std::move(b));
    }
    container_->begin_draw(nullptr);
    return batches;
}

void ElementDocument::release_geometry(RenderInterface& renderer) {
    for (const Compiled& c : compiled_) renderer.ReleaseGeometry(c.handle);
    compiled_.clear();
}

void ElementDocument::render(RenderInterface& renderer, int width, int height) {
    layout_if_needed();
    GlyphAtlas& atlas = context_->engine().fonts().atlas();
    if (geometry_dirty_ || built_for_generation_ != atlas.size_generation()) {
        release_geometry(renderer);
        std::vector<Batch> batches;
        std::size_t pinned_from = 0;
        // Drawing may add glyphs; when that grows the atlas, texture
        // coordinates change and the page is built once more.
        for (int attempt = 0; attempt < 3; ++attempt) {
            // Read before drawing, so that growth during the build shows as a difference: going
            // from 4 to 5 forces another pass, and a pass that stays at 5 ends the loop. If the
            // third pass still grows the atlas, built_for_generation_ lags behind and the next
            // render rebuilds.
            const std::uint64_t generation = atlas.size_generation();
            batches = build_batches(atlas.solid_u(), atlas.solid_v(), static_cast<float>(atlas.width()),
                                    static_cast<float>(atlas.height()), pinned_from);
            built_for_generation_ = generation;
            if (atlas.size_generation() == generation) break;
        }
        for (std::size_t i = 0; i < batches.size(); ++i) {
            const Batch& b = batches[i];
            if (b.indices.empty()) continue;
            const auto handle = renderer.CompileGeometry({b.vertices.data(), b.vertices.size()},
                                                         {b.indices.data(), b.indices.size()});
            if (handle) compiled_.push_back({handle, b.clip, i >= pinned_from, b.top, b.bottom});
        }
        geometry_dirty_ = false;
    }
    // Comes after the build, which may have added glyphs, and before the texture handle is read.
    context_->refresh_atlas();
    const TextureHandle atlas_texture = context_->atlas_texture();
    for (const Compiled& c : compiled_) {
        const int scroll = c.pinned ? 0 : scroll_top_;
        // What lies wholly above or below the screen is not drawn; a scroll
        // only moves what is already built.
        if (c.bottom - static_cast<float>(scroll) < 0.0f || c.top - static_cast<float>(scroll) > static_cast<float>(height))
            continue;
        if (c.clip) {
            // A copy, since the stored clip stays in page coordinates. With a scroll of 250, a
            // clip from 100 to 300 becomes -150 to 50 and is cut to 0 to 50.
            Rectanglei r = *c.clip;
            r.top -= scroll;
            r.bottom -= scroll;
            r.left = std::clamp(r.left, 0, width);
            r.right = std::clamp(r.right, 0, width);
            r.top = std::clamp(r.top, 0, height);
            r.bottom = std::clamp(r.bottom, 0, height);
            renderer.EnableScissorRegion(true);
            renderer.SetScissorRegion(r);
        } else {
            renderer.EnableScissorRegion(false);
        }
        renderer.RenderGeometry(c.handle, {0.0f, static_cast<float>(-scroll)}, atlas_texture);
    }
    renderer.EnableScissorRegion(false);
}

}  // namespace vantle::ui
