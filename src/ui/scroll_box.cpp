/*
 * Makes an element scroll by keeping an offset and moving its content box up by that amount while
 * litehtml draws or hit-tests the children. The offset is limited by max_scroll, which depends on
 * the laid-out heights of the children. Drawing also clips to the padding box and adds a thumb
 * when there is something to scroll.
 */
#include "ui/scroll_box.h"

#include <algorithm>

#include "ui/mesh_builder.h"

namespace vantle::ui {

namespace {

// Moves the content box up by the offset and lengthens it by as much, so
// litehtml lays children out scrolled while its own clip still ends at the
// real bottom edge.
struct ShiftedContent {
    litehtml::position& pos;
    int dy;
    ShiftedContent(litehtml::position& p, int d) : pos(p), dy(d) {
        pos.y -= dy;
        pos.height += dy;
    }
    // Undoes the shift when the scope ends; in get_child_by_point that is after the result has
    // been found.
    ~ShiftedContent() {
        pos.y += dy;
        pos.height -= dy;
    }
};

}  // namespace

int ScrollBox::content_height() const {
    int bottom = 0;
    for (const auto& child : m_children) bottom = std::max(bottom, child->top() + child->height());
    return bottom;
}

int ScrollBox::max_scroll() const {
    if (!scrollable()) return 0;
    // Content 500 high in a box of 200 can scroll by 300; content that fits gives 0.
    return std::max(0, content_height() - m_pos.height);
}

bool ScrollBox::scroll_by(int dy) {
    const int before = scroll_y_;
    scroll_y_ = std::clamp(scroll_y_ + dy, 0, max_scroll());
    return scroll_y_ != before;
}


void ScrollBox::draw_children(litehtml::uint_ptr hdc, int x, int y, const litehtml::position* clip,
                              litehtml::draw_flag flag, int zindex) {
    const int limit = max_scroll();
    if (!scrollable() || limit == 0) {
        html_tag::draw_children(hdc, x, y, clip, flag, zindex);
        return;
    }
    // The content may have become shorter since the last scroll.
    scroll_y_ = std::min(scroll_y_, limit);
    litehtml::position padding_box = m_pos;
    padding_box.x += x;
    padding_box.y += y;
    padding_box += m_padding;
    auto* builder = reinterpret_cast<MeshBuilder*>(hdc);
    if (builder) builder->push_clip({padding_box.left(), padding_box.top(), padding_box.right(), padding_box.bottom()});
    {
        // The inner scope ends the shift before the thumb is measured, which needs the real
        // m_pos.height.
        ShiftedContent shifted(m_pos, scroll_y_);
        html_tag::draw_children(hdc, x, y, clip, flag, zindex);
    }
    if (builder) {
        if (flag == litehtml::draw_block) {
            const float track = static_cast<float>(padding_box.height) - 4.0f;
            const float total = static_cast<float>(m_pos.height + limit);
            // With a track, content box and limit of 200 each, the thumb is 100 long, and at
            // offset 100 it sits 50 down the track. The early return above keeps limit from being
            // 0 here.
            const float thumb = std::max(24.0f, track * static_cast<float>(m_pos.height) / total);
            const float top = static_cast<float>(padding_box.top()) + 2.0f +
                              (track - thumb) * static_cast<float>(scroll_y_) / static_cast<float>(limit);
            CornerRadii round;
            for (int i = 0; i < 4; ++i) round.x[i] = round.y[i] = 2.0f;
            builder->fill_rounded({static_cast<float>(padding_box.right()) - 6.0f, top, 4.0f, thumb}, round,
                                  Colour{168, 164, 155, 110});
        }
        builder->pop_clip();
    }
}

litehtml::element::ptr ScrollBox::get_child_by_point(int x, int y, int client_x, int client_y,
                                                     litehtml::draw_flag flag, int zindex) {
    if (!scrollable() || scroll_y_ == 0) return html_tag::get_child_by_point(x, y, client_x, client_y, flag, zindex);
    litehtml::position padding_box = m_pos;
    padding_box += m_padding;
    // Children scrolled out of view can still lie under points outside the box, so those points
    // must miss.
    if (!padding_box.is_point_inside(x, y)) return nullptr;
    ShiftedContent shifted(m_pos, scroll_y_);
    return html_tag::get_child_by_point(x, y, client_x, client_y, flag, zindex);
}

}  // namespace vantle::ui
