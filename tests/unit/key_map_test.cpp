#include <gtest/gtest.h>

#include "window/key_map.h"

namespace {

using namespace vantle;

TEST(KeyMap, GlfwKeysToUiKeys) {
    const struct {
        int glfw;
        ui::KeyIdentifier ui;
    } cases[] = {{32, ui::KI_SPACE},   {48, ui::KI_0},     {57, ui::KI_9},        {65, ui::KI_A},
                 {90, ui::KI_Z},       {97, ui::KI_A},     {122, ui::KI_Z},       {256, ui::KI_ESCAPE},
                 {257, ui::KI_RETURN}, {258, ui::KI_TAB},  {259, ui::KI_BACK},    {261, ui::KI_DELETE},
                 {262, ui::KI_RIGHT},  {263, ui::KI_LEFT}, {264, ui::KI_DOWN},    {265, ui::KI_UP},
                 {266, ui::KI_PRIOR},  {267, ui::KI_NEXT}, {268, ui::KI_HOME},    {269, ui::KI_END},
                 {335, ui::KI_RETURN} /* keypad Enter */,  {260, ui::KI_UNKNOWN} /* Insert */,
                 {290, ui::KI_UNKNOWN} /* F1 */,           {44, ui::KI_UNKNOWN} /* comma */,
                 {320, ui::KI_UNKNOWN} /* keypad 0 */,     {-1, ui::KI_UNKNOWN}};
    for (const auto& c : cases) EXPECT_EQ(key_identifier_for(c.glfw), c.ui) << c.glfw;
    EXPECT_EQ(key_modifiers_for(0x0001 | 0x0002), ui::KM_SHIFT | ui::KM_CTRL);
    EXPECT_EQ(key_modifiers_for(0x0008), 0) << "Super is no modifier here";
}

}  // namespace
