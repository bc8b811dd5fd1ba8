/*
 * Collects boxes, borders and glyphs as indexed triangles, grouped into batches that each have one
 * clip. A shape asks current for its batch, appends vertices through add_vertex, then adds indices
 * that count from that batch's own first vertex. Rounded shapes first fit their radii to the box,
 * then join closed outlines with equal point counts. The clip stack is shared by the drawing
 * calls, and a push or pop affects only shapes added afterwards.
 */
#include "ui/mesh_builder.h"

#include <algorithm>
#include <cmath>

namespace vantle::ui {

namespace {
constexpr int kArcSegments = 8;
constexpr float kHalfPi = 1.57079632679f;
}  // namespace

// A corner is round only when both its radii are positive; 5 by 0 counts as square.
bool CornerRadii::any() const {
    for (int i = 0; i < 4; ++i)
        if (x[i] > 0 && y[i] > 0) return true;
    return false;
}

// One factor serves all the radii, so corners keep their proportions. With width 100 and two top
// radii of 80, the sum 160 gives a factor of 0.625 and radii of 50. Negative radii end up as zero.
CornerRadii CornerRadii::fitted(float width, float height) const {
    float f = 1.0f;
    auto limit = [&f](float available, float a, float b) {
        if (a + b > available && a + b > 0) f = std::min(f, available / (a + b));
    };
    limit(width, x[0], x[1]);
    limit(width, x[3], x[2]);
    limit(height, y[0], y[3]);
    limit(height, y[1], y[2]);
    CornerRadii out = *this;
    for (int i = 0; i < 4; ++i) {
        out.x[i] = std::max(0.0f, x[i] * f);
        out.y[i] = std::max(0.0f, y[i] * f);
    }
    return out;
}

// Scales each channel by the final alpha, so red 200 at alpha 128 becomes 100. With coverage from
// 0 to 1 no channel exceeds the alpha.
ColourbPremultiplied MeshBuilder::premultiply(Colour c, float coverage) {
    const float a = (c.a / 255.0f) * coverage;
    auto ch = [a](std::uint8_t v) { return static_cast<std::uint8_t>(std::lround(v * a)); };
    return {ch(c.r), ch(c.g), ch(c.b), static_cast<std::uint8_t>(std::lround(a * 255.0f))};
}

// Only the last batch is a candidate, since adding to an earlier one would change the drawing
// order. Height is tested before a shape is added: a batch spanning 0 to 500 still takes a shape
// ending at 700, and the next shape opens a new batch. The reference holds until another batch is
// pushed, so a shape fetches it once.
Batch& MeshBuilder::current() {
    const std::optional<Rectanglei> clip =
        clips_.empty() ? std::nullopt : std::optional<Rectanglei>(clips_.back());
    auto same = [&clip](const Batch& b) {
        if (b.clip.has_value() != clip.has_value()) return false;
        if (!clip) return true;
        return b.clip->left == clip->left && b.clip->top == clip->top && b.clip->right == clip->right &&
               b.clip->bottom == clip->bottom;
    };
    // A run that reaches over a band of the page ends between two shapes
    // (so the order they are drawn in stays the same).
    if (batches_.empty() || !same(batches_.back()) ||
        (!batches_.back().vertices.empty() && batches_.back().bottom - batches_.back().top > kBandHeight))
        batches_.push_back(Batch{clip, {}, {}});
    return batches_.back();
}

int MeshBuilder::add_vertex(Batch& b, float x, float y, ColourbPremultiplied c, float u, float v) {
    // Starts the extent at the first vertex; from the default of 0, a shape at 3000 would seem to
    // reach up to the page top.
    if (b.vertices.empty()) b.top = b.bottom = y;
    b.top = std::min(b.top, y);
    b.bottom = std::max(b.bottom, y);
    b.vertices.push_back(Vertex{{x, y}, c, {u, v}});
    return static_cast<int>(b.vertices.size() - 1);
}

void MeshBuilder::fill_rect(const RectF& r, Colour c) {
    // Returns before current, so an invisible box opens no batch.
    if (r.w <= 0 || r.h <= 0 || c.a == 0) return;
    Batch& b = current();
    const auto pc = premultiply(c);
    const int i0 = add_vertex(b, r.x, r.y, pc, solid_u_, solid_v_);
    add_vertex(b, r.x + r.w, r.y, pc, solid_u_, solid_v_);
    add_vertex(b, r.x + r.w, r.y + r.h, pc, solid_u_, solid_v_);
    add_vertex(b, r.x, r.y + r.h, pc, solid_u_, solid_v_);
    b.indices.insert(b.indices.end(), {i0, i0 + 1, i0 + 2, i0, i0 + 2, i0 + 3});
}

// Points around a rounded box, clockwise from the top-left corner, with the
// same count for any radii so that two outlines can be joined into a strip.
std::vector<Vector2f> MeshBuilder::outline(const RectF& r, const CornerRadii& radii, float inset) const {
    std::vector<Vector2f> points;
    points.reserve(4 * (kArcSegments + 1));
    const float left = r.x + inset, top = r.y + inset, right = r.x + r.w - inset, bottom = r.y + r.h - inset;
    const float cx[4] = {left, right, right, left};
    const float cy[4] = {top, top, bottom, bottom};
    const float sx[4] = {1, -1, -1, 1};
    const float sy[4] = {1, 1, -1, -1};
    // With y pointing down, growing angles turn clockwise on screen: the top-left arc runs from pi
    // at the left edge to 3/2 pi at the top edge.
    const float start_angle[4] = {2 * kHalfPi, 3 * kHalfPi, 0, kHalfPi};
    for (int corner = 0; corner < 4; ++corner) {
        // Edge and radius move together, so the arc's centre stays put: radius 10 with inset 0.5
        // gives 9.5 around the same point. A radius smaller than the inset becomes 0 and the
        // corner's nine points coincide, which keeps the count.
        const float rx = std::max(0.0f, radii.x[corner] - inset);
        const float ry = std::max(0.0f, radii.y[corner] - inset);
        const float ox = cx[corner] + sx[corner] * rx;
        const float oy = cy[corner] + sy[corner] * ry;
        for (int i = 0; i <= kArcSegments; ++i) {
            const float a = start_angle[corner] + kHalfPi * static_cast<float>(i) / kArcSegments;
            points.push_back({ox + std::cos(a) * rx, oy + std::sin(a) * ry});
        }
    }
    return points;
}

void MeshBuilder::fill_rounded(const RectF& r, const CornerRadii& given, Colour c) {
    if (r.w <= 0 || r.h <= 0 || c.a == 0) return;
    const CornerRadii radii = given.fitted(r.w, r.h);
    if (!radii.any()) return fill_rect(r, c);
    Batch& b = current();
    const auto solid = premultiply(c);
    const ColourbPremultiplied clear{0, 0, 0, 0};
    // The solid body half a pixel inside the edge, and a half-pixel feather on
    // each side of it, so curves are smooth without multisampling.
    const auto inner = outline(r, radii, 0.5f);
    const auto outer = outline(r, radii, -0.5f);
    const int n = static_cast<int>(inner.size());
    // A fan from the centre can fill the body because a rounded box is convex.
    const int centre = add_vertex(b, r.x + r.w / 2, r.y + r.h / 2, solid, solid_u_, solid_v_);
    const int first_inner = static_cast<int>(b.vertices.size());
    for (const auto& p : inner) add_vertex(b, p.x, p.y, solid, solid_u_, solid_v_);
    const int first_outer = static_cast<int>(b.vertices.size());
    for (const auto& p : outer) add_vertex(b, p.x, p.y, clear, solid_u_, solid_v_);
    for (int i = 0; i < n; ++i) {
        // The modulo joins the last point back to the first, closing the shape.
        const int j = (i + 1) % n;
        b.indices.insert(b.indices.end(), {centre, first_inner + i, first_inner + j});
        b.indices.insert(b.indices.end(), {first_inner + i, first_outer + i, first_outer + j});
        b.indices.insert(b.indices.end(), {first_inner + i, first_outer + j, first_inner + j});
    }
}

void MeshBuilder::ring(const RectF& outer, const CornerRadii& given, const float widths[4], const Colour colours[4]) {
    if (outer.w <= 0 || outer.h <= 0) return;
    const CornerRadii radii = given.fitted(outer.w, outer.h);
    const float top = widths[0], right = widths[1], bottom = widths[2], left = widths[3];
    if (!radii.any()) {
        fill_rect({outer.x, outer.y, outer.w, top}, colours[0]);
        fill_rect({outer.x, outer.y + outer.h - bottom, outer.w, bottom}, colours[2]);
        // The sides run between the top and bottom strips, so no corner is painted twice, which
        // would show with translucent colours. A 100 by 40 box with widths of 2 gets sides 36
        // high.
        fill_rect({outer.x, outer.y + top, left, outer.h - top - bottom}, colours[3]);
        fill_rect({outer.x + outer.w - right, outer.y + top, right, outer.h - top - bottom}, colours[1]);
        return;
    }
    // Rounded rings take the colour of their first visible side.
    Colour c = colours[0];
    for (int i = 0; i < 4; ++i)
        if (widths[i] > 0 && colours[i].a > 0) {
            c = colours[i];
            break;
        }
    if (c.a == 0) return;
    const float w = std::max({top, right, bottom, left});
    Batch& b = current();
    const auto solid = premultiply(c);
    const auto a = outline(outer, radii, 0.0f);
    const auto inner = outline(outer, radii, w);
    const int n = static_cast<int>(a.size());
    const int first_a = static_cast<int>(b.vertices.size());
    for (const auto& p : a) add_vertex(b, p.x, p.y, solid, solid_u_, solid_v_);
    const int first_b = static_cast<int>(b.vertices.size());
    for (const auto& p : inner) add_vertex(b, p.x, p.y, solid, solid_u_, solid_v_);
    for (int i = 0; i < n; ++i) {
        const int j = (i + 1) % n;
        b.indices.insert(b.indices.end(), {first_a + i, first_b + i, first_b + j});
        b.indices.insert(b.indices.end(), {first_a + i, first_b + j, first_a + j});
    }
}

void MeshBuilder::glyph(float x, float y, int width, int height, int atlas_x, int atlas_y, float scale, Colour c) {
    if (width <= 0 || height <= 0 || c.a == 0) return;
    Batch& b = current();
    const auto pc = premultiply(c);
    const auto ax = static_cast<float>(atlas_x), ay = static_cast<float>(atlas_y);
    const float u0 = ax / atlas_w_, v0 = ay / atlas_h_;
    const float u1 = (ax + static_cast<float>(width)) / atlas_w_, v1 = (ay + static_cast<float>(height)) / atlas_h_;
    // Texels become units here: at scale 2 a bitmap of 20 by 30 texels covers 10 by 15 units,
    // while the texture coordinates still span the whole bitmap.
    const float w = static_cast<float>(width) / scale, h = static_cast<float>(height) / scale;
    const int i0 = add_vertex(b, x, y, pc, u0, v0);
    add_vertex(b, x + w, y, pc, u1, v0);
    add_vertex(b, x + w, y + h, pc, u1, v1);
    add_vertex(b, x, y + h, pc, u0, v1);
    b.indices.insert(b.indices.end(), {i0, i0 + 1, i0 + 2, i0, i0 + 2, i0 + 3});
}

void MeshBuilder::push_clip(Rectanglei clip) {
    // The top entry is already cut to those below it, so one intersection is enough.
    if (!clips_.empty()) {
        const Rectanglei& outer = clips_.back();
        clip.left = std::max(clip.left, outer.left);
        clip.top = std::max(clip.top, outer.top);
        clip.right = std::min(clip.right, outer.right);
        clip.bottom = std::min(clip.bottom, outer.bottom);
        // Disjoint clips give an empty rectangle, not an inverted one: left 150 and right 100
        // become 150 and 150.
        if (clip.right < clip.left) clip.right = clip.left;
        if (clip.bottom < clip.top) clip.bottom = clip.top;
    }
    clips_.push_back(clip);
}

void MeshBuilder::pop_clip() {
    if (!clips_.empty()) clips_.pop_back();
}

}  // namespace vantle::ui
