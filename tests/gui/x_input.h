#pragma once
#include <string>

struct GLFWwindow;

namespace vantle::test {

// Synthetic input through the X server (XTest), so events reach a GLFW window
// the way a user's do.
class XInput {
public:
    void attach(GLFWwindow* window);
    // Window coordinates.
    void move_to(int x, int y);
    // X button numbers: 1 left, 4 wheel away from the user, 5 towards.
    void click(unsigned int button);
    // One printable ASCII character, with Shift when the layout needs it.
    void type_char(char c);
    void backspace();
    void delete_key();
    void escape();
    void enter();
    void space();
    void tab(bool shift = false);
    // Ctrl with a letter: 'v' pastes.
    void ctrl(char letter);

private:
    void key(unsigned long keysym, bool with_shift = false, bool with_ctrl = false);
    void* display_ = nullptr;
    unsigned long window_ = 0;
};

}  // namespace vantle::test
