#pragma once
// Widget sizes given in characters and text lines of the widget's own font.

#include <QFontMetrics>
#include <QWidget>

namespace manipulator_desk {

// Width of `chars` average digits in the widget's font.
inline int chars_wide(const QWidget* widget, int chars) {
    return widget->fontMetrics().horizontalAdvance(QLatin1Char('0')) * chars;
}

// Height of `lines` text lines in the widget's font.
inline int lines_high(const QWidget* widget, int lines) {
    return widget->fontMetrics().lineSpacing() * lines;
}

}  // namespace manipulator_desk
