// The renderer against a recording stand-in for OpenGL, given through its
// loader: every call it makes is checked without a display.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "render/gl_renderer.h"

using namespace vantle;

namespace {

std::vector<std::string> g_calls;  // what the stand-in OpenGL was asked, in order
// Runs on across renderers and tests, so no check may expect a particular GL object name.
GLuint g_next_name = 1;

template <typename... A>
void record(const char* name, A... args) {
    std::ostringstream s;
    s << name << "(";
    const char* sep = "";
    ((s << sep << args, sep = ","), ...);
    s << ")";
    g_calls.push_back(s.str());
}

GLuint APIENTRY fCreateShader(GLenum) { return g_next_name++; }
void APIENTRY fShaderSource(GLuint, GLsizei, const GLchar* const*, const GLint*) {}
void APIENTRY fCompileShader(GLuint) {}
// 1 is GL_TRUE, so a compile status query reports success and Initialise can finish without a real
// compiler; fGetProgramiv does the same for linking.
void APIENTRY fGetShaderiv(GLuint, GLenum, GLint* v) { *v = 1; }
void APIENTRY fGetShaderInfoLog(GLuint, GLsizei, GLsizei*, GLchar*) {}
GLuint APIENTRY fCreateProgram() { return g_next_name++; }
void APIENTRY fAttachShader(GLuint, GLuint) {}
void APIENTRY fLinkProgram(GLuint) {}
void APIENTRY fGetProgramiv(GLuint, GLenum, GLint* v) { *v = 1; }
void APIENTRY fGetProgramInfoLog(GLuint, GLsizei, GLsizei*, GLchar*) {}
void APIENTRY fUseProgram(GLuint) {}
GLint APIENTRY fGetUniformLocation(GLuint, const GLchar*) { return 3; }
void APIENTRY fUniformMatrix4fv(GLint, GLsizei, GLboolean, const GLfloat*) {}
void APIENTRY fUniform2f(GLint, GLfloat x, GLfloat y) { record("Uniform2f", x, y); }
void APIENTRY fUniform1i(GLint, GLint) {}
// Writes a single name whatever count is asked for, so the renderer must generate buffers one at a
// time; vertex arrays and textures work alike.
void APIENTRY fGenBuffers(GLsizei, GLuint* b) { *b = g_next_name++; }
void APIENTRY fBindBuffer(GLenum, GLuint) {}
void APIENTRY fBufferData(GLenum, GLsizeiptr size, const void*, GLenum) { record("BufferData", size); }
void APIENTRY fDeleteBuffers(GLsizei, const GLuint* b) { record("DeleteBuffers", *b); }
void APIENTRY fGenVertexArrays(GLsizei, GLuint* a) { *a = g_next_name++; }
void APIENTRY fBindVertexArray(GLuint) {}
void APIENTRY fDeleteVertexArrays(GLsizei, const GLuint* a) { record("DeleteVertexArrays", *a); }
void APIENTRY fEnableVertexAttribArray(GLuint) {}
void APIENTRY fVertexAttribPointer(GLuint i, GLint n, GLenum, GLboolean norm, GLsizei stride, const void* off) {
    // GLboolean is an unsigned char and would print as a raw character, hence the cast to int; the
    // offset becomes an integer so that it prints as a plain decimal number.
    record("VertexAttribPointer", i, n, static_cast<int>(norm), stride, reinterpret_cast<std::uintptr_t>(off));
}
void APIENTRY fGenTextures(GLsizei, GLuint* t) { *t = g_next_name++; }
void APIENTRY fBindTexture(GLenum, GLuint t) { record("BindTexture", t); }
void APIENTRY fTexImage2D(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void*) {}
void APIENTRY fTexParameteri(GLenum, GLenum, GLint) {}
void APIENTRY fActiveTexture(GLenum) {}
void APIENTRY fDeleteTextures(GLsizei, const GLuint*) {}
void APIENTRY fDrawElements(GLenum, GLsizei n, GLenum, const void*) { record("DrawElements", n); }
void APIENTRY fViewport(GLint x, GLint y, GLsizei w, GLsizei h) { record("Viewport", x, y, w, h); }
void APIENTRY fScissor(GLint x, GLint y, GLsizei w, GLsizei h) { record("Scissor", x, y, w, h); }
void APIENTRY fEnable(GLenum c) { record("Enable", c); }
void APIENTRY fDisable(GLenum c) { record("Disable", c); }
void APIENTRY fBlendFunc(GLenum a, GLenum b) { record("BlendFunc", a, b); }
void APIENTRY fClearColor(GLfloat, GLfloat, GLfloat, GLfloat) {}
void APIENTRY fClear(GLbitfield) {}
void APIENTRY fFinish() {}
void APIENTRY fReadPixels(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void*) {}
const GLubyte* APIENTRY fGetString(GLenum) { return reinterpret_cast<const GLubyte*>("4.5 (stand-in)"); }
GLenum APIENTRY fGetError() { return GL_NO_ERROR; }

void* stand_in(const char* name) {
#define GL_ENTRY(type, n) {"gl" #n, reinterpret_cast<void*>(&f##n)},
    static const std::pair<const char*, void*> table[] = {VANTLE_GL_FUNCTIONS(GL_ENTRY)};
#undef GL_ENTRY
    for (const auto& [n, f] : table) {
        if (std::strcmp(n, name) == 0) return f;
    }
    return nullptr;
}

bool called(const std::string& call) { return std::find(g_calls.begin(), g_calls.end(), call) != g_calls.end(); }

ui::Span<ui::Vertex> quad_vertices() {
    // Static storage keeps the array alive after the return, since the span only points at it.
    static ui::Vertex v[4];
    return {v, 4};
}
ui::Span<int> quad_indices() {
    static int i[6] = {0, 1, 2, 0, 2, 3};
    return {i, 6};
}

}  // namespace

