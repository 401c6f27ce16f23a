// Editing support of the window's text widgets: clipboard and select-all keys that work on the
// Latin and the Russian keyboard layout, and a pop-up menu on the right mouse button, with a
// cascade of ready-made command lines for the script editor.

#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>
#include <array>
#include <optional>

#include "gui.h"
#include "keysyms.h"

namespace manipulator_desk {

namespace {

enum class Edit { Copy, Cut, Paste, SelectAll };

// A key bound with Control held. Copy and select all work on every widget; cut and paste only
// where the text can be changed. Control with the Latin c, x and v is the toolkit's own.
struct EditingKey {
    const char* keysym;
    Edit edit;
    bool editable_only;
};
constexpr std::array<EditingKey, 10> EDITING_KEYS = {{
    {"Cyrillic_es", Edit::Copy, false},
    {"Cyrillic_ES", Edit::Copy, false},
    {"Cyrillic_che", Edit::Cut, true},
    {"Cyrillic_CHE", Edit::Cut, true},
    {"Cyrillic_em", Edit::Paste, true},
    {"Cyrillic_EM", Edit::Paste, true},
    {"Cyrillic_ef", Edit::SelectAll, false},
    {"Cyrillic_EF", Edit::SelectAll, false},
    {"a", Edit::SelectAll, false},
    {"A", Edit::SelectAll, false},
}};

// The selection becomes the whole text; the view stays where it was.
void select_all(QPlainTextEdit* widget) {
    QScrollBar* vertical = widget->verticalScrollBar();
    QScrollBar* horizontal = widget->horizontalScrollBar();
    const int top = vertical->value();
    const int left = horizontal->value();
    QTextCursor cursor(widget->document());
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    widget->setTextCursor(cursor);
    vertical->setValue(top);
    horizontal->setValue(left);
}

// The toolkit's own copy, cut and paste of the widget, which leave a read-only text as it is.
void apply(QPlainTextEdit* widget, Edit edit) {
    switch (edit) {
        case Edit::Copy:
            widget->copy();
            break;
        case Edit::Cut:
            widget->cut();
            break;
        case Edit::Paste:
            widget->paste();
            break;
        case Edit::SelectAll:
            select_all(widget);
            break;
    }
}

// Runs on the widget before the widget itself: the editing keys and the right-button press.
class EditingSupport : public QObject {
public:
    EditingSupport(QPlainTextEdit* widget, bool editable, QMenu* menu)
        : QObject(widget),
          m_widget(widget),
          m_viewport(widget->viewport()),
          m_editable(editable),
          m_menu(menu) {
        widget->installEventFilter(this);
        m_viewport->installEventFilter(this);
        // The menu is ours; the widget's standard one never shows.
        widget->setContextMenuPolicy(Qt::PreventContextMenu);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (watched == m_widget && (type == QEvent::KeyPress || type == QEvent::ShortcutOverride)) {
            const std::optional<Edit> edit = bound_edit(*static_cast<QKeyEvent*>(event));
            if (!edit) return false;
            // Consumed: neither the widget's typing nor the window's hotkeys see the key.
            if (type == QEvent::KeyPress) apply(m_widget, *edit);
            event->accept();
            return true;
        }
        // Only pointers are compared: events still come while the widget is being destroyed.
        if (watched == m_viewport && type == QEvent::MouseButtonPress) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::RightButton)
                popup(mouse->position().toPoint(), mouse->globalPosition().toPoint());
        }
        return false;
    }

private:
    std::optional<Edit> bound_edit(const QKeyEvent& key) const {
        if (!key.modifiers().testFlag(Qt::ControlModifier)) return std::nullopt;
        const QString name = keysym_name(key);
        for (const EditingKey& bound : EDITING_KEYS) {
            if (name == QLatin1String(bound.keysym) && (m_editable || !bound.editable_only))
                return bound.edit;
        }
        return std::nullopt;
    }

    void popup(const QPoint& at, const QPoint& on_screen) {
        // The keys act on this widget afterwards, also on the read-only log.
        m_widget->setFocus(Qt::MouseFocusReason);
        // The insertion cursor goes to the click point and stays there when the menu is dismissed.
        // Qt's selection always ends at the cursor, so a click inside the selection keeps both,
        // for the menu's copy and cut to act on.
        QTextCursor cursor = m_widget->textCursor();
        const int clicked = m_widget->cursorForPosition(at).position();
        if (!cursor.hasSelection() || clicked < cursor.selectionStart() || clicked > cursor.selectionEnd()) {
            cursor.setPosition(clicked);
            m_widget->setTextCursor(cursor);
        }
        m_menu->exec(on_screen);
    }

    QPlainTextEdit* m_widget;
    QWidget* m_viewport;
    bool m_editable;
    QMenu* m_menu;
};

}  // namespace

void ManipulatorGUI::add_editing_menu(QPlainTextEdit* widget, bool editable,
                                      std::span<const Snippet> snippets) {
    auto* menu = new QMenu(widget);
    auto add_item = [&](QMenu* to, const QString& text, auto action) {
        to->addAction(text, this, [this, action] { guarded("editing menu", action); });
    };
    add_item(menu, QStringLiteral("Копировать"), [widget] { apply(widget, Edit::Copy); });
    if (editable) {
        add_item(menu, QStringLiteral("Вырезать"), [widget] { apply(widget, Edit::Cut); });
        add_item(menu, QStringLiteral("Вставить"), [widget] { apply(widget, Edit::Paste); });
    }
    menu->addSeparator();
    add_item(menu, QStringLiteral("Выделить всё"), [widget] { apply(widget, Edit::SelectAll); });
    if (editable && !snippets.empty()) {
        menu->addSeparator();
        QMenu* commands = menu->addMenu(QStringLiteral("Вставить команду"));
        for (const Snippet& snippet : snippets) {
            const QString text = QString::fromUtf16(snippet.text);
            add_item(commands, QString::fromUtf16(snippet.label),
                     [this, widget, text] { insert_snippet(widget, text); });
        }
    }
    new EditingSupport(widget, editable, menu);
}

void ManipulatorGUI::insert_snippet(QPlainTextEdit* widget, const QString& text) {
    // Through a cursor of its own, so that a selection is neither replaced nor cleared; the
    // widget's cursor at the same place moves on behind the inserted text.
    QTextCursor at(widget->document());
    at.setPosition(widget->textCursor().position());
    at.insertText(text + QLatin1Char('\n'));
    widget->setFocus(Qt::OtherFocusReason);
}

}  // namespace manipulator_desk
