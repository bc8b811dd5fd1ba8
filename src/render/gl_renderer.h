/*
 * Declares the OpenGL renderer and the table of function pointers it calls through. The X-macro
 * list drives the table's members and the lookups in Initialise, so adding a function there
 * extends both. The renderer gets its loader from the caller and needs Initialise to return true
 * before anything is drawn. Meshes are kept in a map behind integer handles, while texture handles
 * are plain OpenGL names.
 */
#pragma once
#include <GL/glcorearb.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ui/render_interface.h"

// OpenGL 1.1 entry points that glcorearb.h declares without pointer types.
using PFNGLGENTEXTURESPROC = void(APIENTRYP)(GLsizei n, GLuint* textures);
using PFNGLBINDTEXTUREPROC = void(APIENTRYP)(GLenum target, GLuint texture);
using PFNGLDELETETEXTURESPROC = void(APIENTRYP)(GLsizei n, const GLuint* textures);
using PFNGLDRAWELEMENTSPROC = void(APIENTRYP)(GLenum mode, GLsizei count, GLenum type, const void* indices);

namespace vantle {

// The OpenGL entry points the renderer uses, looked up by name: one list
// that makes the table below, the loader's lookups and the tests' stand-ins.
#define VANTLE_GL_FUNCTIONS(X) \
    X(PFNGLCREATESHADERPROC, CreateShader) \
    X(PFNGLSHADERSOURCEPROC, ShaderSource) \
    X(PFNGLCOMPILESHADERPROC, CompileShader) \
    X(PFNGLGETSHADERIVPROC, GetShaderiv) \
    X(PFNGLGETSHADERINFOLOGPROC, GetShaderInfoLog) \
    X(PFNGLCREATEPROGRAMPROC, CreateProgram) \
    X(PFNGLATTACHSHADERPROC, AttachShader) \
    X(PFNGLLINKPROGRAMPROC, LinkProgram) \
    X(PFNGLGETPROGRAMIVPROC, GetProgramiv) \
    X(PFNGLGETPROGRAMINFOLOGPROC, GetProgramInfoLog) \
    X(PFNGLUSEPROGRAMPROC, UseProgram) \
    X(PFNGLGETUNIFORMLOCATIONPROC, GetUniformLocation) \
    X(PFNGLUNIFORMMATRIX4FVPROC, UniformMatrix4fv) \
    X(PFNGLUNIFORM2FPROC, Uniform2f) \
    X(PFNGLUNIFORM1IPROC, Uniform1i) \
    X(PFNGLGENBUFFERSPROC, GenBuffers) \
    X(PFNGLBINDBUFFERPROC, BindBuffer) \
    X(PFNGLBUFFERDATAPROC, BufferData) \
    X(PFNGLDELETEBUFFERSPROC, DeleteBuffers) \
    X(PFNGLGENVERTEXARRAYSPROC, GenVertexArrays) \
    X(PFNGLBINDVERTEXARRAYPROC, BindVertexArray) \
    X(PFNGLDELETEVERTEXARRAYSPROC, DeleteVertexArrays) \
    X(PFNGLENABLEVERTEXATTRIBARRAYPROC, EnableVertexAttribArray) \
    X(PFNGLVERTEXATTRIBPOINTERPROC, VertexAttribPointer) \
    X(PFNGLGENTEXTURESPROC, GenTextures) \
    X(PFNGLBINDTEXTUREPROC, BindTexture) \
    X(PFNGLTEXIMAGE2DPROC, TexImage2D) \
    X(PFNGLTEXPARAMETERIPROC, TexParameteri) \
    X(PFNGLACTIVETEXTUREPROC, ActiveTexture) \
    X(PFNGLDELETETEXTURESPROC, DeleteTextures) \
    X(PFNGLDRAWELEMENTSPROC, DrawElements) \
    X(PFNGLVIEWPORTPROC, Viewport) \
    X(PFNGLSCISSORPROC, Scissor) \
    X(PFNGLENABLEPROC, Enable) \
    X(PFNGLDISABLEPROC, Disable) \
    X(PFNGLBLENDFUNCPROC, BlendFunc) \
    X(PFNGLCLEARCOLORPROC, ClearColor) \
    X(PFNGLCLEARPROC, Clear) \
    X(PFNGLFINISHPROC, Finish) \
    X(PFNGLREADPIXELSPROC, ReadPixels) \
    X(PFNGLGETSTRINGPROC, GetString) \
    X(PFNGLGETERRORPROC, GetError)

// Expands to one pointer per list entry, each null until GLRenderer::Initialise stores an address
// in it.
struct GlFunctions {
#define VANTLE_GL_MEMBER(type, name) type name = nullptr;
    VANTLE_GL_FUNCTIONS(VANTLE_GL_MEMBER)
#undef VANTLE_GL_MEMBER
};

// Maps a full OpenGL function name ("glCreateShader") to its address, or null.
using GlLoader = std::function<void*(const char*)>;

// The UI's render interface on an OpenGL 4.1 core context: one shader
// program, meshes in vertex-array objects, premultiplied-alpha blending.
class GLRenderer : public ui::RenderInterface {
public:
    // Only stores its arguments and makes no OpenGL call, so it can run before a context exists.
    // The size is in device pixels.
    GLRenderer(int width, int height, GlLoader loader);
    // Makes no OpenGL call either, so the object may be destroyed after its context. Meshes and
    // textures are freed through the Release methods.
    ~GLRenderer() override = default;

