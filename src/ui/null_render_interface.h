/*
 * Hands out geometry and texture handles from one shared counter and ignores the drawing calls, so
 * code that keeps handles can run with no graphics device.
 */
#pragma once
#include "ui/render_interface.h"

namespace vantle::ui {

// Accepts everything and draws nothing: for documents laid out without a window.
class NullRenderInterface : public RenderInterface {
public:
    CompiledGeometryHandle CompileGeometry(Span<Vertex>, Span<int>) override { return ++next_; }
    void RenderGeometry(CompiledGeometryHandle, Vector2f, TextureHandle) override {}
    void ReleaseGeometry(CompiledGeometryHandle) override {}
    // Returns 0 and leaves the dimensions as the caller set them.
    TextureHandle LoadTexture(Vector2i&, const char*) override { return 0; }
    TextureHandle GenerateTexture(Span<std::uint8_t>, Vector2i) override { return ++next_; }
    void ReleaseTexture(TextureHandle) override {}
    void EnableScissorRegion(bool) override {}
    void SetScissorRegion(Rectanglei) override {}
    void SetTransform(const Matrix4f*) override {}

private:
    // Raised before use, so the first handle is 1.
    std::uintptr_t next_ = 0;
};

}  // namespace vantle::ui
