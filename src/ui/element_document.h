#pragma once
#include <litehtml/litehtml.h>

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ui/element.h"
#include "ui/html_container.h"
#include "ui/mesh_builder.h"

namespace vantle::ui {

class Context;

// One loaded document: its litehtml tree and container, its own copy of the
// style sheets (for styling inserted markup), page scroll, and the compiled
// geometry that is drawn until something changes.
class ElementDocument : public Element {
public:
    ~ElementDocument() override;

    void Show();
    void Hide();
    void Close();
    bool IsVisible() const { return visible_; }
    Context* GetContext() const { return context_; }

    // The first element with this id in document order, or null.
    Element* GetElementById(const std::string& id);

    int scroll_top() const { return scroll_top_; }
    // Elements marked data-pinned (the navigation bar) stay at the top of
    // the window while the page scrolls; they are drawn over the page.
    bool is_pinned(const litehtml::element::ptr& element) const;
    // How far an element is drawn up from its layout position: the page
    // scroll, or nothing for a pinned one.
    int scroll_of(const litehtml::element::ptr& element) const { return is_pinned(element) ? 0 : scroll_top_; }
    // The document y of a window point: on a pinned element it is the same.
    int document_y(int x, int y);
    // The bottom of the pinned elements: the space the page loses at the top.
    int pinned_bottom();
    int max_scroll_top() const;
    // Moves the page by dy pixels within the limits; true when it moved.
    bool scroll_page_by(int dy);

    // The wrapper for a litehtml element of this document (made on first use).
    Element* wrap(const litehtml::element::ptr& element);
    // The innermost element at a window point, or null.
    litehtml::element::ptr element_at(int x, int y);
    void layout_if_needed();
    void styles_changed() {
        layout_dirty_ = true;
        geometry_dirty_ = true;
    }
    void appearance_changed() { geometry_dirty_ = true; }
    HtmlContainer& container() { return *container_; }
    litehtml::document::ptr& html() { return html_; }

    // For the context that owns it.
    static std::unique_ptr<ElementDocument> create(Context* context, std::unique_ptr<HtmlContainer> container,
                                                   litehtml::document::ptr html, litehtml::css sheet);
    void set_visible(bool visible) { visible_ = visible; }
    bool needs_layout() const { return layout_dirty_; }
    bool needs_geometry() const { return geometry_dirty_; }
    // Rebuilds the geometry when needed and draws it at the page scroll.
    void render(RenderInterface& renderer, int width, int height);
    void release_geometry(RenderInterface& renderer);
    // Runs the listeners for `type` ("click", "change") from `target` up.
    void dispatch(const std::string& type, const litehtml::element::ptr& target);

private:
    friend class Element;
    ElementDocument(Context* context, std::unique_ptr<HtmlContainer> container,
                    litehtml::document::ptr html, litehtml::css sheet);

    void insert_markup(const litehtml::element::ptr& parent, const std::string& markup);
    void forget_detached_wrappers();
    bool attached(const litehtml::element* element) const;
    // The page's batches, then (after `pinned_from`) those of the pinned elements.
    std::vector<Batch> build_batches(float solid_u, float solid_v, float atlas_w, float atlas_h, std::size_t& pinned_from);

    Context* context_;
    std::unique_ptr<HtmlContainer> container_;
    litehtml::document::ptr html_;
    litehtml::css sheet_;
    bool visible_ = false;
    bool layout_dirty_ = true;
    bool geometry_dirty_ = true;
    int laid_out_width_ = -1;
    int scroll_top_ = 0;
    // Found at each layout, which follows every change of markup.
    std::vector<litehtml::element::ptr> pinned_;
    int pinned_bottom_ = 0;
    std::unordered_map<const litehtml::element*, std::unique_ptr<Element>> wrappers_;

    struct Compiled {
        CompiledGeometryHandle handle = 0;
        std::optional<Rectanglei> clip;
        bool pinned = false;
        float top = 0, bottom = 0;  // how far down the page it reaches
    };

    std::vector<Compiled> compiled_;
    std::uint64_t built_for_generation_ = 0;
};

}  // namespace vantle::ui
