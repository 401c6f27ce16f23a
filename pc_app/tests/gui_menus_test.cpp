// Editing support of the exchange log and the script editor: the pop-up menus, the clipboard and
// select-all keys on the Latin and the Russian layout, and snippets put in at the click point.

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include "code_examples.h"
#include "desk_test.h"

using namespace manipulator_desk;
using manipulator_desk::testing::DeskFixture;
using manipulator_desk::testing::press_key;

namespace {

// The items of a menu: texts, "-" for a separator, and a cascade as its text followed by its
// items in brackets.
QStringList items(const QMenu* menu) {
    QStringList texts;
    for (const QAction* action : menu->actions()) {
        if (action->isSeparator())
            texts.append(QStringLiteral("-"));
        else if (action->menu())
            texts.append(action->text() + QStringLiteral(" [") +
                         items(action->menu()).join(QStringLiteral(", ")) + QLatin1Char(']'));
        else
            texts.append(action->text());
    }
    return texts;
}

// Takes the first direct QMenu child of the widget, so it relies on the editing menu being
// attached as a direct child; it gives null when there is none.
QMenu* menu_of(const QPlainTextEdit* widget) {
    return widget->findChild<QMenu*>(QString(), Qt::FindDirectChildrenOnly);
}

// The point of a widget's viewport at text position `position`.
QPoint point_at(QPlainTextEdit* widget, int position) {
    // The cursor is made on the document rather than taken from the widget, so placing it moves
    // neither the widget's cursor nor its selection; cursorRect gives viewport coordinates, which
    // is where the mouse events below are sent.
    QTextCursor cursor(widget->document());
    cursor.setPosition(position);
    return widget->cursorRect(cursor).center();
}

// Right-clicks `widget` at text position `position`; once the menu shows, `choose` gets it and
// the menu is closed.
void right_click(QPlainTextEdit* widget, int position, std::function<void(QMenu*)> choose = {}) {
    // The lambda captures `shown` and `choose` by reference, so it must have run before this
    // function returns; the check at the end holds only if the timer fired while the menu was up.
    bool shown = false;
    // The zero-delay timer is queued before the press, so it fires in the first event loop pass
    // after the click, when the menu is expected to be the active popup.
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        shown = menu != nullptr;
        if (!menu) return;
        if (choose) choose(menu);
        // Closing the menu here lets the click return, and a dismissed menu is what the tests
        // without `choose` look at.
        menu->close();
    });
    QTest::mousePress(widget->viewport(), Qt::RightButton, {}, point_at(widget, position));
    QTest::mouseRelease(widget->viewport(), Qt::RightButton, {}, point_at(widget, position));
    // QVERIFY returns from this helper only: the failure is recorded, but the calling test goes on
    // past the call.
    QVERIFY(shown);
}

// Returns the first action whose text matches exactly, or null; callers dereference the result
// directly, so a renamed item makes them crash rather than fail.
QAction* item(QMenu* menu, const QString& text) {
    for (QAction* action : menu->actions()) {
        if (action->text() == text) return action;
    }
    return nullptr;
}

// "альфа " is six characters, so positions 6 to 10 cover "бета", the word the tests select;
// TEXT.size() is 17 (6 + 4 + 1 + 5 + 1).
const QString TEXT = QStringLiteral("альфа бета\nгамма\n");
const QString BUFFER = QStringLiteral("буфер");

}  // namespace

class GuiMenusTest : public testing::DeskTest {
    Q_OBJECT

    // A connected window, shown and active, in this mode.
    ManipulatorGUI& desk_in_mode(int mode) {
        ManipulatorGUI& gui = shown_desk(true);
        testing::mode_buttons(gui)->button(mode)->click();
        return gui;
    }