    // Needs a current context. Returns false on a missing function or a shader that fails to
    // compile or link, with the reason on standard error.
    [[nodiscard]] bool Initialise();
    void BeginFrame() override;
    // Records the size only; the OpenGL viewport follows at the next BeginFrame.
    void SetViewport(int width, int height) override;
    [[nodiscard]] bool ReadPixels(std::vector<std::uint8_t>& out);
    // Empty until Initialise has read it.
    const std::string& gl_version() const { return gl_version_; }
    int width() const { return width_; }
    int height() const { return height_; }

    ui::CompiledGeometryHandle CompileGeometry(ui::Span<ui::Vertex> vertices, ui::Span<int> indices) override;
    // A texture handle of 0 means untextured and draws with the vertex colours alone.
    void RenderGeometry(ui::CompiledGeometryHandle geometry, ui::Vector2f translation, ui::TextureHandle texture) override;
    void ReleaseGeometry(ui::CompiledGeometryHandle geometry) override;
    // Returns 0 if the file can't be decoded, and sets dimensions only on success.
    ui::TextureHandle LoadTexture(ui::Vector2i& dimensions, const char* source) override;
    ui::TextureHandle GenerateTexture(ui::Span<std::uint8_t> bytes, ui::Vector2i dimensions) override;
    void ReleaseTexture(ui::TextureHandle texture) override;
    void SetScale(float scale) override;
    void EnableScissorRegion(bool enable) override;
    void SetScissorRegion(ui::Rectanglei region) override;
    void SetTransform(const ui::Matrix4f* transform) override;

    // For tests: the current projection and the number of live geometries.
    const float* projection() const { return projection_; }
    // Goes up by one with each CompileGeometry and down when a known handle is released.
    std::size_t geometry_count() const { return geometry_.size(); }

    static const char* vertex_shader_source();
    static const char* fragment_shader_source();

private:
    // The OpenGL names behind one mesh. RenderGeometry needs just the vertex array and the count;
    // the two buffer names are kept so that ReleaseGeometry can delete them.
    struct CompiledGeometry {
        GLuint vao = 0, vbo = 0, ibo = 0;
        GLsizei index_count = 0;
    };

    void base_projection(float out[16]) const;
    void apply_scissor();
    GLuint compile_shader(GLenum type, const char* source);

    GlFunctions gl_;
    GlLoader loader_;
    int width_;
    int height_;
    GLuint program_ = 0;
    // OpenGL silently ignores writes to location -1, so a uniform that wasn't found causes no
    // error.
    GLint u_proj_ = -1, u_translation_ = -1, u_tex_ = -1;
    GLuint white_texture_ = 0;
    // Device pixels per CSS pixel; SetScale keeps it above zero.
    float scale_ = 1.0f;
    // The identity until BeginFrame or SetTransform computes a real projection.
    float projection_[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // Kept in CSS pixels and converted on each use, so rounding doesn't build up.
    ui::Rectanglei scissor_;
    bool scissor_enabled_ = false;
    std::map<ui::CompiledGeometryHandle, CompiledGeometry> geometry_;
    // The last handle given out. 0 means none yet and is never a valid mesh.
    ui::CompiledGeometryHandle last_handle_ = 0;
    std::string gl_version_;
};

}  // namespace vantle
