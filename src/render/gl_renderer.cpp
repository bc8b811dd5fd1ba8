/*
 * Draws the UI's meshes through OpenGL functions that are looked up at run time. Initialise has to
 * succeed first, with a context current, because the other GL calls go through the gl_ table it
 * fills. BeginFrame then sets up the target, SetTransform and the scissor calls adjust state, and
 * RenderGeometry draws meshes that CompileGeometry stored earlier. Geometry and scissor regions
 * come in CSS pixels, while width_ and height_ are device pixels; scale_ links the two.
 */
#include "render/gl_renderer.h"

#include <stb_image.h>

#include <cstdio>
#include <cmath>
#include <cstring>

namespace vantle {
namespace {

// Pairs a function's name, without its "gl" prefix, with the address of its pointer in gl_, so one
// loop can fill pointers of different types.
struct Entry {
    const char* name;
    void** slot;
};

}  // namespace

// The locations 0, 1 and 2 must match the attribute numbers in CompileGeometry, and the uniform
// names those looked up in Initialise. The translation is added before uProj, so it is itself
// subject to any transform.
const char* GLRenderer::vertex_shader_source() {
    return "\n"
           "        #version 410 core\n"
           "        layout(location = 0) in vec2 inPos;\n"
           "        layout(location = 1) in vec4 inColor;\n"
           "        layout(location = 2) in vec2 inUV;\n"
           "        uniform mat4 uProj;\n"
           "        uniform vec2 uTranslation;\n"
           "        out vec4 vColor;\n"
           "        out vec2 vUV;\n"
           "        void main() {\n"
           "            vColor = inColor;\n"
           "            vUV = inUV;\n"
           "            vec2 p = inPos + uTranslation;\n"
           "            gl_Position = uProj * vec4(p, 0.0, 1.0);\n"
           "        }\n"
           "    ";
}

const char* GLRenderer::fragment_shader_source() {
    return "\n"
           "        #version 410 core\n"
           "        in vec4 vColor;\n"
           "        in vec2 vUV;\n"
           "        uniform sampler2D uTex;\n"
           "        out vec4 outColor;\n"
           "        void main() {\n"
           "            outColor = vColor * texture(uTex, vUV);\n"
           "        }\n"
           "    ";
}

GLRenderer::GLRenderer(int width, int height, GlLoader loader)
    : loader_(std::move(loader)), width_(width), height_(height) {}

bool GLRenderer::Initialise() {
    const Entry table[] = {
#define VANTLE_GL_ENTRY(type, name) {#name, reinterpret_cast<void**>(&gl_.name)},
        VANTLE_GL_FUNCTIONS(VANTLE_GL_ENTRY)
#undef VANTLE_GL_ENTRY
    };
    // Stops the build when the function list changes length, so this number has to change along
    // with the list.
    static_assert(sizeof(table) / sizeof(table[0]) == 42);
    for (const Entry& e : table) {
        const std::string full = std::string("gl") + e.name;
        void* address = loader_ ? loader_(full.c_str()) : nullptr;
        if (!address) {
            std::fprintf(stderr, "missing GL function: gl%s\n", e.name);
            return false;
        }
        *e.slot = address;
    }
    // Only possible once the loop has filled gl_.GetString. If the result is null, gl_version_
    // stays empty.
    if (const GLubyte* version = gl_.GetString(GL_VERSION)) gl_version_ = reinterpret_cast<const char*>(version);

    const GLuint vs = compile_shader(GL_VERTEX_SHADER, vertex_shader_source());
    const GLuint fs = compile_shader(GL_FRAGMENT_SHADER, fragment_shader_source());
    // Tested after both compilations, so errors in both shaders get logged in one run.
    if (vs == 0 || fs == 0) return false;
    program_ = gl_.CreateProgram();
    gl_.AttachShader(program_, vs);
    gl_.AttachShader(program_, fs);
    gl_.LinkProgram(program_);
    GLint linked = 0;
    gl_.GetProgramiv(program_, GL_LINK_STATUS, &linked);
    if (!linked) {
        char log[1024] = {};
        gl_.GetProgramInfoLog(program_, sizeof log, nullptr, log);
        std::fprintf(stderr, "program link failed: %s\n", log);
        return false;
    }
    u_proj_ = gl_.GetUniformLocation(program_, "uProj");
    u_translation_ = gl_.GetUniformLocation(program_, "uTranslation");
    u_tex_ = gl_.GetUniformLocation(program_, "uTex");

    // One opaque white pixel, which stands in when a mesh has no texture: multiplying by it leaves
    // the vertex colour unchanged, so one shader serves both cases.
    const std::uint8_t white[4] = {255, 255, 255, 255};
    gl_.GenTextures(1, &white_texture_);
    gl_.BindTexture(GL_TEXTURE_2D, white_texture_);
    gl_.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, white);
    gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return true;
}

