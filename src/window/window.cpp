#include "window/window.h"

#include <GLFW/glfw3.h>

#include <cstdio>

#include "window/key_map.h"
#include "window/smoke_test.h"

namespace vantle {

namespace {

// The one application the GLFW callbacks reach; set once, never cleared.
LauncherApp* g_app = nullptr;

void on_key(GLFWwindow* window, int key, int, int action, int) {
    if (!g_app) return;
    if (key == GLFW_KEY_ESCAPE && action == GLFW_PRESS) glfwSetWindowShouldClose(window, GLFW_TRUE);
    g_app->OnKey(key_identifier_for(key), action);
}
void on_char(GLFWwindow*, unsigned int code_point) {
    if (g_app) g_app->OnChar(code_point);
}
void on_mouse_button(GLFWwindow*, int button, int action, int) {
    if (g_app) g_app->OnMouseButton(button, action);
}
void on_cursor_pos(GLFWwindow*, double x, double y) {
    if (g_app) g_app->OnCursorPos(x, y);
}
void on_scroll(GLFWwindow*, double x, double y) {
    if (g_app) g_app->OnScroll(x, y);
}
void on_framebuffer_size(GLFWwindow*, int width, int height) {
    if (g_app) g_app->OnFramebufferSize(width, height);
}

}  // namespace

LauncherWindow::~LauncherWindow() { close(); }

int LauncherWindow::open(const StartupValues& values) {
    if (!glfwInit()) {
        std::fprintf(stderr, "glfwInit failed\n");
        return 1;
    }
    glfw_ = true;
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    window_ = glfwCreateWindow(1024, 640, "Vantle Launcher", nullptr, nullptr);
    if (!window_) {
        std::fprintf(stderr, "glfwCreateWindow failed\n");
        glfwTerminate();
        glfw_ = false;
        return 1;
    }
    glfwMakeContextCurrent(window_);
    glfwSwapInterval(1);

    renderer_ = std::make_unique<GLRenderer>(
        1024, 640, [](const char* name) { return reinterpret_cast<void*>(glfwGetProcAddress(name)); });
    if (!renderer_->Initialise()) {
        std::fprintf(stderr, "renderer initialise failed\n");
        return 1;
    }
    std::printf("GL_VERSION: %s\n", renderer_->gl_version().c_str());
    std::fflush(stdout);

    host_ = std::make_unique<DesktopHost>(values.ui_dir);
    app_ = std::make_unique<LauncherApp>();
    g_app = app_.get();
    // Worker results wake a frame loop that sleeps in the event wait.
    app_->core().on_result = [] { glfwPostEmptyEvent(); };
    const LaunchOptions options{values.ui_dir, values.data_root, values.backend_url};
    if (!app_->Initialise(*renderer_, *host_, 1024, 640, options)) {
        std::fprintf(stderr, "launcher init failed\n");
        return 1;
    }
    if (!app_->has_backend()) std::fprintf(stderr, "warning: %s\n", app_->startup_warning().c_str());

    glfwSetKeyCallback(window_, on_key);
    glfwSetCharCallback(window_, on_char);
    glfwSetMouseButtonCallback(window_, on_mouse_button);
    glfwSetCursorPosCallback(window_, on_cursor_pos);
    glfwSetScrollCallback(window_, on_scroll);
    glfwSetFramebufferSizeCallback(window_, on_framebuffer_size);
    return 0;
}

// Drawing on demand: a frame only when something changed, then sleep in the
// event wait until input, a worker result, the Downloads refresh or the
// caret needs the loop again. (Under Xvfb a swap interval paces nothing, so a
// loop that draws every turn would spin.)
void LauncherWindow::frame(bool wait) {
    glfwPollEvents();
    app_->PollWorker();
    update_cursor();
    if (app_->NeedsRender()) {
        app_->Render();
        glfwSwapBuffers(window_);
    }
    if (!wait) return;
    const double seconds = app_->SecondsUntilWork();
    if (seconds < 0)
        glfwWaitEvents();
    else
        glfwWaitEventsTimeout(seconds);
}

// A hand over buttons and links, a text beam over fields.
void LauncherWindow::update_cursor() {
    std::string name = app_->cursor_name();
    if (name == cursor_) return;
    cursor_ = std::move(name);
    if (cursor_ == "pointer") {
        if (!hand_) hand_ = glfwCreateStandardCursor(GLFW_HAND_CURSOR);
        glfwSetCursor(window_, hand_);
    } else if (cursor_ == "text") {
        if (!beam_) beam_ = glfwCreateStandardCursor(GLFW_IBEAM_CURSOR);
        glfwSetCursor(window_, beam_);
    } else {
        glfwSetCursor(window_, nullptr);
    }
}

bool LauncherWindow::should_close() const { return glfwWindowShouldClose(window_); }

void LauncherWindow::close() {
    if (app_) app_->Shutdown();
    if (hand_) glfwDestroyCursor(hand_);
    if (beam_) glfwDestroyCursor(beam_);
    hand_ = beam_ = nullptr;
    if (window_) glfwDestroyWindow(window_);
    window_ = nullptr;
    if (glfw_) glfwTerminate();
    glfw_ = false;
}

int run_window(const StartupValues& values) {
    LauncherWindow window;
    if (const int failed = window.open(values)) return failed;
    int code = 0;
    if (values.smoke) {
        code = run_smoke_test(window.app(), window.renderer(), window.host(), values.smoke_out);
    } else {
        while (!window.should_close()) window.frame(true);
    }
    window.close();
    return code;
}

}  // namespace vantle
