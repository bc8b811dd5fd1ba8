#pragma once
#include <atomic>
#include <memory>
#include <string>

#include "launcher/launcher_app.h"
#include "window/command_line.h"
#include "window/ui_interfaces.h"
#include "render/gl_renderer.h"

struct GLFWwindow;
struct GLFWcursor;

namespace vantle {

// The launcher's one window: GLFW, the OpenGL context, the renderer and the
// application, wired together in start-up order and torn down in reverse.
class LauncherWindow {
public:
    LauncherWindow() = default;
    ~LauncherWindow();
    LauncherWindow(const LauncherWindow&) = delete;
    LauncherWindow& operator=(const LauncherWindow&) = delete;

    // Every start-up step up to the registered callbacks. 0 on success, else
    // the exit code, with the failing step already reported on standard error.
    int open(const StartupValues& values);
    // One turn of the frame loop: events, worker results, a frame when
    // something changed. With `wait` it sleeps until something needs it.
    void frame(bool wait);
    bool should_close() const;
    // Shuts the application down and closes the window. Idempotent.
    void close();

    LauncherApp& app() { return *app_; }
    GLRenderer& renderer() { return *renderer_; }
    DesktopHost& host() { return *host_; }
    GLFWwindow* handle() const { return window_; }
    // Asks the frame loop to bring the window to the front; any thread.
    void request_raise();

private:
    void update_cursor();

    GLFWwindow* window_ = nullptr;
    bool glfw_ = false;
    GLFWcursor* hand_ = nullptr;
    GLFWcursor* beam_ = nullptr;
    std::string cursor_;
    std::atomic<bool> raise_requested_{false};
    // Destroyed in reverse: the application before the renderer and the host.
    std::unique_ptr<GLRenderer> renderer_;
    std::unique_ptr<DesktopHost> host_;
    std::unique_ptr<LauncherApp> app_;
};

// open, then the frame loop or the smoke test, then close. The exit code.
int run_window(const StartupValues& values);

}  // namespace vantle
