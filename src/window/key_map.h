#pragma once
#include "ui/key_identifier.h"

namespace vantle {

// A GLFW key code as the UI engine knows it; KI_UNKNOWN for keys it does not use.
ui::KeyIdentifier key_identifier_for(int glfw_key);
// GLFW's modifier bits as KeyModifier flags.
int key_modifiers_for(int glfw_mods);

}  // namespace vantle
