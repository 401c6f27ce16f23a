#pragma once
// A label whose text may be cut at its edge (the status line, the last-error field): its tooltip
// always shows the whole text as it stands.

#include <QEvent>
#include <QLabel>
#include <QTextDocument>

namespace manipulator_desk {

class ClippedLabel : public QLabel {
public:
    using QLabel::QLabel;

protected:
    bool event(QEvent* event) override {
        if (event->type() == QEvent::ToolTip) {
            // The texts come from outside and are shown as plain text; a tooltip would read what
            // looks like markup as markup, so such a text goes to it as an escaped paragraph.
            const QString whole = text();
            setToolTip(Qt::mightBeRichText(whole) ? Qt::convertFromPlainText(whole, Qt::WhiteSpaceNormal)
                                                  : whole);
        }
        return QLabel::event(event);
    }
};

}  // namespace manipulator_desk
