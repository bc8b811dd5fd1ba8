/*
 * Packs glyph coverage bitmaps left to right on shelves in one fixed-width byte image, whose
 * version counters tell users of the texture when to refresh.
 */
#include "ui/glyph_atlas.h"

#include <algorithm>
#include <cstring>

namespace vantle::ui {

GlyphAtlas::GlyphAtlas() : coverage_(static_cast<std::size_t>(kWidth) * 256, 0) {
    // The solid block occupies the first shelf, so glyphs there start at x 3.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) coverage_[static_cast<std::size_t>(y) * kWidth + x] = 255;
    shelf_x_ = 2 + kPadding;
    shelf_height_ = 2;
}

GlyphAtlas::Slot GlyphAtlas::add(int w, int h, const std::uint8_t* pixels, int pitch) {
    Slot slot;
    if (w <= 0 || h <= 0 || w + kPadding > kWidth) return slot;
    if (shelf_x_ + w + kPadding > kWidth) {
        shelf_y_ += shelf_height_ + kPadding;
        shelf_x_ = 0;
        shelf_height_ = 0;
    }
    // With the width fixed, doubling the height leaves existing pixels and slots in place, but
    // normalised coordinates such as solid_v change, hence the generation count.
    while (shelf_y_ + h + kPadding > height_) {
        if (height_ * 2 > kMaxHeight) return slot;
        height_ *= 2;
        coverage_.resize(static_cast<std::size_t>(kWidth) * height_, 0);
        ++size_generation_;
    }
    for (int row = 0; row < h; ++row)
        std::memcpy(&coverage_[static_cast<std::size_t>(shelf_y_ + row) * kWidth + shelf_x_],
                    pixels + static_cast<std::ptrdiff_t>(row) * pitch, static_cast<std::size_t>(w));
    slot.x = shelf_x_;
    slot.y = shelf_y_;
    slot.ok = true;
    shelf_x_ += w + kPadding;
    shelf_height_ = std::max(shelf_height_, h);
    ++version_;
    return slot;
}

std::vector<std::uint8_t> GlyphAtlas::rgba() const {
    std::vector<std::uint8_t> out(coverage_.size() * 4);
    for (std::size_t i = 0; i < coverage_.size(); ++i) std::memset(&out[i * 4], coverage_[i], 4);
    return out;
}

}  // namespace vantle::ui
