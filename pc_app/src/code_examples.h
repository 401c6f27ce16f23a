#pragma once
// The programming mode's example script and the ready-made command lines of its editor's menu.

#include <array>

namespace manipulator_desk {

// The script editor's text at every start of the window: 19 lines, each ended by a line feed;
// the comments of the command lines stand in one column so that they line up in a fixed-width font.
inline constexpr char16_t PROGRAM_CODE_EXAMPLE[] =
    u"# Доступен объект arm:\n"
    u"#   arm.set_joint(сустав 0-4, угол 0-180)\n"
    u"#   arm.home()\n"
    u"#   arm.move_to(x, y, z, phi=180)    # точка в точку (кинематика)\n"
    u"#   arm.move_line(x, y, z, phi=180)  # по прямой\n"
    u"#   arm.gripper(угол)\n"
    u"#   arm.wait(секунды)\n"
    u"#   arm.hold(сустав=None)            # удержать сустав(ы) под питанием\n"
    u"#   arm.release(сустав=None)         # снять питание с сустава(ов)\n"
    u"#\n"
    u"# Координаты x, y, z — в МИЛЛИМЕТРАХ: x, y — от оси поворотной колонны,\n"
    u"# z — высота от пола. phi — угол захвата от вертикали (180 = вниз).\n"
    u"\n"
    u"arm.home()\n"
    u"arm.set_joint(0, 60)          # повернуть колонну на 60°\n"
    u"arm.wait(0.5)\n"
    u"arm.move_to(130, 0, 90)       # кончик захвата: 130 мм от оси, 90 мм над полом\n"
    u"arm.move_to(130, 0, 40)       # опустить\n"
    u"arm.set_joint(0, 90)\n";

// One ready-made command line: its menu label and the text that the menu inserts.
struct Snippet {
    // Shown in the menu.
    const char16_t* label;
    // Inserted, followed by a line feed.
    const char16_t* text;
};

// The snippets of the script editor's menu "Вставить команду", in menu order.
inline constexpr std::array<Snippet, 8> CODE_SNIPPETS = {{
    {u"arm.set_joint(сустав, угол)", u"arm.set_joint(0, 90)"},
    {u"arm.home()", u"arm.home()"},
    {u"arm.move_to(x, y, z) — мм", u"arm.move_to(130, 0, 90)"},
    {u"arm.move_line(x, y, z) — мм", u"arm.move_line(130, 0, 40)"},
    {u"arm.gripper(угол)", u"arm.gripper(90)"},
    {u"arm.wait(секунды)", u"arm.wait(0.5)"},
    {u"arm.hold()", u"arm.hold()"},
    {u"arm.release()", u"arm.release()"},
}};

}  // namespace manipulator_desk
