#pragma once
#include <cstddef>
#include <cstdint>

namespace vantle::ui {

struct Vector2f {
    float x = 0, y = 0;
};
struct Vector2i {
    int x = 0, y = 0;
};
// Corners in CSS pixels (device pixels over the scale), origin at the top left.
struct Rectanglei {
    int left = 0, top = 0, right = 0, bottom = 0;
};
// Column-major 4x4.
struct Matrix4f {
    float m[16] = {};
};
struct ColourbPremultiplied {
    std::uint8_t red = 0, green = 0, blue = 0, alpha = 0;
};
// 20 bytes: position, premultiplied colour, texture coordinate.
struct Vertex {
    Vector2f position;
    ColourbPremultiplied colour;
    Vector2f tex_coord;
};
static_assert(sizeof(Vertex) == 20);

template <typename T>
struct Span {
    const T* data = nullptr;
    std::size_t size = 0;
};

using CompiledGeometryHandle = std::uintptr_t;
using TextureHandle = std::uintptr_t;

// What the UI engine draws through.
class RenderInterface {
public:
    virtual ~RenderInterface() = default;
    virtual CompiledGeometryHandle CompileGeometry(Span<Vertex> vertices, Span<int> indices) = 0;
    virtual void RenderGeometry(CompiledGeometryHandle geometry, Vector2f translation, TextureHandle texture) = 0;
    virtual void ReleaseGeometry(CompiledGeometryHandle geometry) = 0;
    virtual TextureHandle LoadTexture(Vector2i& dimensions, const char* source) = 0;
    virtual TextureHandle GenerateTexture(Span<std::uint8_t> bytes, Vector2i dimensions) = 0;
    virtual void ReleaseTexture(TextureHandle texture) = 0;
    virtual void EnableScissorRegion(bool enable) = 0;
    virtual void SetScissorRegion(Rectanglei region) = 0;
    virtual void SetTransform(const Matrix4f* transform) = 0;

    // Frame boundaries from the host: clear before a frame, resize the target.
    virtual void BeginFrame() {}
    virtual void SetViewport(int /*width*/, int /*height*/) {}
    // Device pixels per unit of the geometry it is given (a HiDPI screen's scale).
    virtual void SetScale(float /*scale*/) {}
};

}  // namespace vantle::ui
