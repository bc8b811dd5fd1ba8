#pragma once
#include <litehtml/litehtml.h>

#include <optional>
#include <string>
#include <vector>

#include "ui/mesh_builder.h"

namespace vantle::ui {

class HtmlContainer;

// A text input or text area: laid out by CSS like any inline block, drawing
// its own value (or placeholder) and keeping a caret for editing.
class FormControl : public litehtml::html_tag {
public:
    FormControl(const std::shared_ptr<litehtml::document>& doc, HtmlContainer& container, bool multiline);

    const std::string& value() const { return value_; }
    // Replaces the value and puts the caret at its end.
    void set_value(std::string value);
    bool multiline() const { return multiline_; }
    std::size_t caret() const { return caret_; }
    void set_focused(bool focused) { focused_ = focused; }
    bool focused() const { return focused_; }

    // Editing at the caret; each returns true when something changed. Typing
    // and erasing replace the selection when there is one.
    bool insert_text(const std::string& text);
    bool erase_backward();
    bool erase_forward();
    // Moves; with `extend` the selection grows from where the caret was, else it goes.
    bool move_left(bool extend = false);
    bool move_right(bool extend = false);
    bool move_up(bool extend = false);
    bool move_down(bool extend = false);
    bool move_home(bool extend = false);  // to the start of the line
    bool move_end(bool extend = false);   // to its end
    // Puts the caret nearest to a point in document pixels (extending the selection to it).
    void place_caret(int doc_x, int doc_y, bool extend = false);

    bool select_all_text();  // (litehtml elements have a select_all of their own)
    bool has_selection() const { return anchor_ != kNoAnchor && anchor_ != caret_; }
    std::string selected_text() const;

    // Where the caret was drawn last, in document pixels; none when unfocused.
    std::optional<RectF> caret_rect() const;

    bool appendChild(const litehtml::element::ptr& el) override;
    void parse_attributes() override;
    int get_base_line() override;
    int render(int x, int y, int max_width, bool second_pass = false) override;
    void draw(litehtml::uint_ptr hdc, int x, int y, const litehtml::position* clip) override;

private:
    struct Line {
        std::size_t begin = 0, end = 0;  // byte range of value_, newline excluded
    };
    std::vector<Line> lines(int width);
    std::size_t line_of(const std::vector<Line>& ls, std::size_t offset) const;
    std::size_t offset_at_x(const Line& line, int x);
    int width_of(std::size_t begin, std::size_t end);

    static constexpr std::size_t kNoAnchor = static_cast<std::size_t>(-1);
    // Starts or ends the selection before a move.
    void begin_move(bool extend);
    bool erase_selection();

    HtmlContainer& container_;
    bool multiline_;
    std::string value_;
    std::size_t caret_ = 0;
    std::size_t anchor_ = kNoAnchor;  // the selection's other end
    bool focused_ = false;
    int scroll_x_ = 0;
    int scroll_y_ = 0;
    litehtml::position content_box_;  // document pixels, at the last draw
    RectF caret_rect_;
};

}  // namespace vantle::ui