TEST(GLRendererStandIn, MissingEntryPointIsNamed) {
    for (const char* missing : {"glGetError", "glCreateShader", "glScissor"}) {
        // The loader hides one name and passes the others to stand_in, so Initialise must fail on
        // exactly that one.
        GLRenderer r(1024, 640, [missing](const char* name) { return std::strcmp(name, missing) == 0 ? nullptr : stand_in(name); });
        testing::internal::CaptureStderr();
        EXPECT_FALSE(r.Initialise());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("missing GL function: ") + missing + "\n");
    }
    GLRenderer ok(1024, 640, stand_in);
    ASSERT_TRUE(ok.Initialise());
    EXPECT_EQ(ok.gl_version(), "4.5 (stand-in)");
}

TEST(GLRendererStandIn, GeometryHandlesAndLayout) {
    GLRenderer r(1024, 640, stand_in);
    ASSERT_TRUE(r.Initialise());
    // Drops the calls Initialise made, which could otherwise satisfy the checks below.
    g_calls.clear();
    const auto first = r.CompileGeometry(quad_vertices(), quad_indices());
    // Geometry handles are the renderer's own count from 1, not GL names, which come from
    // g_next_name.
    EXPECT_EQ(first, 1u);
    // Four vertices of 20 bytes make 80, and six 4-byte indices make 24. Within a vertex the
    // attributes start at byte 0 (two components), 8 (four, normalised) and 12 (two), so a change
    // to the layout of ui::Vertex must be matched here.
    EXPECT_TRUE(called("BufferData(80)"));
    EXPECT_TRUE(called("BufferData(24)"));
    EXPECT_TRUE(called("VertexAttribPointer(0,2,0,20,0)"));
    EXPECT_TRUE(called("VertexAttribPointer(1,4,1,20,8)"));
    EXPECT_TRUE(called("VertexAttribPointer(2,2,0,20,12)"));
    r.RenderGeometry(first, {5, 6}, 0);
    EXPECT_TRUE(called("Uniform2f(5,6)"));
    EXPECT_TRUE(called("DrawElements(6)"));
    r.ReleaseGeometry(first);
    EXPECT_EQ(r.geometry_count(), 0u);
    EXPECT_EQ(r.CompileGeometry(quad_vertices(), quad_indices()), 2u) << "handles are never reused";
    g_calls.clear();
    r.RenderGeometry(99, {0, 0}, 0);
    r.ReleaseGeometry(99);
    EXPECT_TRUE(g_calls.empty()) << "unknown handles do nothing";
}

TEST(GLRendererStandIn, ScissorFlipViewportAndProjection) {
    GLRenderer r(1024, 640, stand_in);
    ASSERT_TRUE(r.Initialise());
    g_calls.clear();
    r.SetScissorRegion({10, 20, 110, 70});
    EXPECT_TRUE(g_calls.empty()) << "not applied while disabled";
    r.EnableScissorRegion(true);
    // GL counts y from the bottom, the region from the top: with height 640 and bottom edge 70, y
    // is 640 - 70 = 570. Width is 110 - 10 = 100 and height 70 - 20 = 50.
    EXPECT_TRUE(called("Scissor(10,570,100,50)"));
    r.EnableScissorRegion(false);
    EXPECT_TRUE(called("Disable(" + std::to_string(GL_SCISSOR_TEST) + ")"));

    g_calls.clear();
    r.SetViewport(800, 600);
    r.BeginFrame();
    EXPECT_TRUE(called("Viewport(0,0,800,600)"));
    EXPECT_TRUE(called("BlendFunc(1," + std::to_string(GL_ONE_MINUS_SRC_ALPHA) + ")"));
    EXPECT_FLOAT_EQ(r.projection()[0], 2.0f / 800);
    // Pixel rows 0 to 600 map to clip space 1 to -1, so the y scale is negative: 300 * -2/600 + 1
    // = 0, the middle.
    EXPECT_FLOAT_EQ(r.projection()[5], -2.0f / 600);
    EXPECT_FLOAT_EQ(r.projection()[12], -1.0f);
    EXPECT_FLOAT_EQ(r.projection()[13], 1.0f);

    ui::Matrix4f translate;
    translate.m[0] = translate.m[5] = translate.m[10] = translate.m[15] = 1;
    translate.m[12] = 400;  // move 400 px right: half the width in clip space is 1.0
    r.SetTransform(&translate);
    // The transform is multiplied into the projection: 400 * 2/800 - 1 = 0. Passing null
    // afterwards must bring back the plain -1.
    EXPECT_FLOAT_EQ(r.projection()[12], 0.0f);
    r.SetTransform(nullptr);
    EXPECT_FLOAT_EQ(r.projection()[12], -1.0f);
}

TEST(GLRendererStandIn, TexturesAndShaders) {
    GLRenderer r(1024, 640, stand_in);
    ASSERT_TRUE(r.Initialise());
    ui::Vector2i dims;
    testing::internal::CaptureStderr();
    EXPECT_EQ(r.LoadTexture(dims, "/no/such/image.png"), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "LoadTexture: cannot decode /no/such/image.png: can't fopen\n");
    const std::string vs = GLRenderer::vertex_shader_source();
    // The source is compared with its leading newline and indentation, so reindenting the shader
    // literal fails these checks even though its GLSL meaning is the same.
    EXPECT_EQ(vs.rfind("\n        #version 410 core\n", 0), 0u);
    EXPECT_NE(vs.find("\n            gl_Position = uProj * vec4(p, 0.0, 1.0);\n"), std::string::npos);
    EXPECT_EQ(vs.substr(vs.size() - 5), "\n    ");
}
