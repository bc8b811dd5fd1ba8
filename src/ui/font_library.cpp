/*
 * Finds FreeType faces by CSS family and weight, and turns code points into cached glyphs whose
 * bitmaps sit in one shared atlas. Registering a face records only its path. A lookup picks the
 * nearest registered weight, opens that file once per path and pixel size, and hands out a
 * SizedFace that renders a glyph the first time it is asked for. The FreeType handles are stored
 * as void pointers and cast back here. The library handle must outlive the faces opened from it,
 * which fixes the order of teardown.
 */
#include "ui/font_library.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace vantle::ui {

namespace {

// Brings a family name to the form used as a map key: outer spaces, tabs and quotes go and letters
// become lower case, so "Open Sans" in quotes and open sans meet in the same entry. A name made
// only of those outer characters gives an empty string.
std::string lower_trimmed(std::string s) {
    const auto first = s.find_first_not_of(" \t\"'");
    const auto last = s.find_last_not_of(" \t\"'");
    if (first == std::string::npos) return {};
    s = s.substr(first, last - first + 1);
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

char32_t next_code_point(const char*& p, const char* end) {
    const auto* s = reinterpret_cast<const unsigned char*>(p);
    const auto* e = reinterpret_cast<const unsigned char*>(end);
    // At the end the result is 0 and p stays put, so callers loop on p < end rather than on the
    // returned value.
    if (s >= e) return 0;
    char32_t c = *s;
    int extra = 0;
    if (c < 0x80) {
        extra = 0;
    } else if ((c >> 5) == 0x6) {
        c &= 0x1f;
        extra = 1;
    } else if ((c >> 4) == 0xe) {
        c &= 0x0f;
        extra = 2;
    } else if ((c >> 3) == 0x1e) {
        c &= 0x07;
        extra = 3;
    } else {
        // A stray continuation byte or an impossible lead byte is skipped alone, so a decoding
        // loop still moves forward.
        p += 1;
        return 0xFFFD;
    }
    ++s;
    for (int i = 0; i < extra; ++i, ++s) {
        // On a cut-off sequence p stops at the offending byte, which may start a valid character
        // and is decoded by the next call.
        if (s >= e || (*s & 0xC0) != 0x80) {
            p = reinterpret_cast<const char*>(s);
            return 0xFFFD;
        }
        // Each continuation byte adds six bits: E2 82 AC starts as 2, becomes 0x82, then 0x20AC.
        c = (c << 6) | (*s & 0x3f);
    }
    p = reinterpret_cast<const char*>(s);
    return c;
}

// The ranges choose one to four bytes; 0xE9 becomes C3 A9. Values from 0x110000 up append nothing.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x110000) {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    }
}

SizedFace::~SizedFace() {
    if (face_) FT_Done_Face(static_cast<FT_Face>(face_));
}

const Glyph& SizedFace::glyph(char32_t code_point) {
    const auto found = glyphs_.find(code_point);
    if (found != glyphs_.end()) return found->second;
    Glyph g;
    auto face = static_cast<FT_Face>(face_);
    // A code point the face lacks gives index 0, so the face's own missing-glyph shape is
    // rendered.
    const FT_UInt index = FT_Get_Char_Index(face, code_point);
    if (FT_Load_Glyph(face, index, FT_LOAD_RENDER | FT_LOAD_TARGET_LIGHT) == 0) {
        const FT_GlyphSlot slot = face->glyph;
        // The advance is in 1/64 pixel and is rounded to the nearest: 608 (9.5 pixels) gives 10.
        g.advance = static_cast<int>((slot->advance.x + 32) >> 6);
        g.left = slot->bitmap_left;
        g.top = slot->bitmap_top;
        g.width = static_cast<int>(slot->bitmap.width);
        g.height = static_cast<int>(slot->bitmap.rows);
        if (g.width > 0 && g.height > 0 && slot->bitmap.pixel_mode == FT_PIXEL_MODE_GRAY) {
            const GlyphAtlas::Slot placed = atlas_->add(g.width, g.height, slot->bitmap.buffer, slot->bitmap.pitch);
            if (placed.ok) {
                g.atlas_x = placed.x;
                g.atlas_y = placed.y;
            } else {
                // With no room in the atlas the glyph keeps its advance but has no size, so text
                // keeps its spacing and nothing is drawn for it.
                g.width = g.height = 0;
            }
        } else {
            g.width = g.height = 0;
        }
    }
    // Failures are cached too and not tried again. References into an unordered_map survive later
    // insertions, so the result stays valid as more glyphs arrive.
    return glyphs_.emplace(code_point, g).first->second;
}

FontLibrary::FontLibrary() {
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) == 0) library_ = library;
}

FontLibrary::~FontLibrary() {
    // The faces must go first: FT_Done_FreeType also destroys faces still open, and the SizedFace
    // destructors would then release them a second time.
    sized_.clear();
    if (library_) FT_Done_FreeType(static_cast<FT_Library>(library_));
}

bool FontLibrary::register_face(const std::string& path, const std::string& family, int weight) {
    if (!library_) return false;
    // The face is opened only to prove that the file is usable; face_for opens it again for each
    // size.
    FT_Face probe = nullptr;
    if (FT_New_Face(static_cast<FT_Library>(library_), path.c_str(), 0, &probe) != 0) return false;
    FT_Done_Face(probe);
    const std::string key = lower_trimmed(family);
    if (first_family_.empty()) first_family_ = key;
    families_[key].push_back({path, weight});
    return true;
}

SizedFace* FontLibrary::face_for(const std::string& families, int pixel_size, int weight) {
    if (!library_ || families_.empty()) return nullptr;
    const std::vector<Registered>* faces = nullptr;
    std::size_t start = 0;
    while (start <= families.size() && !faces) {
        std::size_t comma = families.find(',', start);
        if (comma == std::string::npos) comma = families.size();
        const auto found = families_.find(lower_trimmed(families.substr(start, comma - start)));
        if (found != families_.end()) faces = &found->second;
        start = comma + 1;
    }
    if (!faces) faces = &families_[first_family_];
    const Registered* best = &faces->front();
    // The comparison is strict, so a tie keeps the face registered first: asking for 500 with 400
    // and 600 registered gives whichever came earlier.
    for (const Registered& r : *faces)
        if (std::abs(r.weight - weight) < std::abs(best->weight - weight)) best = &r;

    pixel_size = std::clamp(pixel_size, 1, 512);
    // The weight is not part of the key, so two weights registered with the same path share one
    // SizedFace.
    const std::string key = best->path + "@" + std::to_string(pixel_size);
    auto found = sized_.find(key);
    if (found != sized_.end()) return found->second.get();

    FT_Face face = nullptr;
    if (FT_New_Face(static_cast<FT_Library>(library_), best->path.c_str(), 0, &face) != 0) return nullptr;
    FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixel_size));
    auto sized = std::make_unique<SizedFace>();
    sized->face_ = face;
    sized->atlas_ = &atlas_;
    const FT_Size_Metrics& m = face->size->metrics;
    // Metrics are in 1/64 pixel and rounded up, so 717 (about 11.2) gives 12. FreeType's descender
    // is normally negative, hence the sign change below.
    sized->ascent = static_cast<int>((m.ascender + 63) >> 6);
    sized->descent = static_cast<int>((-m.descender + 63) >> 6);
    sized->line_height = static_cast<int>((m.height + 63) >> 6);
    // Measured from the rendered bitmap of x, so face_ and atlas_ must already be set.
    sized->x_height = sized->glyph('x').height;
    return sized_.emplace(key, std::move(sized)).first->second.get();
}

}  // namespace vantle::ui
