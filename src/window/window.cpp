#include "window/window.h"

#include <GLFW/glfw3.h>

#include <cstdio>

#include <stb_image.h>

#include "state/config.h"
#include "window/embedded_files.h"
#include "window/key_map.h"
#include "window/single_instance.h"
#include "window/smoke_test.h"

namespace vantle {

namespace {

// The one application the GLFW callbacks reach; set once, never cleared.
LauncherApp* g_app = nullptr;

void on_key(GLFWwindow* window, int key, int, int action, int mods) {
    if (!g_app) return;
    // Escape closes a dialog, else leaves the field; it never quits. Quitting
    // is the window's close button and Ctrl+Q.
    if (key == GLFW_KEY_ESCAPE && action == GLFW_PRESS) {
        (void)g_app->OnEscape();
        return;
    }
    if (key == GLFW_KEY_Q && action == GLFW_PRESS && (mods & GLFW_MOD_CONTROL)) {
        glfwSetWindowShouldClose(window, GLFW_TRUE);
        return;
    }
    g_app->OnKey(key_identifier_for(key), action, key_modifiers_for(mods));
}
void on_char(GLFWwindow*, unsigned int code_point) {
    if (g_app) g_app->OnChar(code_point);
}
void on_mouse_button(GLFWwindow*, int button, int action, int) {
    if (g_app) g_app->OnMouseButton(button, action);
}
// On X11 (and Windows) the pointer comes in framebuffer pixels already.
void on_cursor_pos(GLFWwindow*, double x, double y) {
    if (g_app) g_app->OnCursorPos(x, y);
}
void on_scroll(GLFWwindow*, double x, double y) {
    if (g_app) g_app->OnScroll(x, y);
}
void on_framebuffer_size(GLFWwindow*, int width, int height) {
    if (g_app) g_app->OnFramebufferSize(width, height);
}
// The window moved to a screen of another scale, or the setting changed.
void on_content_scale(GLFWwindow*, float x_scale, float) {
    if (g_app) g_app->OnContentScale(x_scale);
}

// The icon in every size rendered at build time; the window system picks.
void set_window_icon(GLFWwindow* window) {
    std::vector<GLFWimage> images;
    std::vector<stbi_uc*> pixels;
    for (const EmbeddedFile& icon : embedded_icons()) {
        int w = 0, h = 0, channels = 0;
        stbi_uc* rgba = stbi_load_from_memory(icon.bytes, static_cast<int>(icon.length), &w, &h, &channels, 4);
        if (!rgba) continue;
        pixels.push_back(rgba);
        images.push_back({w, h, rgba});
    }
    if (!images.empty()) glfwSetWindowIcon(window, static_cast<int>(images.size()), images.data());
    for (stbi_uc* p : pixels) stbi_image_free(p);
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
    // The class the desktop entry's StartupWMClass names, so docks group the window with it.
    glfwWindowHintString(GLFW_X11_CLASS_NAME, kAppId);
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, kAppId);
    // 1024 × 640 CSS pixels: twice that on a 2× screen.
    glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
    window_ = glfwCreateWindow(1024, 640, "Vantle Launcher", nullptr, nullptr);
    if (!window_) {
        std::fprintf(stderr, "glfwCreateWindow failed\n");
        glfwTerminate();
        glfw_ = false;
        return 1;
    }
    glfwMakeContextCurrent(window_);
    glfwSwapInterval(1);
    set_window_icon(window_);

    int frame_w = 1024, frame_h = 640;
    glfwGetFramebufferSize(window_, &frame_w, &frame_h);
    float scale = 1.0f;
    glfwGetWindowContentScale(window_, &scale, nullptr);
    // No smaller than the narrowest layout the pages are made for (720 × 480 CSS pixels).
    glfwSetWindowSizeLimits(window_, static_cast<int>(720 * scale), static_cast<int>(480 * scale), GLFW_DONT_CARE,
                            GLFW_DONT_CARE);
    renderer_ = std::make_unique<GLRenderer>(
        frame_w, frame_h, [](const char* name) { return reinterpret_cast<void*>(glfwGetProcAddress(name)); });
    if (!renderer_->Initialise()) {
        std::fprintf(stderr, "renderer initialise failed\n");
        return 1;
    }
    std::printf("GL_VERSION: %s\n", renderer_->gl_version().c_str());
    std::fflush(stdout);