    // Reads the window through m_desk, so it is valid only after desk_in_mode has built a desk.
    QPlainTextEdit* log_widget() const { return testing::log_widget(*m_desk->gui); }

private slots:
    void menus() {
        DeskFixture desk;
        // Builds its own window from a DeskFixture instead of the class's desk; it is never shown,
        // and only the menus' items are compared.
        ManipulatorGUI& gui = desk.build();
        QCOMPARE(
            items(menu_of(testing::log_widget(gui))),
            (QStringList{QStringLiteral("Копировать"), QStringLiteral("-"), QStringLiteral("Выделить всё")}));
        QStringList snippets;
        for (const Snippet& snippet : CODE_SNIPPETS) snippets.append(QString::fromUtf16(snippet.label));
        const QStringList editable{QStringLiteral("Копировать"), QStringLiteral("Вырезать"),
                                   QStringLiteral("Вставить"), QStringLiteral("-"),
                                   QStringLiteral("Выделить всё")};
        const QString cascade =
            QStringLiteral("Вставить команду [%1]").arg(snippets.join(QStringLiteral(", ")));
        QCOMPARE(items(menu_of(testing::code_editor(gui))),
                 (editable + QStringList{QStringLiteral("-"), cascade}));
        // Editable without snippets: no second separator, no cascade.
        QPlainTextEdit plain;
        GuiTestAccess::add_editing_menu(gui, &plain, true, {});
        QCOMPARE(items(menu_of(&plain)), editable);
        // The snippet test below picks this third snippet by its label and expects its text, so
        // these two checks pin what it relies on.
        QCOMPARE(snippets.size(), 8);
        QCOMPARE(QString::fromUtf16(CODE_SNIPPETS[2].label), QStringLiteral("arm.move_to(x, y, z) — мм"));
        QCOMPARE(QString::fromUtf16(CODE_SNIPPETS[2].text), QStringLiteral("arm.move_to(130, 0, 90)"));
    }

