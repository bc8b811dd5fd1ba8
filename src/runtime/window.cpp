/*
 * Opens the launcher's window, connects it to the renderer and the application, and runs until the
 * window closes or the smoke test ends. run_window builds things in the order they depend on each
 * other: GLFW, window and context, renderer, application, callbacks. The callbacks are plain
 * functions, so they reach the application through g_app.
 */
#include "runtime/window.h"

#include <GLFW/glfw3.h>

#include <cstdio>
#include <memory>

#include "app/launcher_app.h"
#include "runtime/gl_renderer.h"
#include "runtime/key_map.h"
#include "runtime/smoke_test.h"

namespace vantle {

namespace {

// The one application the GLFW callbacks reach; set once, never cleared.
LauncherApp* g_app = nullptr;

void on_key(GLFWwindow* window, int key, int, int action, int) {
    if (!g_app) return;
    // Escape only marks the window for closing; frame_loop notices on its next pass. The key still
    // goes on to the application.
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

// Draws only when something changed and otherwise sleeps in the event wait:
// worker results wake it through an empty event, the Downloads page and the
// caret through the wait's time-out.
void frame_loop(GLFWwindow* window, LauncherApp& app) {
    while (!glfwWindowShouldClose(window)) {
        // Comes first so that worker results can be drawn in this same pass. An empty event posted
        // after this point is queued and ends the wait below at once.
        app.PollWorker();
        if (app.NeedsRender()) {
            app.Render();
            glfwSwapBuffers(window);
        }
        const double wait = app.SecondsUntilWork();
        // A negative value means no work is due at a set time, so the wait has no limit.
        if (wait < 0)
            glfwWaitEvents();
        else
            glfwWaitEventsTimeout(wait);
    }
}

}  // namespace

int run_window(const StartupValues& values) {
    if (!glfwInit()) {
        std::fprintf(stderr, "glfwInit failed\n");
        return 1;
    }
    // Hints affect only windows created after them.
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    GLFWwindow* window = glfwCreateWindow(1024, 640, "Vantle Launcher", nullptr, nullptr);
    if (!window) {
        std::fprintf(stderr, "glfwCreateWindow failed\n");
        glfwTerminate();
        return 1;
    }
    // The context must be current before the renderer looks up functions through
    // glfwGetProcAddress.
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);

    auto renderer = std::make_unique<GLRenderer>(
        1024, 640, [](const char* name) { return reinterpret_cast<void*>(glfwGetProcAddress(name)); });
    if (!renderer->Initialise()) {
        std::fprintf(stderr, "renderer initialise failed\n");
        return 1;
    }
    std::printf("GL_VERSION: %s\n", renderer->gl_version().c_str());
    // Pushes the line out at once, even when standard output is a buffered pipe.
    std::fflush(stdout);

    auto app = std::make_unique<LauncherApp>();
    g_app = app.get();
    // Set before Initialise so that it is in place for any result that arrives early. GLFW allows
    // posting an empty event from any thread.
    app->core().on_result = [] { glfwPostEmptyEvent(); };
    const LaunchOptions options{values.ui_dir, values.data_root, values.backend_url};
    if (!app->Initialise(renderer.get(), 1024, 640, options)) {
        std::fprintf(stderr, "launcher init failed\n");
        return 1;
    }
    // A missing backend is only a warning, and the launcher carries on.
    if (!app->has_backend()) std::fprintf(stderr, "warning: %s\n", app->startup_warning().c_str());

    glfwSetKeyCallback(window, on_key);
    glfwSetCharCallback(window, on_char);
    glfwSetMouseButtonCallback(window, on_mouse_button);
    glfwSetCursorPosCallback(window, on_cursor_pos);
    glfwSetScrollCallback(window, on_scroll);
    glfwSetFramebufferSizeCallback(window, on_framebuffer_size);

    int code = 0;
    if (values.smoke)
        code = run_smoke_test(*app, *renderer, values.smoke_out);
    else
        frame_loop(window, *app);
    // Runs while the window, its context and GLFW still exist; the two calls after it take them
    // away.
    app->Shutdown();
    glfwDestroyWindow(window);
    glfwTerminate();
    return code;
}

}  // namespace vantle
