#pragma once
// The fonts that the window asks for by name. Every other widget keeps the toolkit's fonts (the
// script editor its fixed-width one).

#include <QFont>
#include <QString>

namespace manipulator_desk {

// The stop button's: large and bold in Windows' interface family. Where that family is not
// installed, as on most Linux systems, the font matching takes the nearest one it has (the same
// family that the toolkit's default font gets), so only the size and the weight show there.
inline QFont stop_button_font() { return QFont(QStringLiteral("Segoe UI"), 16, QFont::Bold); }

}  // namespace manipulator_desk