// Returns 0 on failure, after logging the compiler's message; Initialise checks for that value.
GLuint GLRenderer::compile_shader(GLenum type, const char* source) {
    const GLuint shader = gl_.CreateShader(type);
    gl_.ShaderSource(shader, 1, &source, nullptr);
    gl_.CompileShader(shader);
    GLint ok = 0;
    gl_.GetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[1024] = {};
        gl_.GetShaderInfoLog(shader, sizeof log, nullptr, log);
        std::fprintf(stderr, "shader compile failed: %s\n", log);
        return 0;
    }
    return shader;
}

// Column-major matrix that puts CSS (0, 0) at the top left and flips y, since OpenGL's y points
// up. With width 1024 and scale 2, x = 512 gives 2 * 2 * 512 / 1024 - 1 = 1, the right edge.
void GLRenderer::base_projection(float out[16]) const {
    std::memset(out, 0, 16 * sizeof(float));
    // Geometry comes in CSS pixels; the target has `scale_` device pixels for each.
    out[0] = 2.0f * scale_ / static_cast<float>(width_);
    out[5] = -2.0f * scale_ / static_cast<float>(height_);
    out[10] = -1.0f;
    out[12] = -1.0f;
    out[13] = 1.0f;
    out[15] = 1.0f;
}

void GLRenderer::BeginFrame() {
    base_projection(projection_);
    gl_.Viewport(0, 0, width_, height_);
    gl_.ClearColor(0, 0, 0, 1);
    gl_.Clear(GL_COLOR_BUFFER_BIT);
    gl_.Enable(GL_BLEND);
    // Takes the source colour as it is, so it has to be multiplied by its alpha already.
    gl_.BlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    gl_.Disable(GL_SCISSOR_TEST);
}

void GLRenderer::SetViewport(int width, int height) {
    width_ = width;
    height_ = height;
}

void GLRenderer::SetTransform(const ui::Matrix4f* transform) {
    // Starts from the base each time, so transforms replace each other and don't pile up. Null
    // goes back to the plain projection.
    base_projection(projection_);
    if (!transform) return;
    float base[16];
    // Works from a copy because the loop overwrites projection_ while it still needs the old
    // values.
    std::memcpy(base, projection_, sizeof base);
    for (int col = 0; col < 4; ++col) {
        for (int row = 0; row < 4; ++row) {
            float sum = 0;
            // Computes base * transform, both column-major, so the transform acts first, in CSS
            // pixels. A shift of 10 in x at width 1024 and scale 1 makes element 12 equal to 20 /
            // 1024 - 1, about -0.98.
            for (int k = 0; k < 4; ++k) sum += base[k * 4 + row] * transform->m[col * 4 + k];
            projection_[col * 4 + row] = sum;
        }
    }
}

ui::CompiledGeometryHandle GLRenderer::CompileGeometry(ui::Span<ui::Vertex> vertices, ui::Span<int> indices) {
    CompiledGeometry g;
    gl_.GenVertexArrays(1, &g.vao);
    gl_.GenBuffers(1, &g.vbo);
    gl_.GenBuffers(1, &g.ibo);
    // Bound before the buffers: the vertex array records the index buffer and the attribute layout
    // set while it is bound, so drawing needs to bind only this.
    gl_.BindVertexArray(g.vao);
    gl_.BindBuffer(GL_ARRAY_BUFFER, g.vbo);
    gl_.BufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(sizeof(ui::Vertex) * vertices.size), vertices.data,
                   GL_STATIC_DRAW);
    gl_.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, g.ibo);
    gl_.BufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(sizeof(int) * indices.size), indices.data,
                   GL_STATIC_DRAW);
    gl_.EnableVertexAttribArray(0);
    // The offsets fix the layout of ui::Vertex: two position floats at 0, four colour bytes at 8,
    // two texture floats at 12. The colour is normalised, so byte 255 reaches the shader as 1.0.
    gl_.VertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(ui::Vertex), reinterpret_cast<const void*>(0));
    gl_.EnableVertexAttribArray(1);
    gl_.VertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(ui::Vertex), reinterpret_cast<const void*>(8));
    gl_.EnableVertexAttribArray(2);
    gl_.VertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, sizeof(ui::Vertex), reinterpret_cast<const void*>(12));
    gl_.BindVertexArray(0);
    g.index_count = static_cast<GLsizei>(indices.size);
    // Counting up first makes 1 the first handle. Released handles aren't handed out again, so a
    // stale one finds nothing and draws nothing.
    geometry_[++last_handle_] = g;
    return last_handle_;
}

