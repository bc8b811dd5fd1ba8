#pragma once
#include <cstdint>
#include <vector>

namespace vantle::ui {

// One coverage texture shared by every glyph, packed in shelves. The first
// 2x2 texels are solid, so untextured shapes can share the texture and a
// whole page draws as one batch. Grows by doubling its height when full.
class GlyphAtlas {
public:
    static constexpr int kWidth = 1024;

    GlyphAtlas();

    struct Slot {
        int x = 0, y = 0;
        bool ok = false;
    };
    // Copies a w by h coverage bitmap (one byte per pixel) into the atlas.
    Slot add(int w, int h, const std::uint8_t* pixels, int pitch);

    int width() const { return kWidth; }
    int height() const { return height_; }
    // Changes whenever pixels are added; `size_generation` only when the height grows.
    std::uint64_t version() const { return version_; }
    std::uint64_t size_generation() const { return size_generation_; }

    // Premultiplied white RGBA, for upload as a texture.
    std::vector<std::uint8_t> rgba() const;
    const std::vector<std::uint8_t>& coverage() const { return coverage_; }

    // Texture coordinates of the solid block's centre.
    float solid_u() const { return 1.0f / kWidth; }
    float solid_v() const { return 1.0f / static_cast<float>(height_); }

private:
    static constexpr int kMaxHeight = 8192;
    static constexpr int kPadding = 1;
    std::vector<std::uint8_t> coverage_;
    int height_ = 256;
    int shelf_x_ = 0, shelf_y_ = 0, shelf_height_ = 0;
    std::uint64_t version_ = 1;
    std::uint64_t size_generation_ = 1;
};

}  // namespace vantle::ui
