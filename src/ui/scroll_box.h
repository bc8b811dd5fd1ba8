#pragma once
#include <litehtml/litehtml.h>

namespace vantle::ui {

// A div that, when its overflow is not visible, scrolls its children
// vertically: they are drawn and hit-tested shifted by the offset and clipped
// to the padding box, with a thin thumb at the right edge.
class ScrollBox : public litehtml::html_tag {
public:
    explicit ScrollBox(const std::shared_ptr<litehtml::document>& doc) : html_tag(doc) {}

    bool scrollable() const { return m_overflow > litehtml::overflow_visible; }
    int max_scroll() const;
    // Moves by dy pixels within the limits; true when the offset changed.
    bool scroll_by(int dy);

    void draw_children(litehtml::uint_ptr hdc, int x, int y, const litehtml::position* clip, litehtml::draw_flag flag,
                       int zindex) override;
    litehtml::element::ptr get_child_by_point(int x, int y, int client_x, int client_y, litehtml::draw_flag flag,
                                              int zindex) override;

private:
    int content_height() const;
    int scroll_y_ = 0;
};

}  // namespace vantle::ui