void GLRenderer::RenderGeometry(ui::CompiledGeometryHandle geometry, ui::Vector2f translation,
                                ui::TextureHandle texture) {
    const auto it = geometry_.find(geometry);
    if (it == geometry_.end()) return;
    gl_.UseProgram(program_);
    gl_.UniformMatrix4fv(u_proj_, 1, GL_FALSE, projection_);
    gl_.Uniform2f(u_translation_, translation.x, translation.y);
    gl_.ActiveTexture(GL_TEXTURE0);
    gl_.BindTexture(GL_TEXTURE_2D, texture ? static_cast<GLuint>(texture) : white_texture_);
    gl_.Uniform1i(u_tex_, 0);
    gl_.BindVertexArray(it->second.vao);
    gl_.DrawElements(GL_TRIANGLES, it->second.index_count, GL_UNSIGNED_INT, nullptr);
    gl_.BindVertexArray(0);
}

// Unknown or already released handles are ignored.
void GLRenderer::ReleaseGeometry(ui::CompiledGeometryHandle geometry) {
    const auto it = geometry_.find(geometry);
    if (it == geometry_.end()) return;
    gl_.DeleteVertexArrays(1, &it->second.vao);
    gl_.DeleteBuffers(1, &it->second.vbo);
    gl_.DeleteBuffers(1, &it->second.ibo);
    geometry_.erase(it);
}

ui::TextureHandle GLRenderer::LoadTexture(ui::Vector2i& dimensions, const char* source) {
    int w = 0, h = 0, channels = 0;
    // The final 4 asks for RGBA whatever the file holds, which gives the four bytes per pixel that
    // GenerateTexture uploads. On failure dimensions is left alone and the handle is 0.
    stbi_uc* pixels = stbi_load(source, &w, &h, &channels, 4);
    if (!pixels) {
        std::fprintf(stderr, "LoadTexture: cannot decode %s: %s\n", source, stbi_failure_reason());
        return 0;
    }
    dimensions = {w, h};
    const ui::TextureHandle handle =
        GenerateTexture({pixels, static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4}, dimensions);
    stbi_image_free(pixels);
    return handle;
}

// Expects dimensions.x * dimensions.y * 4 bytes of RGBA. OpenGL copies them during the upload, so
// the caller may free them afterwards, as LoadTexture does.
ui::TextureHandle GLRenderer::GenerateTexture(ui::Span<std::uint8_t> bytes, ui::Vector2i dimensions) {
    GLuint texture = 0;
    gl_.GenTextures(1, &texture);
    gl_.BindTexture(GL_TEXTURE_2D, texture);
    gl_.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, dimensions.x, dimensions.y, 0, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data);
    // The default minifying filter needs mipmaps. Only level 0 exists here, so without this line
    // the texture would be incomplete.
    gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return texture;
}

// The handle is the OpenGL texture name itself, so there is no table to update.
void GLRenderer::ReleaseTexture(ui::TextureHandle texture) {
    const auto name = static_cast<GLuint>(texture);
    gl_.DeleteTextures(1, &name);
}

// Zero, negative and NaN values fall back to 1. The new scale reaches the projection and scissor
// box when they are next computed.
void GLRenderer::SetScale(float scale) { scale_ = scale > 0 ? scale : 1.0f; }

void GLRenderer::apply_scissor() {
    // The region in CSS pixels, widened to whole device pixels.
    const auto floor_px = [this](int v) { return static_cast<int>(std::floor(static_cast<float>(v) * scale_)); };
    const auto ceil_px = [this](int v) { return static_cast<int>(std::ceil(static_cast<float>(v) * scale_)); };
    const int left = floor_px(scissor_.left), top = floor_px(scissor_.top);
    const int right = ceil_px(scissor_.right), bottom = ceil_px(scissor_.bottom);
    // OpenGL counts scissor rows from the bottom, hence height_ - bottom. At scale 1.5 and height
    // 100, a region from (1, 1) to (3, 3) covers pixels 1 to 5 each way and becomes Scissor(1, 95,
    // 4, 4).
    gl_.Scissor(left, height_ - bottom, right - left, bottom - top);
}

void GLRenderer::EnableScissorRegion(bool enable) {
    scissor_enabled_ = enable;
    if (!enable) {
        gl_.Disable(GL_SCISSOR_TEST);
        return;
    }
    gl_.Enable(GL_SCISSOR_TEST);
    apply_scissor();
}

void GLRenderer::SetScissorRegion(ui::Rectanglei region) {
    scissor_ = region;
    // While clipping is off the region is just remembered; EnableScissorRegion applies it later.
    if (scissor_enabled_) apply_scissor();
}

// Fills out with RGBA rows, bottom row first as OpenGL delivers them, and returns false if OpenGL
// reports an error.
bool GLRenderer::ReadPixels(std::vector<std::uint8_t>& out) {
    out.resize(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) * 4);
    gl_.Finish();
    gl_.ReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    return gl_.GetError() == GL_NO_ERROR;
}

}  // namespace vantle
