/*
 * Translates GLFW's key codes and modifier bits into the UI engine's own values, by arithmetic for
 * digits and letters and by a switch for the rest, with no state kept.
 */
#include "window/key_map.h"

namespace vantle {

ui::KeyIdentifier key_identifier_for(int key) {
    if (key == 32) return ui::KI_SPACE;
    // Relies on the digits being consecutive from KI_0: 53 gives KI_0 + 5. The letter ranges below
    // need the same from KI_A, and 67 and 99 both give KI_A + 2.
    if (key >= 48 && key <= 57) return static_cast<ui::KeyIdentifier>(ui::KI_0 + (key - 48));
    if (key >= 65 && key <= 90) return static_cast<ui::KeyIdentifier>(ui::KI_A + (key - 65));
    if (key >= 97 && key <= 122) return static_cast<ui::KeyIdentifier>(ui::KI_A + (key - 97));
    switch (key) {
        case 256: return ui::KI_ESCAPE;
        case 257: return ui::KI_RETURN;
        case 258: return ui::KI_TAB;
        case 259: return ui::KI_BACK;
        case 261: return ui::KI_DELETE;
        case 262: return ui::KI_RIGHT;
        case 263: return ui::KI_LEFT;
        case 264: return ui::KI_DOWN;
        case 265: return ui::KI_UP;
        case 266: return ui::KI_PRIOR;
        case 267: return ui::KI_NEXT;
        case 268: return ui::KI_HOME;
        case 269: return ui::KI_END;
        case 335: return ui::KI_RETURN;  // the keypad's Enter
        default: return ui::KI_UNKNOWN;
    }
}

int key_modifiers_for(int glfw_mods) {
    int mods = 0;
    // Bits other than these three are dropped.
    if (glfw_mods & 0x0001) mods |= ui::KM_SHIFT;
    if (glfw_mods & 0x0002) mods |= ui::KM_CTRL;
    if (glfw_mods & 0x0004) mods |= ui::KM_ALT;
    return mods;
}

}  // namespace vantle
