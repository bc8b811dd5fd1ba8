// The renderer on a real OpenGL 4.1 core context (Mesa under Xvfb): a drawn
// colour read back from the framebuffer, with and without a scissor.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include "render/gl_renderer.h"

using namespace vantle;

namespace {

class GlWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(glfwInit());
        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
        glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
        window = glfwCreateWindow(200, 100, "renderer test", nullptr, nullptr);
        ASSERT_NE(window, nullptr);
        glfwMakeContextCurrent(window);
    }
    void TearDown() override {
        if (window) glfwDestroyWindow(window);
        glfwTerminate();
    }
    GLFWwindow* window = nullptr;
};

std::array<std::uint8_t, 4> pixel(const std::vector<std::uint8_t>& px, int width, int height, int x, int y_top) {
    const int row = height - 1 - y_top;  // read-back rows come bottom first
    const std::size_t i = (static_cast<std::size_t>(row) * width + x) * 4;
    return {px[i], px[i + 1], px[i + 2], px[i + 3]};
}

}  // namespace

TEST_F(GlWindow, DrawsAndReadsBack) {
    GLRenderer r(200, 100, [](const char* name) { return reinterpret_cast<void*>(glfwGetProcAddress(name)); });
    ASSERT_TRUE(r.Initialise());
    EXPECT_FALSE(r.gl_version().empty());

    // A quad over the left half, half-transparent red (premultiplied).
    ui::Vertex v[4];
    const ui::Vector2f corners[4] = {{0, 0}, {100, 0}, {100, 100}, {0, 100}};
    for (int i = 0; i < 4; ++i) {
        v[i].position = corners[i];
        v[i].colour = {128, 0, 0, 128};
    }
    int idx[6] = {0, 1, 2, 0, 2, 3};
    r.BeginFrame();
    const auto quad = r.CompileGeometry({v, 4}, {idx, 6});
    r.RenderGeometry(quad, {0, 0}, 0);
    std::vector<std::uint8_t> px;
    ASSERT_TRUE(r.ReadPixels(px));
    ASSERT_EQ(px.size(), 200u * 100u * 4u);
    const auto inside = pixel(px, 200, 100, 50, 50);
    EXPECT_NEAR(inside[0], 128, 2);
    EXPECT_EQ(inside[1], 0);
    const auto outside = pixel(px, 200, 100, 150, 50);
    EXPECT_EQ(outside[0], 0);

    // Translated by 100 px and clipped to the top 20 rows.
    r.BeginFrame();
    r.SetScissorRegion({0, 0, 200, 20});
    r.EnableScissorRegion(true);
    r.RenderGeometry(quad, {100, 0}, 0);
    r.EnableScissorRegion(false);
    ASSERT_TRUE(r.ReadPixels(px));
    EXPECT_NEAR(pixel(px, 200, 100, 150, 10)[0], 128, 2);
    EXPECT_EQ(pixel(px, 200, 100, 150, 50)[0], 0) << "outside the scissor";
    EXPECT_EQ(pixel(px, 200, 100, 50, 10)[0], 0) << "moved away from the left half";
    r.ReleaseGeometry(quad);
}
