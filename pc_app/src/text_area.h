#pragma once
// Widgets that ask for a height of a given number of text lines (the exchange log, the script
// editor, the program list) and otherwise behave as their Qt base.

#include <QListView>
#include <QPlainTextEdit>

#include "widget_size.h"

namespace manipulator_desk {

// A multi-line plain-text area `lines` lines high.
class TextArea : public QPlainTextEdit {
public:
    explicit TextArea(int lines, QWidget* parent = nullptr) : QPlainTextEdit(parent), m_lines(lines) {}

    QSize sizeHint() const override {
        const QSize hint = QPlainTextEdit::sizeHint();
        const int frame = 2 * frameWidth() + contentsMargins().top() + contentsMargins().bottom();
        return {hint.width(),
                lines_high(this, m_lines) + frame + 2 * static_cast<int>(document()->documentMargin())};
    }

private:
    int m_lines;
};

// A list with one entry per line, `lines` entries high.
class LinesList : public QListView {
public:
    explicit LinesList(int lines, QWidget* parent = nullptr) : QListView(parent), m_lines(lines) {}

    QSize sizeHint() const override {
        const int row = sizeHintForRow(0) > 0 ? sizeHintForRow(0) : fontMetrics().height();
        return {QListView::sizeHint().width(), row * m_lines + 2 * frameWidth()};
    }

private:
    int m_lines;
};

}  // namespace manipulator_desk
