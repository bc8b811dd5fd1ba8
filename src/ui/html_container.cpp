/*
 * Serves as litehtml's host: it supplies fonts, text measuring, elements, style sheets and media
 * values, and turns paint callbacks into shapes on a MeshBuilder. Layout works in CSS pixels while
 * glyphs are rasterised in device pixels, so font sizes are multiplied by scale_ on the way in and
 * metrics divided by it on the way out. Fonts cross the interface as FontHandle pointers disguised
 * as integers, and the drawing handle is a MeshBuilder pointer in the same way. Form controls
 * reuse the text measuring and drawing done here.
 */
#include "ui/html_container.h"

#include <cmath>
#include <memory>

#include <cctype>

#include "ui/form_control.h"
#include "ui/scroll_box.h"

namespace vantle::ui {

Colour to_colour(const litehtml::web_color& c) { return Colour{c.red, c.green, c.blue, c.alpha}; }

namespace {

// The corners run clockwise from the top left, with horizontal and vertical radii kept apart for
// elliptical corners.
CornerRadii to_radii(const litehtml::border_radiuses& r) {
    CornerRadii out;
    out.x[0] = static_cast<float>(r.top_left_x);
    out.y[0] = static_cast<float>(r.top_left_y);
    out.x[1] = static_cast<float>(r.top_right_x);
    out.y[1] = static_cast<float>(r.top_right_y);
    out.x[2] = static_cast<float>(r.bottom_right_x);
    out.y[2] = static_cast<float>(r.bottom_right_y);
    out.x[3] = static_cast<float>(r.bottom_left_x);
    out.y[3] = static_cast<float>(r.bottom_left_y);
    return out;
}

RectF to_rect(const litehtml::position& p) {
    return RectF{static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.width),
                 static_cast<float>(p.height)};
}

// A border can have a width and still not show, because its style is none or hidden.
bool visible(const litehtml::border& b) {
    return b.width > 0 && b.style != litehtml::border_style_none && b.style != litehtml::border_style_hidden;
}

}  // namespace

// Resolves the face lazily and keeps it in the handle, so fonts litehtml already holds follow a
// change of scale_ without being created again. Size 16 at scale 1.25 asks for a face of 20
// pixels. A null face is looked up again on the next call.
SizedFace* HtmlContainer::face_of(FontHandle& handle) {
    if (handle.scale != scale_ || !handle.face) {
        handle.face = fonts_.face_for(handle.families, static_cast<int>(std::lround(static_cast<float>(handle.size) * scale_)), handle.weight);
        handle.scale = scale_;
    }
    return handle.face;
}

litehtml::uint_ptr HtmlContainer::create_font(const litehtml::tchar_t* face_name, int size, int weight,
                                              litehtml::font_style, unsigned int decoration,
                                              litehtml::font_metrics* fm) {
    auto handle = std::make_unique<FontHandle>();
    handle->families = face_name ? face_name : "";
    handle->size = size;
    handle->weight = weight;
    handle->decoration = decoration;
    const SizedFace* face = face_of(*handle);
    // Returning here frees the handle through its unique_ptr, and 0 stands for no font; text_width
    // and draw_text_run accept that value.
    if (!face) return 0;
    if (fm) {
        // In CSS pixels: the face's device-pixel metrics over the scale.
        const auto css = [this](int device) { return static_cast<int>(std::lround(static_cast<float>(device) / scale_)); };
        fm->ascent = css(face->ascent);
        fm->descent = css(face->descent);
        fm->height = css(face->line_height);
        fm->x_height = css(face->x_height);
        // Decorated text needs its spaces drawn as well, or an underline would break between
        // words.
        fm->draw_spaces = decoration != 0;
    }
    // Ownership passes to litehtml, which gives the handle back through delete_font.
    return reinterpret_cast<litehtml::uint_ptr>(handle.release());
}

void HtmlContainer::delete_font(litehtml::uint_ptr font) { delete reinterpret_cast<FontHandle*>(font); }

