#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "ui/glyph_atlas.h"

namespace vantle::ui {

struct Glyph {
    int advance = 0;
    int left = 0, top = 0;  // bitmap offset from the pen position and the baseline
    int width = 0, height = 0;
    int atlas_x = 0, atlas_y = 0;
};

// One face file at one pixel size, with its rendered glyphs.
class SizedFace {
public:
    ~SizedFace();
    const Glyph& glyph(char32_t code_point);

    int ascent = 0, descent = 0, line_height = 0, x_height = 0;

private:
    friend class FontLibrary;
    void* face_ = nullptr;  // FT_Face
    GlyphAtlas* atlas_ = nullptr;
    std::unordered_map<char32_t, Glyph> glyphs_;
};

// A font as the layout engine asks for it, in CSS pixels; its glyphs are
// rasterised at the display's scale (a face of size × scale), so text stays
// crisp on a HiDPI screen.
struct FontHandle {
    std::string families;
    int size = 0;
    int weight = 400;
    unsigned decoration = 0;
    SizedFace* face = nullptr;  // at `scale`
    float scale = 0;
};

// The faces registered by family and weight, shared by every document of an
// engine, with the one glyph atlas they render into.
class FontLibrary {
public:
    FontLibrary();
    ~FontLibrary();
    FontLibrary(const FontLibrary&) = delete;
    FontLibrary& operator=(const FontLibrary&) = delete;

    bool ready() const { return library_ != nullptr; }
    // False when FreeType cannot open the file as a face.
    bool register_face(const std::string& path, const std::string& family, int weight);
    bool empty() const { return families_.empty(); }

    // `families` as CSS writes them ("Vantle, sans-serif"); the first registered
    // family wins, else the first family ever registered. Null when none exists.
    SizedFace* face_for(const std::string& families, int pixel_size, int weight);

    GlyphAtlas& atlas() { return atlas_; }

private:
    struct Registered {
        std::string path;
        int weight = 400;
    };
    void* library_ = nullptr;  // FT_Library
    GlyphAtlas atlas_;
    std::map<std::string, std::vector<Registered>> families_;  // lower-case family
    std::string first_family_;
    std::map<std::string, std::unique_ptr<SizedFace>> sized_;  // "path@size"
};

// Decodes one UTF-8 code point and advances `p`; malformed bytes give U+FFFD.
char32_t next_code_point(const char*& p, const char* end);
// Appends the UTF-8 form of a code point.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace vantle::ui