    host_ = std::make_unique<DesktopHost>(values.ui_dir);
    host_->desktop_system().set_clipboard = [window = window_](const std::string& text) {
        glfwSetClipboardString(window, text.c_str());
    };
    host_->desktop_system().get_clipboard = [window = window_] {
        const char* text = glfwGetClipboardString(window);
        return std::string(text ? text : "");
    };
    app_ = std::make_unique<LauncherApp>();
    g_app = app_.get();
    // Worker results wake a frame loop that sleeps in the event wait.
    app_->core().on_result = [] { glfwPostEmptyEvent(); };
    const LaunchOptions options{values.ui_dir, values.data_root, values.backend_url};
    if (!app_->Initialise(*renderer_, *host_, frame_w, frame_h, options)) {
        std::fprintf(stderr, "launcher init failed\n");
        return 1;
    }
    app_->OnContentScale(scale);
    if (!app_->has_backend()) std::fprintf(stderr, "warning: %s\n", app_->startup_warning().c_str());

    glfwSetKeyCallback(window_, on_key);
    glfwSetCharCallback(window_, on_char);
    glfwSetMouseButtonCallback(window_, on_mouse_button);
    glfwSetCursorPosCallback(window_, on_cursor_pos);
    glfwSetScrollCallback(window_, on_scroll);
    glfwSetFramebufferSizeCallback(window_, on_framebuffer_size);
    glfwSetWindowContentScaleCallback(window_, on_content_scale);
    return 0;
}

// Drawing on demand: a frame only when something changed, then sleep in the
// event wait until input, a worker result, the Downloads refresh or the
// caret needs the loop again. (Under Xvfb a swap interval paces nothing, so a
// loop that draws every turn would spin.)
void LauncherWindow::request_raise() {
    raise_requested_ = true;
    glfwPostEmptyEvent();
}

void LauncherWindow::frame(bool wait) {
    glfwPollEvents();
    if (raise_requested_.exchange(false)) {
        glfwRestoreWindow(window_);
        glfwShowWindow(window_);
        glfwFocusWindow(window_);
        glfwRequestWindowAttention(window_);
    }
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
    // Gone from the screen at once; a running download pauses meanwhile.
    if (window_) {
        glfwHideWindow(window_);
        glfwPollEvents();
    }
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
    // One window per data root: a second start brings the first to the front.
    // (The smoke mode checks pages, not the desktop, and always runs.)
    SingleInstance instance;
    if (!values.smoke) {
        ErrorInfo config_problem;
        LauncherConfig config = load_config(default_data_root(), config_problem);
        if (!values.data_root.empty()) config.data_root = values.data_root;
        const std::string root = effective_data_root(config);
        switch (instance.claim(root)) {
            case SingleInstance::Claim::First: break;
            case SingleInstance::Claim::Raised:
                std::printf("Vantle Launcher is already running for %s; it was brought to the front.\n", root.c_str());
                return 0;
            case SingleInstance::Claim::AlreadyRunning:
                std::fprintf(stderr, "Vantle Launcher is already running for %s (it did not answer).\n", root.c_str());
                return 1;
        }
    }
    LauncherWindow window;
    if (const int failed = window.open(values)) return failed;
    int code = 0;
    if (values.smoke) {
        code = run_smoke_test(window.app(), window.renderer(), window.host(), values.smoke_out);
    } else {
        instance.listen([&window] { window.request_raise(); });
        while (!window.should_close()) window.frame(true);
        instance.stop();
    }
    window.close();
    return code;
}

}  // namespace vantle