int HtmlContainer::text_width(const litehtml::tchar_t* text, litehtml::uint_ptr font) {
    auto* handle = reinterpret_cast<FontHandle*>(font);
    SizedFace* face = handle ? face_of(*handle) : nullptr;
    if (!face || !text) return 0;
    int width = 0;
    const char* p = text;
    const char* end = p + std::char_traits<char>::length(p);
    while (p < end) width += face->glyph(next_code_point(p, end)).advance;
    // Advances are summed in device pixels and rounded once. Three advances of 10 at scale 1.5
    // give 20; rounding each one first would give 21.
    return static_cast<int>(std::lround(static_cast<float>(width) / scale_));
}

void HtmlContainer::draw_text_run(MeshBuilder& builder, const std::string& text, litehtml::uint_ptr font,
                                  Colour colour, int x, int baseline) {
    auto* handle = reinterpret_cast<FontHandle*>(font);
    SizedFace* face = handle ? face_of(*handle) : nullptr;
    if (!face) return;
    // The pen moves in device pixels, so every glyph lands on the device grid.
    const float scale = scale_;
    // Start and baseline are rounded to whole device pixels here, then divided by the scale again
    // when a glyph is emitted.
    const int start = static_cast<int>(std::lround(static_cast<float>(x) * scale));
    const int base = static_cast<int>(std::lround(static_cast<float>(baseline) * scale));
    int pen = start;
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        const Glyph& g = face->glyph(next_code_point(p, end));
        // A space or a glyph without a bitmap emits nothing but still advances the pen.
        if (g.width > 0)
            builder.glyph(static_cast<float>(pen + g.left) / scale, static_cast<float>(base - g.top) / scale, g.width,
                          g.height, g.atlas_x, g.atlas_y, scale, colour);
        pen += g.advance;
    }
    const float run = static_cast<float>(pen - start) / scale;
    if (handle->decoration & litehtml::font_decoration_underline)
        builder.fill_rect({static_cast<float>(x), static_cast<float>(baseline + 2), run, 1.0f}, colour);
    // The line through sits half an x-height above the baseline; x_height is in device pixels, so
    // 12 at scale 2 gives 3 CSS pixels.
    if (handle->decoration & litehtml::font_decoration_linethrough)
        builder.fill_rect({static_cast<float>(x), static_cast<float>(baseline) - static_cast<float>(face->x_height) / 2 / scale,
                           run, 1.0f},
                          colour);
}

void HtmlContainer::draw_text(litehtml::uint_ptr hdc, const litehtml::tchar_t* text, litehtml::uint_ptr font,
                              litehtml::web_color color, const litehtml::position& pos) {
    auto* builder = reinterpret_cast<MeshBuilder*>(hdc);
    auto* handle = reinterpret_cast<FontHandle*>(font);
    SizedFace* face = handle ? face_of(*handle) : nullptr;
    if (!builder || !face || !text) return;
    // litehtml passes the text's box, not a baseline, so the baseline is found from the box's
    // bottom. The descent is rounded as in create_font, to agree with the metrics used for layout.
    const int descent = static_cast<int>(std::lround(static_cast<float>(face->descent) / scale_));
    draw_text_run(*builder, text, font, to_colour(color), pos.x, pos.bottom() - descent);
}

void HtmlContainer::draw_list_marker(litehtml::uint_ptr hdc, const litehtml::list_marker& marker) {
    auto* builder = reinterpret_cast<MeshBuilder*>(hdc);
    if (!builder) return;
    CornerRadii round;
    // A radius of half the width turns a square marker box into a disc.
    for (int i = 0; i < 4; ++i) round.x[i] = round.y[i] = static_cast<float>(marker.pos.width) / 2;
    builder->fill_rounded(to_rect(marker.pos), round, to_colour(marker.color));
}

void HtmlContainer::draw_background(litehtml::uint_ptr hdc, const litehtml::background_paint& bg) {
    auto* builder = reinterpret_cast<MeshBuilder*>(hdc);
    if (!builder || bg.color.alpha == 0) return;
    const litehtml::position& c = bg.clip_box;
    // The shape is the whole border box, so its corners follow the border's curve, while the clip
    // limits the paint to the background's own area.
    builder->push_clip({c.left(), c.top(), c.right(), c.bottom()});
    builder->fill_rounded(to_rect(bg.border_box), to_radii(bg.border_radius), to_colour(bg.color));
    builder->pop_clip();
}