    void keys_data() {
        QTest::addColumn<bool>("on_log");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("shift");
        QTest::addColumn<QString>("effect");  // copy, cut, paste, select or none
        // Each widget gets thirteen rows, twenty-six in all; С, Ч, М and Ф sit on the keys of C,
        // X, V and A in the Russian layout, and the read-only log expects "none" where the editor
        // would cut or paste.
        for (bool on_log : {true, false}) {
            const char* widget = on_log ? "log" : "editor";
            auto row = [&](const char* key, const QString& text, bool shift, const char* effect) {
                // Row names read like "log: Control+С".
                QTest::addRow("%s: %s", widget, key)
                    << on_log << text << shift << QString::fromLatin1(effect);
            };
            row("Control+С", QStringLiteral("с"), false, "copy");
            row("Control+Shift+С", QStringLiteral("С"), true, "copy");
            row("Control+Ч", QStringLiteral("ч"), false, on_log ? "none" : "cut");
            row("Control+Shift+Ч", QStringLiteral("Ч"), true, on_log ? "none" : "cut");
            row("Control+М", QStringLiteral("м"), false, on_log ? "none" : "paste");
            row("Control+Shift+М", QStringLiteral("М"), true, on_log ? "none" : "paste");
            row("Control+Ф", QStringLiteral("ф"), false, "select");
            row("Control+Shift+Ф", QStringLiteral("Ф"), true, "select");
            row("Control+A", QStringLiteral("a"), false, "select");
            row("Control+Shift+A", QStringLiteral("A"), true, "select");
            // The toolkit's own keys on the Latin layout.
            row("Control+C", QStringLiteral("c"), false, "copy");
            row("Control+X", QStringLiteral("x"), false, on_log ? "none" : "cut");
            row("Control+V", QStringLiteral("v"), false, on_log ? "none" : "paste");
        }
    }
    void keys() {
        QFETCH(bool, on_log);
        QFETCH(QString, text);
        QFETCH(bool, shift);
        QFETCH(QString, effect);
        // The log in the manual mode, so that a key that reached the window's hotkeys would nudge.
        ManipulatorGUI& gui = desk_in_mode(on_log ? 0 : 2);
        QPlainTextEdit* widget = on_log ? log_widget() : editor();
        // The log is given TEXT without its last line feed; the compare after this shows that both
        // widgets end up holding exactly TEXT.
        if (on_log)
            GuiTestAccess::append_log(gui, TEXT.chopped(1));
        else
            editor()->setPlainText(TEXT);
        QCOMPARE(widget->toPlainText(), TEXT);
        widget->setFocus();
        QTextCursor selection(widget->document());
        // Selects "бета" (positions 6 to 10), so copy, cut and paste each give a distinct, known
        // result.
        selection.setPosition(6);
        selection.setPosition(10, QTextCursor::KeepAnchor);
        widget->setTextCursor(selection);
        // A known clipboard shows both what a paste puts in and that keys other than copy and cut
        // leave the clipboard untouched.
        QGuiApplication::clipboard()->setText(BUFFER);
        // The key is delivered to the focused widget, so focus must be on the widget under test
        // before pressing.
        QCOMPARE(QApplication::focusWidget(), widget);

        // Shifted rows press the upper-case letter together with Shift, matching the text stored
        // in the data row.
        press_key(widget, text, shift ? Qt::ControlModifier | Qt::ShiftModifier : Qt::ControlModifier);

        const QTextCursor after = widget->textCursor();
        if (effect == QStringLiteral("copy") || effect == QStringLiteral("cut"))
            QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("бета"));
        else
            QCOMPARE(QGuiApplication::clipboard()->text(), BUFFER);
        // Cut removes "бета" and leaves the space before it; paste puts "буфер" in place of the
        // selection.
        if (effect == QStringLiteral("cut"))
            QCOMPARE(widget->toPlainText(), QStringLiteral("альфа \nгамма\n"));
        else if (effect == QStringLiteral("paste"))
            QCOMPARE(widget->toPlainText(), QStringLiteral("альфа буфер\nгамма\n"));
        else
            QCOMPARE(widget->toPlainText(), TEXT);
        if (effect == QStringLiteral("select")) {
            QCOMPARE(after.selectionStart(), 0);
            // Select all spans the whole text, 0 to 17.
            QCOMPARE(after.selectionEnd(), TEXT.size());
        }
        // Copy and an ignored key must both keep the original selection.
        if (effect == QStringLiteral("copy") || effect == QStringLiteral("none"))
            QCOMPARE(after.selectedText(), QStringLiteral("бета"));
        // Consumed or not, no editing key nudges a joint.
        QCOMPARE(testing::slider(gui, 2)->value(), 9000);
        QCOMPARE(testing::slider(gui, 0)->value(), 9000);
        QStringList commands = testing::sent(*m_desk->controller);
        // "GET*21" frames are dropped before the check, so any other frame sent by the desk fails
        // the test.
        commands.removeAll(QStringLiteral("GET*21"));
        QCOMPARE(commands, QStringList());
    }

    void select_all_keeps_the_view() {
        ManipulatorGUI& gui = desk_in_mode(0);
        // The window size and the 80 lines make the log taller than its view, so there is a scroll
        // position that can be kept.
        gui.resize(900, 600);
        for (int i = 0; i < 80; ++i) GuiTestAccess::append_log(gui, QStringLiteral("строка %1").arg(i));
        QScrollBar* bar = log_widget()->verticalScrollBar();
        bar->setValue(bar->maximum() / 2);
        const int top = bar->value();
        log_widget()->setFocus();
        press_key(log_widget(), QStringLiteral("ф"), Qt::ControlModifier);
        // The selection reaches the end of the text, yet the view must stay where it was put.
        QCOMPARE(bar->value(), top);
        QCOMPARE(log_widget()->textCursor().selectionEnd(), log_widget()->toPlainText().size());

        // An empty editor: nothing to select.
        testing::mode_buttons(gui)->button(2)->click();
        editor()->clear();
        editor()->setFocus();
        press_key(editor(), QStringLiteral("a"), Qt::ControlModifier);
        QVERIFY(!editor()->textCursor().hasSelection());
    }

    void snippet_goes_in_at_the_click_point() {
        // At position 5 the click falls right after "first"; focus starts on the log, so the later
        // focus check shows that the insertion moves focus to the editor.
        desk_in_mode(2);
        editor()->setPlainText(QStringLiteral("first line\nsecond\n"));
        log_widget()->setFocus();
        right_click(editor(), 5, [](QMenu* menu) {
            item(item(menu, QStringLiteral("Вставить команду"))->menu(),
                 QStringLiteral("arm.move_to(x, y, z) — мм"))
                ->trigger();
        });
        // The snippet text goes in with a line feed after it, and the cursor ends up behind that
        // line feed.
        QCOMPARE(editor()->toPlainText(), QStringLiteral("firstarm.move_to(130, 0, 90)\n line\nsecond\n"));
        QCOMPARE(m_desk->gui->focusWidget(), editor());
        // Typing goes on behind the inserted line feed.
        QTest::keyClicks(editor(), QStringLiteral("Z"));
        QCOMPARE(editor()->toPlainText(), QStringLiteral("firstarm.move_to(130, 0, 90)\nZ line\nsecond\n"));
        // Inserting is one step of the undo history.
        editor()->undo();
        editor()->undo();
        QCOMPARE(editor()->toPlainText(), QStringLiteral("first line\nsecond\n"));
    }

    void dismissed_menu_leaves_the_cursor_at_the_click_point() {
        desk_in_mode(2);
        editor()->setPlainText(QStringLiteral("first line\nsecond\n"));
        // "first line\n" is 11 characters, so position 14 falls after "sec" in "second", where the
        // typed "Z" must land.
        right_click(editor(), 14);
        QTest::keyClicks(editor(), QStringLiteral("Z"));
        QCOMPARE(editor()->toPlainText(), QStringLiteral("first line\nsecZond\n"));

        // The read-only log takes the focus with a right-click, so that its keys act on it.
        GuiTestAccess::append_log(*m_desk->gui, QStringLiteral("строка журнала"));
        right_click(log_widget(), 3);
        QCOMPARE(m_desk->gui->focusWidget(), log_widget());
        QCOMPARE(log_widget()->textCursor().position(), 3);
    }

    void menu_copy_of_the_selection_under_the_click() {
        desk_in_mode(2);
        editor()->setPlainText(TEXT);
        QTextCursor selection(editor()->document());
        selection.setPosition(6);
        selection.setPosition(10, QTextCursor::KeepAnchor);
        editor()->setTextCursor(selection);
        QGuiApplication::clipboard()->setText(BUFFER);
        // The click at 8 falls inside the selection 6–10, so the menu acts on that selection.
        right_click(editor(), 8, [](QMenu* menu) { item(menu, QStringLiteral("Копировать"))->trigger(); });
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("бета"));
        right_click(editor(), 8, [](QMenu* menu) { item(menu, QStringLiteral("Вырезать"))->trigger(); });
        QCOMPARE(editor()->toPlainText(), QStringLiteral("альфа \nгамма\n"));
        // The paste at 0 puts the just-cut "бета" in front of "альфа".
        right_click(editor(), 0, [](QMenu* menu) { item(menu, QStringLiteral("Вставить"))->trigger(); });
        QCOMPARE(editor()->toPlainText(), QStringLiteral("бетаальфа \nгамма\n"));
        right_click(editor(), 3, [](QMenu* menu) { item(menu, QStringLiteral("Выделить всё"))->trigger(); });
        // selectedText reports paragraph breaks as U+2029, so both line feeds appear as that
        // character.
        QCOMPARE(editor()->textCursor().selectedText(), QStringLiteral("бетаальфа \u2029гамма\u2029"));
    }
};

QTEST_MAIN(GuiMenusTest)
#include "gui_menus_test.moc"
