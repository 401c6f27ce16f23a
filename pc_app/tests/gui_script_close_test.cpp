// A script that never ends: it keeps the run thread alive through a stop, every later run is
// refused, and closing the window neither waits for it nor hangs the process's end.

#include <QElapsedTimer>
#include <QTest>

#include "desk_test_main.h"
#include "gui_test_access.h"

using namespace manipulator_desk;

class GuiScriptCloseTest : public QObject {
    Q_OBJECT

private slots:
    void closing_during_an_endless_script() {
        testing::DeskFixture desk;
        desk.controller->force_connected(true);
        ManipulatorGUI& gui = desk.build();
        gui.show();
        QWidget* program_frame = GuiTestAccess::frame(gui, 2);
        GuiTestAccess::code_editor(gui)->setPlainText(QStringLiteral("n = 0\nwhile True:\n    n += 1\n"));
        testing::button(*program_frame, QStringLiteral("▶ Выполнить"))->click();
        QVERIFY(GuiTestAccess::is_running(gui));

        // The stop reaches only arm calls: the loop goes on.
        gui.findChild<QPushButton*>(QStringLiteral("stop_button"))->click();
        QTest::qWait(300);
        QVERIFY(GuiTestAccess::is_running(gui));
        testing::button(*program_frame, QStringLiteral("▶ Выполнить"))->click();
        QCOMPARE(GuiTestAccess::status(gui), QStringLiteral("Уже что-то выполняется"));
        testing::button(*GuiTestAccess::frame(gui, 1), QStringLiteral("▶ Воспроизвести"))->click();
        QCOMPARE(GuiTestAccess::status(gui), QStringLiteral("Программа уже выполняется"));

        QElapsedTimer closing;
        closing.start();
        QVERIFY(gui.close());
        desk.gui.reset();
        QVERIFY(closing.elapsed() < 500);
    }
};

DESK_TEST_MAIN(GuiScriptCloseTest)
#include "gui_script_close_test.moc"