void HtmlContainer::draw_borders(litehtml::uint_ptr hdc, const litehtml::borders& b, const litehtml::position& pos,
                                 bool) {
    auto* builder = reinterpret_cast<MeshBuilder*>(hdc);
    if (!builder) return;
    // Widths and colours share this order of sides, top, right, bottom, left, so an index means
    // the same side in both arrays.
    const litehtml::border* sides[4] = {&b.top, &b.right, &b.bottom, &b.left};
    float widths[4];
    Colour colours[4];
    bool any = false;
    for (int i = 0; i < 4; ++i) {
        // A hidden side gets width 0 and a transparent colour, and with no visible side nothing is
        // emitted.
        widths[i] = visible(*sides[i]) ? static_cast<float>(sides[i]->width) : 0.0f;
        colours[i] = visible(*sides[i]) ? to_colour(sides[i]->color) : Colour{0, 0, 0, 0};
        any = any || widths[i] > 0;
    }
    if (any) builder->ring(to_rect(pos), to_radii(b.radius), widths, colours);
}

void HtmlContainer::transform_text(litehtml::tstring& text, litehtml::text_transform tt) {
    if (tt == litehtml::text_transform_uppercase) {
        // The cast matters: UTF-8 bytes can be negative as char, and passing a negative value to
        // toupper is undefined.
        for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    } else if (tt == litehtml::text_transform_lowercase) {
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else if (tt == litehtml::text_transform_capitalize && !text.empty()) {
        text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    }
}

void HtmlContainer::import_css(litehtml::tstring& text, const litehtml::tstring& url, litehtml::tstring&) {
    if (!files_.LoadFile(url, text)) {
        log_.LogMessage(LogType::Warning, "Failed to load style sheet " + url);
        return;
    }
    // Keeps a copy of the loaded text beside the one handed back to litehtml.
    imported_.push_back(text);
}

// This callback carries no drawing handle, so it uses builder_. An axis that is not valid is left
// practically unbounded by limits of 100000 either way. Corner radii are ignored: the clip is a
// plain rectangle.
void HtmlContainer::set_clip(const litehtml::position& pos, const litehtml::border_radiuses&, bool valid_x,
                             bool valid_y) {
    if (!builder_) return;
    Rectanglei r{pos.left(), pos.top(), pos.right(), pos.bottom()};
    if (!valid_x) {
        r.left = -100000;
        r.right = 100000;
    }
    if (!valid_y) {
        r.top = -100000;
        r.bottom = 100000;
    }
    builder_->push_clip(r);
}

// Undoes one set_clip. Both do nothing without a builder, so builder_ must not change between the
// two or pushes and pops stop matching.
void HtmlContainer::del_clip() {
    if (builder_) builder_->pop_clip();
}

std::shared_ptr<litehtml::element> HtmlContainer::create_element(const litehtml::tchar_t* tag_name,
                                                                 const litehtml::string_map&,
                                                                 const std::shared_ptr<litehtml::document>& doc) {
    const std::string tag = tag_name ? tag_name : "";
    if (tag == "input") return std::make_shared<FormControl>(doc, *this, false);
    if (tag == "textarea") return std::make_shared<FormControl>(doc, *this, true);
    if (tag == "div") return std::make_shared<ScrollBox>(doc);
    // A null result lets litehtml create its standard element for the tag.
    return nullptr;
}

// These values decide media queries: with a client width of 800, max-width: 900px matches. Device
// size equals client size, so both kinds of query agree.
void HtmlContainer::get_media_features(litehtml::media_features& media) const {
    media.type = litehtml::media_type_screen;
    media.width = media.device_width = client_width_;
    media.height = media.device_height = client_height_;
    media.color = 8;
    media.monochrome = 0;
    media.color_index = 256;
    media.resolution = 96;
}

}  // namespace vantle::ui
