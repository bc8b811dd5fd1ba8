#pragma once

namespace vantle::ui {

// The keys the UI engine knows; the window maps its key codes onto these.
enum KeyIdentifier : int {
    KI_UNKNOWN = 0,
    KI_SPACE = 1,
    KI_0 = 2, KI_1, KI_2, KI_3, KI_4, KI_5, KI_6, KI_7, KI_8, KI_9,
    KI_A = 12, KI_B, KI_C, KI_D, KI_E, KI_F, KI_G, KI_H, KI_I, KI_J, KI_K, KI_L, KI_M,
    KI_N, KI_O, KI_P, KI_Q, KI_R, KI_S, KI_T, KI_U, KI_V, KI_W, KI_X, KI_Y, KI_Z,
    KI_BACK = 69,
    KI_TAB = 70,
    KI_RETURN = 72,
    KI_ESCAPE = 81,
    KI_LEFT = 90,
    KI_UP = 91,
    KI_RIGHT = 92,
    KI_DOWN = 93,
    KI_DELETE = 99,
    KI_PRIOR = 100,  // Page Up
    KI_NEXT = 101,   // Page Down
    KI_HOME = 102,
    KI_END = 103,
};

// Modifier keys held with a key, as flags.
enum KeyModifier : int {
    KM_SHIFT = 1,
    KM_CTRL = 2,
    KM_ALT = 4,
};

}  // namespace vantle::ui
