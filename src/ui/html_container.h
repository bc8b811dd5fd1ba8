#pragma once
#include <litehtml/litehtml.h>

#include <string>
#include <vector>

#include "ui/file_interface.h"
#include "ui/font_library.h"
#include "ui/mesh_builder.h"
#include "ui/system_interface.h"

namespace vantle::ui {

// What litehtml asks of its host for one document: fonts and text widths from
// the font library, style sheets through the file interface, and drawing into
// the mesh builder given as the device context.
class HtmlContainer final : public litehtml::document_container {
public:
    HtmlContainer(FontLibrary& fonts, FileInterface& files, SystemInterface& log)
        : fonts_(fonts), files_(files), log_(log) {}

    void set_client_size(int width, int height) {
        client_width_ = width;
        client_height_ = height;
    }
    // Device pixels per CSS pixel: glyphs are rasterised at this size.
    void set_scale(float scale) { scale_ = scale > 0 ? scale : 1.0f; }
    // The style sheets imported so far, in order, for the document's own copy.
    const std::vector<std::string>& imported_sheets() const { return imported_; }
    const std::string& cursor() const { return cursor_; }

    // The builder of the draw in progress; set_clip and del_clip act on it.
    void begin_draw(MeshBuilder* builder) { builder_ = builder; }

    int text_width_of(const std::string& text, litehtml::uint_ptr font) { return text_width(text.c_str(), font); }
    void draw_text_run(MeshBuilder& builder, const std::string& text, litehtml::uint_ptr font, Colour colour, int x,
                       int baseline);

    litehtml::uint_ptr create_font(const litehtml::tchar_t* face_name, int size, int weight,
                                   litehtml::font_style italic, unsigned int decoration,
                                   litehtml::font_metrics* fm) override;
    void delete_font(litehtml::uint_ptr font) override;
    int text_width(const litehtml::tchar_t* text, litehtml::uint_ptr font) override;
    void draw_text(litehtml::uint_ptr hdc, const litehtml::tchar_t* text, litehtml::uint_ptr font,
                   litehtml::web_color color, const litehtml::position& pos) override;
    int pt_to_px(int pt) const override { return pt * 96 / 72; }
    int get_default_font_size() const override { return 15; }
    const litehtml::tchar_t* get_default_font_name() const override { return "Vantle"; }
    void draw_list_marker(litehtml::uint_ptr hdc, const litehtml::list_marker& marker) override;
    void load_image(const litehtml::tchar_t*, const litehtml::tchar_t*, bool) override {}
    void get_image_size(const litehtml::tchar_t*, const litehtml::tchar_t*, litehtml::size& sz) override {
        sz.width = sz.height = 0;
    }
    void draw_background(litehtml::uint_ptr hdc, const litehtml::background_paint& bg) override;
    void draw_borders(litehtml::uint_ptr hdc, const litehtml::borders& borders, const litehtml::position& draw_pos,
                      bool root) override;
    void set_caption(const litehtml::tchar_t*) override {}
    void set_base_url(const litehtml::tchar_t*) override {}
    void link(const std::shared_ptr<litehtml::document>&, const litehtml::element::ptr&) override {}
    void on_anchor_click(const litehtml::tchar_t*, const litehtml::element::ptr&) override {}
    void set_cursor(const litehtml::tchar_t* cursor) override { cursor_ = cursor ? cursor : ""; }
    void transform_text(litehtml::tstring& text, litehtml::text_transform tt) override;
    void import_css(litehtml::tstring& text, const litehtml::tstring& url, litehtml::tstring& baseurl) override;
    void set_clip(const litehtml::position& pos, const litehtml::border_radiuses& radii, bool valid_x,
                  bool valid_y) override;
    void del_clip() override;
    void get_client_rect(litehtml::position& client) const override {
        client = litehtml::position(0, 0, client_width_, client_height_);
    }
    std::shared_ptr<litehtml::element> create_element(const litehtml::tchar_t* tag_name,
                                                      const litehtml::string_map& attributes,
                                                      const std::shared_ptr<litehtml::document>& doc) override;
    void get_media_features(litehtml::media_features& media) const override;
    void get_language(litehtml::tstring& language, litehtml::tstring& culture) const override {
        language = "en";
        culture.clear();
    }

private:
    // The handle's face at the current scale, looked up again when the scale changed.
    SizedFace* face_of(FontHandle& handle);

    float scale_ = 1.0f;
    FontLibrary& fonts_;
    FileInterface& files_;
    SystemInterface& log_;
    MeshBuilder* builder_ = nullptr;
    int client_width_ = 1024, client_height_ = 640;
    std::vector<std::string> imported_;
    std::string cursor_;
};

Colour to_colour(const litehtml::web_color& c);

}  // namespace vantle::ui
