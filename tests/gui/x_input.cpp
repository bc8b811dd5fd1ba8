#include "x_input.h"

#include <GLFW/glfw3.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

// GLFW's X11 accessors (its native header would also want the XRandR headers).
extern "C" Display* glfwGetX11Display(void);
extern "C" Window glfwGetX11Window(GLFWwindow* window);

namespace vantle::test {

void XInput::attach(GLFWwindow* window) {
    display_ = glfwGetX11Display();
    window_ = glfwGetX11Window(window);
}

void XInput::move_to(int x, int y) {
    auto* display = static_cast<Display*>(display_);
    int rx = 0, ry = 0;
    Window child;
    XTranslateCoordinates(display, window_, DefaultRootWindow(display), x, y, &rx, &ry, &child);
    XTestFakeMotionEvent(display, -1, rx, ry, 0);
    XFlush(display);
}

void XInput::click(unsigned int button) {
    auto* display = static_cast<Display*>(display_);
    XTestFakeButtonEvent(display, button, True, 0);
    XTestFakeButtonEvent(display, button, False, 0);
    XFlush(display);
}

void XInput::key(unsigned long keysym, bool with_shift, bool with_ctrl) {
    auto* display = static_cast<Display*>(display_);
    const KeyCode code = XKeysymToKeycode(display, keysym);
    const bool shifted = with_shift || XkbKeycodeToKeysym(display, code, 0, 0) != keysym;
    const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
    const KeyCode control = XKeysymToKeycode(display, XK_Control_L);
    if (with_ctrl) XTestFakeKeyEvent(display, control, True, 0);
    if (shifted) XTestFakeKeyEvent(display, shift, True, 0);
    // Two presses of one key within the same server millisecond count as one
    // for GLFW with an input method (it drops a press stamped like the last
    // one), as a hand never types: the server waits 2 ms before each press.
    XTestFakeKeyEvent(display, code, True, 2);
    XTestFakeKeyEvent(display, code, False, 0);
    if (shifted) XTestFakeKeyEvent(display, shift, False, 0);
    if (with_ctrl) XTestFakeKeyEvent(display, control, False, 0);
    XFlush(display);
}

void XInput::type_char(char c) { key(static_cast<unsigned char>(c)); }
void XInput::backspace() { key(XK_BackSpace); }
void XInput::delete_key() { key(XK_Delete); }
void XInput::escape() { key(XK_Escape); }
void XInput::enter() { key(XK_Return); }
void XInput::space() { key(XK_space); }
void XInput::tab(bool shift) { key(XK_Tab, shift); }
void XInput::ctrl(char letter) { key(static_cast<unsigned char>(letter), false, true); }

}  // namespace vantle::test
