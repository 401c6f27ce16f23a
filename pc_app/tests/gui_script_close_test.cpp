// A script that never ends, not even when stopped, since it catches whatever a stop raises in it:
// it keeps the run thread alive through a stop, every later run is refused, and closing the
// window neither waits for it nor hangs the process's end.

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "desk_test_main.h"
#include "gui_test_access.h"

using namespace manipulator_desk;

class GuiScriptCloseTest : public QObject {
    Q_OBJECT

private slots:
    void closing_during_an_endless_script() {
        // The loop shows that it goes on: it appends a byte to this file every 10000 rounds.
        QTemporaryDir dir;
        const QString rounds = dir.filePath(QStringLiteral("rounds"));
        auto written = [&] { return QFile(rounds).size(); };
        testing::DeskFixture desk;
        desk.controller->force_connected(true);
        ManipulatorGUI& gui = desk.build();
        gui.show();
        QWidget* program_frame = testing::frame(gui, 2);
        // Once the test has removed the file's directory, the loop goes on without writing. The
        // stop lands in the inner loop, which is all the script does once it has written.
        testing::code_editor(gui)->setPlainText(QStringLiteral("n = 0\n"
                                                               "while True:\n"
                                                               "    try:\n"
                                                               "        while True:\n"
                                                               "            n += 1\n"
                                                               "            if n % 10000 == 0:\n"
                                                               "                try:\n"
                                                               "                    with open('") +
                                                rounds +
                                                QStringLiteral("', 'a') as f:\n"
                                                               "                        f.write('.')\n"
                                                               "                except OSError:\n"
                                                               "                    pass\n"
                                                               "    except BaseException:\n"
                                                               "        pass\n"));
        testing::button(*program_frame, QStringLiteral("▶ Выполнить"))->click();
        QVERIFY(gui.session().is_running());
        // The script is in its loop.
        QTRY_VERIFY_WITH_TIMEOUT(written() >= 2, testing::EFFECT_TIMEOUT_MS);

        // The loop catches what the stop raises in it, and goes on.
        gui.findChild<QPushButton*>(QStringLiteral("stop_button"))->click();
        QVERIFY(gui.session().run_stop_event().is_set());
        const qint64 at_stop = written();
        QTRY_VERIFY_WITH_TIMEOUT(written() >= at_stop + 3, testing::EFFECT_TIMEOUT_MS);
        QVERIFY(gui.session().is_running());
        testing::button(*program_frame, QStringLiteral("▶ Выполнить"))->click();
        QCOMPARE(testing::status(gui), QStringLiteral("Уже что-то выполняется"));
        testing::button(*testing::frame(gui, 1), QStringLiteral("▶ Воспроизвести"))->click();
        QCOMPARE(testing::status(gui), QStringLiteral("Программа уже выполняется"));

        // The close returns while the endless script still runs, so it did not wait for it.
        QVERIFY(gui.close());
        QVERIFY(gui.session().is_running());
        desk.gui.reset();
    }
};

DESK_TEST_MAIN(GuiScriptCloseTest)
#include "gui_script_close_test.moc"
