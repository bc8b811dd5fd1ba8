/*
 * Implements the editable text behind inputs and text areas as a litehtml element. The state is a
 * UTF-8 string with two byte offsets into it, the caret and the selection's anchor; edits and
 * moves change these, and line layout is worked out afresh from the string whenever it is needed.
 * Drawing also records the content box and scroll offsets that later caret moves and mouse
 * placement rely on, so those work against the last drawn geometry. Text measuring and glyph
 * output go through the HtmlContainer, and litehtml's drawing handle is taken to be a MeshBuilder.
 */
#include "ui/form_control.h"

#include <algorithm>
#include <cstdlib>

#include "ui/html_container.h"

namespace vantle::ui {

namespace {

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Steps back over continuation bytes to the start of the character before i, so the caret does not
// split one: after the two bytes of é, offset 2 goes to 0. At 0 it stays there.
std::size_t previous_boundary(const std::string& s, std::size_t i) {
    if (i == 0) return 0;
    --i;
    while (i > 0 && is_continuation(s[i])) --i;
    return i;
}

// The forward counterpart: steps past one whole character and stops at the end of the string.
std::size_t next_boundary(const std::string& s, std::size_t i) {
    if (i >= s.size()) return s.size();
    ++i;
    while (i < s.size() && is_continuation(s[i])) ++i;
    return i;
}

}  // namespace

FormControl::FormControl(const std::shared_ptr<litehtml::document>& doc, HtmlContainer& container, bool multiline)
    : html_tag(doc), container_(container), multiline_(multiline) {}

// Resets the caret, selection and scroll together, because old offsets could point past the end of
// the new value.
void FormControl::set_value(std::string value) {
    if (!multiline_) value.erase(std::remove(value.begin(), value.end(), '\n'), value.end());
    value_ = std::move(value);
    caret_ = value_.size();
    anchor_ = kNoAnchor;
    scroll_x_ = scroll_y_ = 0;
}

// Must run before caret_ changes: the first extending move anchors the selection at the old caret,
// later ones keep that anchor, and a plain move drops it.
void FormControl::begin_move(bool extend) {
    if (!extend) anchor_ = kNoAnchor;
    else if (anchor_ == kNoAnchor) anchor_ = caret_;
}

std::string FormControl::selected_text() const {
    if (!has_selection()) return {};
    const std::size_t from = std::min(anchor_, caret_);
    return value_.substr(from, std::max(anchor_, caret_) - from);
}

bool FormControl::erase_selection() {
    if (!has_selection()) {
        // An anchor equal to the caret is no selection yet, but left in place it would become one
        // as soon as the following edit moved the caret.
        anchor_ = kNoAnchor;
        return false;
    }
    const std::size_t from = std::min(anchor_, caret_);
    value_.erase(from, std::max(anchor_, caret_) - from);
    // The caret may have been the far end, which can now lie beyond the shortened value, so it
    // goes to the near end.
    caret_ = from;
    anchor_ = kNoAnchor;
    return true;
}

bool FormControl::select_all_text() {
    if (value_.empty()) return false;
    anchor_ = 0;
    caret_ = value_.size();
    return true;
}

// Child nodes add up in order, and the base class is not called: only their text is kept, so
// html_tag lays out no children for this element.
bool FormControl::appendChild(const litehtml::element::ptr& el) {
    // A text area's initial text arrives as child nodes: it becomes the value.
    std::string text;
    el->get_text(text);
    value_ += text;
    caret_ = value_.size();
    return true;
}

void FormControl::parse_attributes() {
    if (!multiline_) {
        if (const char* v = get_attr("value")) set_value(v);
    }
    html_tag::parse_attributes();
}

int FormControl::get_base_line() {
    // The first line's baseline, so an input lines up with text beside it.
    litehtml::font_metrics fm;
    get_font(&fm);
    // The result is measured up from the bottom edge. With a content height and line height of 20,
    // a descent of 4 and no bottom margins it is 20 - (20 - 4) = 4; a taller text area gives a
    // larger value.
    return content_margins_bottom() + m_pos.height - (line_height() - fm.descent);
}

int FormControl::render(int x, int y, int max_width, bool second_pass) {
    const int width = html_tag::render(x, y, max_width, second_pass);
    // Without children the content box would have no height: an input is one
    // line tall and a text area as many as its rows (four by default).
    if (get_css_height().is_predefined()) {
        int rows = 1;
        if (multiline_) {
            const char* attr = get_attr("rows");
            // An unreadable number becomes 0 in atoi and is then raised to 1 row.
            rows = attr ? std::clamp(std::atoi(attr), 1, 100) : 4;
        }
        m_pos.height = std::max(m_pos.height, line_height() * rows);
    }
    return width;
}

int FormControl::width_of(std::size_t begin, std::size_t end) {
    if (end <= begin) return 0;
    return container_.text_width_of(value_.substr(begin, end - begin), get_font());
}

// Splits the value into byte ranges, one for each displayed line. There is at least one line, even
// for an empty value, and text ending in a newline gets an empty last line where the caret can
// stand. A width of zero or less turns wrapping off.
std::vector<FormControl::Line> FormControl::lines(int width) {
    std::vector<Line> out;
    if (!multiline_) {
        out.push_back({0, value_.size()});
        return out;
    }
    std::size_t start = 0;
    while (true) {
        std::size_t stop = value_.find('\n', start);
        if (stop == std::string::npos) stop = value_.size();
        // Wrap the paragraph greedily, at the last space when there is one.
        std::size_t line_begin = start;
        while (true) {
            std::size_t fit = line_begin;
            std::size_t last_space = std::string::npos;
            while (fit < stop) {
                const std::size_t next = next_boundary(value_, fit);
                // At least one character is taken even if it is wider than the box; otherwise a
                // cut would make no progress and the loop would not end.
                if (width > 0 && width_of(line_begin, next) > width && fit > line_begin) break;
                if (value_[fit] == ' ') last_space = fit;
                fit = next;
            }
            if (fit >= stop) {
                out.push_back({line_begin, stop});
                break;
            }
            // The space stays on the line it ends: with room for five equal characters, "aaa bbb"
            // overflows at offset 5, the last space is at 3, the cut is 4 and the lines are 0-4
            // and 4-7.
            const std::size_t cut = (last_space != std::string::npos && last_space > line_begin) ? last_space + 1 : fit;
            out.push_back({line_begin, cut});
            line_begin = cut;
        }
        if (stop >= value_.size()) break;
        // Skipping the newline leaves a gap of one between two ranges, which is how line_of tells
        // a newline from a wrap.
        start = stop + 1;
    }
    return out;
}

std::size_t FormControl::line_of(const std::vector<Line>& ls, std::size_t offset) const {
    for (std::size_t i = 0; i < ls.size(); ++i) {
        const bool last = i + 1 == ls.size();
        // A caret at a wrap point belongs to the next line, except at a newline.
        if (offset < ls[i].end || (offset == ls[i].end && (last || ls[i + 1].begin > ls[i].end))) return i;
    }
    return ls.empty() ? 0 : ls.size() - 1;
}

// Tries the caret positions between characters from left to right and keeps the nearest to x,
// which is relative to the line's start. On a tie the left one stays, and a negative x gives the
// line's begin.
std::size_t FormControl::offset_at_x(const Line& line, int x) {
    std::size_t best = line.begin;
    int best_distance = std::abs(x);
    for (std::size_t i = line.begin; i < line.end;) {
        i = next_boundary(value_, i);
        const int distance = std::abs(width_of(line.begin, i) - x);
        if (distance < best_distance) {
            best = i;
            best_distance = distance;
        }
    }
    return best;
}

bool FormControl::insert_text(const std::string& text) {
    std::string clean;
    for (char c : text)
        if (c != '\r' && (multiline_ || c != '\n')) clean += c;
    // Filtering comes before the selection is erased, so pasting nothing but dropped characters
    // leaves the selection alone. For a text area "a\r\nb" becomes "a\nb", for an input "ab".
    if (clean.empty()) return false;
    erase_selection();
    value_.insert(caret_, clean);
    caret_ += clean.size();
    return true;
}

bool FormControl::erase_backward() {
    if (erase_selection()) return true;
    if (caret_ == 0) return false;
    const std::size_t from = previous_boundary(value_, caret_);
    value_.erase(from, caret_ - from);
    caret_ = from;
    return true;
}

bool FormControl::erase_forward() {
    if (erase_selection()) return true;
    if (caret_ >= value_.size()) return false;
    value_.erase(caret_, next_boundary(value_, caret_) - caret_);
    return true;
}

bool FormControl::move_left(bool extend) {
    if (!extend && has_selection()) {  // a selection collapses to its start
        caret_ = std::min(anchor_, caret_);
        anchor_ = kNoAnchor;
        return true;
    }
    begin_move(extend);
    if (caret_ == 0) return false;
    caret_ = previous_boundary(value_, caret_);
    return true;
}

bool FormControl::move_right(bool extend) {
    if (!extend && has_selection()) {
        caret_ = std::max(anchor_, caret_);
        anchor_ = kNoAnchor;
        return true;
    }
    begin_move(extend);
    if (caret_ >= value_.size()) return false;
    caret_ = next_boundary(value_, caret_);
    return true;
}

bool FormControl::move_home(bool extend) {
    begin_move(extend);
    const auto ls = lines(content_box_.width);
    const std::size_t start = ls.empty() ? 0 : ls[line_of(ls, caret_)].begin;
    if (caret_ == start) return false;
    caret_ = start;
    return true;
}

bool FormControl::move_end(bool extend) {
    begin_move(extend);
    const auto ls = lines(content_box_.width);
    const std::size_t stop = ls.empty() ? value_.size() : ls[line_of(ls, caret_)].end;
    if (caret_ == stop) return false;
    caret_ = stop;
    return true;
}

bool FormControl::move_up(bool extend) {
    begin_move(extend);
    if (!multiline_) return false;
    const auto ls = lines(content_box_.width);
    const std::size_t line = line_of(ls, caret_);
    if (line == 0) return false;
    // The horizontal position is measured in pixels, not characters, so the caret stays roughly in
    // the same column with a proportional font. It is taken from the current caret on each move.
    caret_ = offset_at_x(ls[line - 1], width_of(ls[line].begin, caret_));
    return true;
}

bool FormControl::move_down(bool extend) {
    begin_move(extend);
    if (!multiline_) return false;
    const auto ls = lines(content_box_.width);
    const std::size_t line = line_of(ls, caret_);
    if (line + 1 >= ls.size()) return false;
    caret_ = offset_at_x(ls[line + 1], width_of(ls[line].begin, caret_));
    return true;
}

void FormControl::place_caret(int doc_x, int doc_y, bool extend) {
    begin_move(extend);
    const auto ls = lines(content_box_.width);
    if (ls.empty()) return;
    std::size_t line = 0;
    if (multiline_) {
        // Adding the scroll offset turns the point into a row of the whole text. The clamp sends
        // points above or below the text to the first or last line.
        const int row = (doc_y - content_box_.y + scroll_y_) / std::max(1, line_height());
        line = static_cast<std::size_t>(std::clamp(row, 0, static_cast<int>(ls.size()) - 1));
    }
    caret_ = offset_at_x(ls[line], doc_x - content_box_.x + scroll_x_);
}

std::optional<RectF> FormControl::caret_rect() const {
    if (!focused_) return std::nullopt;
    return caret_rect_;
}

void FormControl::draw(litehtml::uint_ptr hdc, int x, int y, const litehtml::position* clip) {
    html_tag::draw(hdc, x, y, clip);  // background and borders
    auto* builder = reinterpret_cast<MeshBuilder*>(hdc);
    if (!builder) return;
    // Stored for move_home, place_caret and the others, which have no drawing position of their
    // own.
    content_box_ = m_pos;
    content_box_.x += x;
    content_box_.y += y;
    litehtml::font_metrics fm;
    const litehtml::uint_ptr font = get_font(&fm);
    const int lh = std::max(1, line_height());
    const auto ls = lines(content_box_.width);
    const std::size_t caret_line = line_of(ls, caret_);
    const int caret_x = ls.empty() ? 0 : width_of(ls[caret_line].begin, caret_);

    // Keep the caret in view.
    if (multiline_) {
        // Scrolls just far enough: with lines of 20, a box of 80 and the caret on line index 5,
        // its bottom is 120, so the offset becomes 40.
        const int caret_top = static_cast<int>(caret_line) * lh;
        if (caret_top < scroll_y_) scroll_y_ = caret_top;
        if (caret_top + lh > scroll_y_ + content_box_.height) scroll_y_ = caret_top + lh - content_box_.height;
        scroll_y_ = std::max(0, scroll_y_);
    } else {
        // Two pixels are kept for the caret: at x 130 in a box of 100 the offset becomes 32 and
        // the caret shows at 98. The last clamp pulls the text back when it gets shorter.
        if (caret_x - scroll_x_ > content_box_.width - 2) scroll_x_ = caret_x - content_box_.width + 2;
        if (caret_x < scroll_x_) scroll_x_ = caret_x;
        scroll_x_ = std::max(0, std::min(scroll_x_, std::max(0, width_of(0, value_.size()) - content_box_.width + 2)));
    }

    Colour colour = to_colour(get_color("color", true, litehtml::web_color(236, 233, 226)));
    builder->push_clip({content_box_.left(), content_box_.top(), content_box_.right(), content_box_.bottom()});
    // Centres the font's box in the line: line height 20, font height 16 and ascent 12 put the
    // baseline at 14.
    const int baseline_in_line = (lh - fm.height) / 2 + fm.ascent;
    if (has_selection()) {
        const std::size_t from = std::min(anchor_, caret_), to = std::max(anchor_, caret_);
        for (std::size_t i = 0; i < ls.size(); ++i) {
            const std::size_t begin = std::max(from, ls[i].begin), end = std::min(to, ls[i].end);
            // An empty line inside the selection has begin equal to end but must still show as
            // selected; it passes the second test and gets the minimum width of 4.
            if (begin >= end && !(from <= ls[i].end && to > ls[i].end)) continue;
            const int left = width_of(ls[i].begin, begin), right = width_of(ls[i].begin, end);
            const int top = content_box_.y + static_cast<int>(i) * lh - scroll_y_;
            builder->fill_rect({static_cast<float>(content_box_.x + left - scroll_x_), static_cast<float>(top),
                                static_cast<float>(std::max(right - left, 4)), static_cast<float>(lh)},
                               Colour{232, 163, 61, 90});
        }
    }
    if (value_.empty()) {
        if (const char* placeholder = get_attr("placeholder")) {
            Colour faded = colour;
            // Keeps 45 percent of the text's alpha: 255 becomes 114.
            faded.a = static_cast<std::uint8_t>(faded.a * 45 / 100);
            container_.draw_text_run(*builder, placeholder, font, faded, content_box_.x,
                                     content_box_.y + baseline_in_line);
        }
    } else {
        for (std::size_t i = 0; i < ls.size(); ++i) {
            const int top = content_box_.y + static_cast<int>(i) * lh - scroll_y_;
            // Lines wholly outside the box are skipped; partly visible ones are drawn and cut by
            // the clip.
            if (top + lh < content_box_.top() || top > content_box_.bottom()) continue;
            container_.draw_text_run(*builder, value_.substr(ls[i].begin, ls[i].end - ls[i].begin), font, colour,
                                     content_box_.x - scroll_x_, top + baseline_in_line);
        }
    }
    builder->pop_clip();
    // Computed after scrolling is settled, and regardless of focus; caret_rect() hides it while
    // unfocused.
    caret_rect_ = RectF{static_cast<float>(content_box_.x + caret_x - scroll_x_),
                        static_cast<float>(content_box_.y + static_cast<int>(caret_line) * lh - scroll_y_ +
                                           (lh - fm.height) / 2),
                        1.0f, static_cast<float>(fm.height)};
}

}  // namespace vantle::ui
