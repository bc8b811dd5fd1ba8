#pragma once
#include <optional>
#include <vector>

#include "ui/render_interface.h"

namespace vantle::ui {

struct Colour {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

struct RectF {
    float x = 0, y = 0, w = 0, h = 0;
};

// Horizontal and vertical radius per corner: top left, top right, bottom right, bottom left.
struct CornerRadii {
    float x[4] = {0, 0, 0, 0};
    float y[4] = {0, 0, 0, 0};
    bool any() const;
    // Scales all radii down together so that neighbours never overlap.
    CornerRadii fitted(float width, float height) const;
};

// One run of triangles drawn under one scissor rectangle (in document pixels),
// and how far down the page its vertices reach: a long page is cut into runs
// of about kBandHeight so a frame draws only those on the screen.
struct Batch {
    std::optional<Rectanglei> clip;
    std::vector<Vertex> vertices;
    std::vector<int> indices;
    float top = 0, bottom = 0;
};
inline constexpr float kBandHeight = 512.0f;

// Turns boxes, borders and glyphs into premultiplied triangles. Every vertex
// samples the glyph atlas; shapes sample its solid block.
class MeshBuilder {
public:
    MeshBuilder(float solid_u, float solid_v, float atlas_width, float atlas_height)
        : solid_u_(solid_u), solid_v_(solid_v), atlas_w_(atlas_width), atlas_h_(atlas_height) {}

    void fill_rect(const RectF& r, Colour c);
    void fill_rounded(const RectF& r, const CornerRadii& radii, Colour c);
    // The ring between an outer rounded box and the box inset by the widths
    // (top, right, bottom, left); square rings use one colour per side.
    void ring(const RectF& outer, const CornerRadii& radii, const float widths[4], const Colour colours[4]);
    // A glyph of width × height atlas texels at (x, y), drawn `scale` texels per unit.
    void glyph(float x, float y, int width, int height, int atlas_x, int atlas_y, float scale, Colour c);

    void push_clip(Rectanglei clip);
    void pop_clip();

    std::vector<Batch>& batches() { return batches_; }

private:
    Batch& current();
    static ColourbPremultiplied premultiply(Colour c, float coverage = 1.0f);
    int add_vertex(Batch& b, float x, float y, ColourbPremultiplied c, float u, float v);
    std::vector<Vector2f> outline(const RectF& r, const CornerRadii& radii, float inset) const;

    float solid_u_, solid_v_, atlas_w_, atlas_h_;
    std::vector<Rectanglei> clips_;
    std::vector<Batch> batches_;
};

}  // namespace vantle::ui
