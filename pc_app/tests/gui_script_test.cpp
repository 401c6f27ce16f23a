// Programming mode: the editor and its example, scripts on the embedded interpreter with their
// outcomes, refusals and stops, on a board and in the simulation, and script files.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <clocale>

#include "code_examples.h"
#include "desk_test.h"
#include "desk_test_main.h"
#include "manipulator_sdk/kinematics.h"
#include "manipulator_sdk/protocol.h"

using namespace manipulator_desk;
using manipulator_desk::testing::EFFECT_TIMEOUT_MS;
using manipulator_desk::testing::FakeViewerRecord;
using manipulator_desk::testing::framed;
using manipulator_desk::testing::NO_CONTROLLER;
using manipulator_desk::testing::read_bytes;
using manipulator_desk::testing::sent;
using manipulator_desk::testing::targets;
using manipulator_desk::testing::write_bytes;

class GuiScriptTest : public testing::DeskTest {
    Q_OBJECT

    QTemporaryDir m_dir;

    // A button of the programming frame (the auto frame has buttons of the same texts).
    QPushButton* button(const QString& text) const {
        return testing::button(*testing::frame(*m_desk->gui, 2), text);
    }

    // Runs `code` from the editor and waits for the run to end; false when it did not.
    bool run(const QString& code) {
        editor()->setPlainText(code);
        button(QStringLiteral("▶ Выполнить"))->click();
        return m_desk->wait_run_end();
    }

private slots:
    void frame_and_example() {
        ManipulatorGUI& gui = desk(false);
        QWidget* frame = testing::frame(gui, 2);
        QCOMPARE(frame->findChild<QLabel*>()->text(),
                 QStringLiteral("Код на Python (объект arm — см. подсказку ниже):"));
        QStringList texts;
        for (QPushButton* b : frame->findChildren<QPushButton*>()) texts.append(b->text());
        QCOMPARE(texts, (QStringList{QStringLiteral("▶ Выполнить"), QStringLiteral("Сохранить в файл..."),
                                     QStringLiteral("Открыть из файла...")}));
        QCOMPARE(editor()->toPlainText(), QString::fromUtf16(PROGRAM_CODE_EXAMPLE));
        QVERIFY(!editor()->document()->isUndoAvailable());
        QVERIFY(editor()->isUndoRedoEnabled());
        QVERIFY(!editor()->isReadOnly());
        QCOMPARE(editor()->font(), QFontDatabase::systemFont(QFontDatabase::FixedFont));
        QCOMPARE(editor()->wordWrapMode(), QTextOption::WrapAnywhere);
        QCOMPARE(editor()->lineWrapMode(), QPlainTextEdit::WidgetWidth);
        QCOMPARE(editor()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

        // 19 lines, the comments of the command lines in one column.
        const QStringList lines = QString::fromUtf16(PROGRAM_CODE_EXAMPLE).split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 20);
        QCOMPARE(lines.last(), QString());
        for (int line : {4, 5, 8, 9}) QCOMPARE(lines[line - 1].indexOf(QLatin1Char('#'), 1), 37);
        for (int line : {15, 17, 18}) QCOMPARE(lines[line - 1].indexOf(QLatin1Char('#')), 30);
    }

    void refusals() {
        ManipulatorGUI& gui = desk(false);
        QPushButton* run_button = button(QStringLiteral("▶ Выполнить"));
        run_button->click();
        QCOMPARE(testing::status(gui), NO_CONTROLLER);
        auto finish = std::make_shared<manipulator_sdk::Event>();
        GuiTestAccess::start_run(gui, [finish] { finish->wait(10.0); });
        gui.session().run_stop_event().set();
        run_button->click();
        QCOMPARE(testing::status(gui), NO_CONTROLLER);
        m_desk->controller->force_connected(true);
        run_button->click();
        QCOMPARE(testing::status(gui), QStringLiteral("Уже что-то выполняется"));
        finish->set();
        QVERIFY(gui.session().run_stop_event().is_set());
        QCOMPARE(editor()->toPlainText(), QString::fromUtf16(PROGRAM_CODE_EXAMPLE));
        m_desk->wait_poll();
        QCOMPARE(log(), QString());
        QVERIFY(sent(*m_desk->controller).isEmpty());
    }

    void outcomes_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("logged");
        QTest::addColumn<QStringList>("sends");
        QTest::newRow("empty script") << QString() << QStringLiteral("Скрипт выполнен.\n") << QStringList{};
        QTest::newRow("arm calls")
            << QStringLiteral("arm.set_joint(0, 60)\narm.gripper(30)\narm.hold(3)\narm.release()\n")
            << QStringLiteral("Скрипт выполнен.\n")
            << QStringList{framed("SET 0 60"), framed("SET 4 30"), framed("HOLD 3"), framed("RELEASE")};
        QTest::newRow("syntax error anywhere runs nothing")
            << QStringLiteral("arm.set_joint(0, 60)\nx = (\n")
            << QStringLiteral("Ошибка в скрипте: '(' was never closed (<string>, line 2)\n") << QStringList{};
        QTest::newRow("error of the script's own code")
            << QStringLiteral("arm.set_joint(1, 88)\n{}['нет']\narm.set_joint(0, 10)\n")
            << QStringLiteral("Ошибка в скрипте: 'нет'\n") << QStringList{framed("SET 1 88")};
        QTest::newRow("wrong argument to an arm call")
            << QStringLiteral("arm.gripper('много')\n")
            << QStringLiteral("Ошибка в скрипте: gripper(): angle must be a number, not 'str'\n")
            << QStringList{};
        QTest::newRow("only arm and the built-ins")
            << QStringLiteral(
                   "assert sorted(globals()) == ['__builtins__', 'arm'], sorted(globals())\nlen([])\n")
            << QStringLiteral("Скрипт выполнен.\n") << QStringList{};
        // An exit without a code, or with 0, is a script that ended well; any other exit and the
        // other exceptions that are no ordinary error are named by their type; an error without
        // text shows its type.
        QTest::newRow("exit without a code")
            << QStringLiteral("arm.set_joint(0, 20)\nexit()\narm.set_joint(0, 30)\n")
            << QStringLiteral("Скрипт выполнен.\n") << QStringList{framed("SET 0 20")};
        QTest::newRow("sys.exit(0)") << QStringLiteral("import sys\nsys.exit(0)\n")
                                     << QStringLiteral("Скрипт выполнен.\n") << QStringList{};
        QTest::newRow("exit with a code")
            << QStringLiteral("arm.set_joint(0, 20)\nraise SystemExit(3)\narm.set_joint(0, 30)\n")
            << QStringLiteral("Ошибка в скрипте: SystemExit: 3\n") << QStringList{framed("SET 0 20")};
        QTest::newRow("exit with a message")
            << QStringLiteral("import sys\nsys.exit('bye')\n")
            << QStringLiteral("Ошибка в скрипте: SystemExit: bye\n") << QStringList{};
        QTest::newRow("KeyboardInterrupt")
            << QStringLiteral("raise KeyboardInterrupt\n")
            << QStringLiteral("Ошибка в скрипте: KeyboardInterrupt\n") << QStringList{};
        QTest::newRow("failed assert")
            << QStringLiteral("assert 1 == 2\n") << QStringLiteral("Ошибка в скрипте: AssertionError\n")
            << QStringList{};
        QTest::newRow("MemoryError") << QStringLiteral("raise MemoryError\n")
                                     << QStringLiteral("Ошибка в скрипте: MemoryError\n") << QStringList{};
    }
    void outcomes() {
        QFETCH(QString, code);
        QFETCH(QString, logged);
        QFETCH(QStringList, sends);
        ManipulatorGUI& gui = desk(true);
        const QString status = testing::status(gui);
        QVERIFY(run(code));
        QCOMPARE(log(), logged);
        QCOMPARE(sent(*m_desk->controller), sends);
        QCOMPARE(testing::status(gui), status);
        QCOMPARE(editor()->toPlainText(), code);
    }

    void each_run_has_fresh_globals_and_the_window_goes_on() {
        desk(true);
        QVERIFY(run(QStringLiteral("x = 1\nraise SystemExit\n")));
        QVERIFY(run(QStringLiteral("print(x)\n")));
        QCOMPARE(log(), QStringLiteral("Скрипт выполнен.\nОшибка в скрипте: name 'x' is not defined\n"));
    }

    void the_example_in_the_simulation_on_the_shipped_calibration() {
        ManipulatorGUI& gui = desk(false);
        FakeViewerRecord& viewer = m_desk->open_emulator();
        button(QStringLiteral("▶ Выполнить"))->click();
        QVERIFY(m_desk->wait_run_end(60000));
        QCOMPARE(log(), QStringLiteral("Скрипт выполнен.\n"));
        // Its last motions: the tip lowered to (130, 0, 40), then the column back to 90; the
        // gripper stays at home's 90.
        const auto theta =
            manipulator_sdk::kinematics::inverse_kinematics(130, 0, 40, manipulator_sdk::Number(180.0));
        std::vector<int> expected(5, 90);
        for (const auto& [joint, angle] :
             manipulator_sdk::kinematics::joint_angles_to_servo(theta[0], theta[1], theta[2], theta[3]))
            expected[std::size_t(joint)] = angle;
        expected[0] = 90;
        QCOMPARE(gui.session().sim_controller().get_positions(), std::optional(expected));
        QCOMPARE(targets(viewer), QList<double>(expected.begin(), expected.end()));
        QVERIFY(m_desk->controller->sent().empty());
    }

    void an_unreachable_pose_ends_the_script_with_its_text() {
        desk(true);
        QVERIFY(run(QStringLiteral("arm.set_joint(0, 60)\narm.move_to(1000, 0, 0)\narm.set_joint(0, 70)\n")));
        QVERIFY2(
            log().startsWith(QStringLiteral("Ошибка в скрипте: Точка (1000.00, 0.00, 0.00) при phi=180.0° "
                                            "недостижима: расстояние до кисти ")),
            qPrintable(log()));
        QVERIFY2(log().endsWith(QStringLiteral(" вне диапазона [5.00, 165.00]\n")), qPrintable(log()));
        QCOMPARE(sent(*m_desk->controller), (QStringList{framed("SET 0 60")}));
    }

    void a_stop_ends_the_pending_call_and_the_script_data() {
        QTest::addColumn<bool>("connected");  // otherwise the simulation
        QTest::addColumn<QString>("logged");
        QTest::addColumn<QStringList>("sends");
        QTest::newRow("board") << true << QStringLiteral("> STOP*66\nСкрипт выполнен.\n")
                               << QStringList{framed("SET 2 95"), framed("STOP")};
        QTest::newRow("simulation") << false << QStringLiteral("Скрипт выполнен.\n") << QStringList{};
    }
    void a_stop_ends_the_pending_call_and_the_script() {
        QFETCH(bool, connected);
        QFETCH(QString, logged);
        QFETCH(QStringList, sends);
        ManipulatorGUI& gui = desk(connected);
        FakeViewerRecord* viewer = connected ? nullptr : &m_desk->open_emulator();
        // A wait far longer than the test may take.
        editor()->setPlainText(
            QStringLiteral("arm.set_joint(2, 95)\narm.wait(3600)\narm.home()\narm.set_joint(0, 30)\n"
                           "arm.move_to(1000, 0, 0)\narm.gripper(120)\narm.release()\n"
                           "print('на стандартный вывод')\n"));
        button(QStringLiteral("▶ Выполнить"))->click();
        // The first motion has reached the run's controller: the script is in the calls before
        // the long wait, or in the wait.
        QTRY_VERIFY_WITH_TIMEOUT(connected ? sent(*m_desk->controller).contains(framed("SET 2 95"))
                                           : gui.session().sim_controller().get_positions()->at(2) == 95,
                                 EFFECT_TIMEOUT_MS);
        QVERIFY(gui.session().is_running());
        testing::button(gui, QStringLiteral("СТОП"))->click();
        // The wait ends at once, and the script with it: nothing after the wait runs.
        QVERIFY(m_desk->wait_run_end());
        QCOMPARE(log(), logged);
        QCOMPARE(sent(*m_desk->controller), sends);
        if (!connected) {
            QCOMPARE(*gui.session().sim_controller().get_positions(), (std::vector<int>{90, 90, 95, 90, 90}));
            QCOMPARE(targets(*viewer), (QList<double>{90, 90, 95, 90, 90}));
        }
    }

    // "СТОП" ends the script's own code too, at its next line, whether it calls `arm` or not
    // and whether or not it catches ordinary errors; the run ends as a stopped call's does, and
    // the desk takes the next run at once.
    void a_stop_ends_a_script_that_would_run_forever_data() {
        QTest::addColumn<QString>("code");
        QTest::newRow("motion calls") << QStringLiteral("while True:\n    arm.set_joint(0, 90)\n");
        QTest::newRow("no arm calls") << QStringLiteral("n = 0\nwhile True:\n    n += 1\n");
        QTest::newRow("catching errors") << QStringLiteral(
            "while True:\n    try:\n        arm.wait(0.01)\n    except Exception:\n"
            "        pass\n");
        // The script's threads share the one `arm` and its player with the script.
        QTest::newRow("threads homing the arm") << QStringLiteral(
            "import threading\n"
            "def loop():\n"
            "    while True:\n"
            "        arm.home()\n"
            "for _ in range(3):\n"
            "    threading.Thread(target=loop, daemon=True).start()\n"
            "loop()\n");
    }
    void a_stop_ends_a_script_that_would_run_forever() {
        QFETCH(QString, code);
        ManipulatorGUI& gui = desk(false);
        m_desk->open_emulator();
        // The first motion shows that the script has begun: the stop comes in its endless part.
        editor()->setPlainText(QStringLiteral("arm.set_joint(1, 91)\n") + code);
        button(QStringLiteral("▶ Выполнить"))->click();
        QTRY_COMPARE_WITH_TIMEOUT(gui.session().sim_controller().get_positions()->at(1), 91,
                                  EFFECT_TIMEOUT_MS);
        QVERIFY(gui.session().is_running());
        testing::button(gui, QStringLiteral("СТОП"))->click();
        QVERIFY(m_desk->wait_run_end());
        QTRY_COMPARE_WITH_TIMEOUT(log(), QStringLiteral("Скрипт выполнен.\n"), EFFECT_TIMEOUT_MS);
        QVERIFY(run(QStringLiteral("arm.set_joint(0, 60)\n")));
        QTRY_COMPARE_WITH_TIMEOUT(log(), QStringLiteral("Скрипт выполнен.\nСкрипт выполнен.\n"),
                                  EFFECT_TIMEOUT_MS);
        QCOMPARE(gui.session().sim_controller().get_positions()->at(0), 60);
    }

    // After "СТОП" every `arm` call of the run raises, in every thread of the script, without
    // sending anything: threads that loop on `arm` end at their next call, a script that joins
    // them ends with them, and nothing of the script follows STOP to the board.
    void a_stop_ends_the_threads_of_a_script_data() {
        QTest::addColumn<QString>("worker");
        QTest::newRow("homing the arm") << QStringLiteral("    while True:\n        arm.home()\n");
        QTest::newRow("opening and closing the gripper")
            << QStringLiteral("    while True:\n        arm.gripper(70)\n        arm.gripper(110)\n");
    }
    void a_stop_ends_the_threads_of_a_script() {
        QFETCH(QString, worker);
        ManipulatorGUI& gui = desk(true);
        editor()->setPlainText(QStringLiteral("import threading\n"
                                              "def work():\n") +
                               worker +
                               QStringLiteral("ts = [threading.Thread(target=work) for _ in range(3)]\n"
                                              "for t in ts: t.start()\n"
                                              "for t in ts: t.join()\n"));
        button(QStringLiteral("▶ Выполнить"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(sent(*m_desk->controller).size() >= 2, EFFECT_TIMEOUT_MS);
        testing::button(gui, QStringLiteral("СТОП"))->click();
        QVERIFY(m_desk->wait_run_end());
        QCOMPARE(log(), QStringLiteral("> STOP*66\nСкрипт выполнен.\n"));
        const QStringList frames = sent(*m_desk->controller);
        QCOMPARE(frames.count(framed("STOP")), 1);
        QCOMPARE(frames.last(), framed("STOP"));
        QVERIFY(run(QStringLiteral("arm.hold(2)\n")));
        QCOMPARE(sent(*m_desk->controller), frames + QStringList{framed("HOLD 2")});
    }

    // A script that the stop cannot end (it catches the stop) is still alive a while after it:
    // the status line tells the student why nothing new runs and what to do.
    void a_script_that_outlives_the_stop_is_reported() {
        ManipulatorGUI& gui = desk(true);
        const QString going = m_dir.filePath(QStringLiteral("going"));
        write_bytes(going, "");
        // The script ends once this file is gone.
        const auto end_script = qScopeGuard([&] { QFile::remove(going); });
        editor()->setPlainText(QStringLiteral("import os\n"
                                              "arm.hold(1)\n"
                                              "while os.path.exists('%1'):\n"
                                              "    try:\n"
                                              "        while os.path.exists('%1'):\n"
                                              "            try:\n"
                                              "                arm.wait(0.01)\n"
                                              "            except BaseException:\n"
                                              "                pass\n"
                                              "    except BaseException:\n"
                                              "        pass\n")
                                   .arg(going));
        button(QStringLiteral("▶ Выполнить"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(sent(*m_desk->controller).contains(framed("HOLD 1")), EFFECT_TIMEOUT_MS);
        testing::button(gui, QStringLiteral("СТОП"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(testing::status(gui).startsWith(QStringLiteral("Скрипт не остановился")),
                                 EFFECT_TIMEOUT_MS);
        QVERIFY(gui.session().is_running());
        QFile::remove(going);
        QVERIFY(m_desk->wait_run_end());
        QCOMPARE(log(), QStringLiteral("> STOP*66\nСкрипт выполнен.\n"));
    }

    // A call that a thread of the script has in progress when the script ends is cut short as by
    // a stop, so the run ends at once with its outcome and the desk takes the next run. The script
    // ends only once it has seen the thread at the call instruction twice, with a pause between
    // in which the thread could take the interpreter lock: the call lets go of the lock only once
    // it has begun.
    void a_call_left_in_progress_is_cut_short_when_the_script_ends() {
        ManipulatorGUI& gui = desk(false);
        m_desk->open_emulator();
        QVERIFY(
            run(QStringLiteral("import dis, sys, threading, time\n"
                               "def wait_long():\n"
                               "    arm.wait(3600)\n"
                               "calls = {i.offset for i in dis.get_instructions(wait_long)\n"
                               "         if i.opname == 'CALL'}\n"
                               "thread = threading.Thread(target=wait_long, daemon=True)\n"
                               "thread.start()\n"
                               "def in_the_call():\n"
                               "    frame = sys._current_frames().get(thread.ident)\n"
                               "    return (frame is not None and frame.f_code is wait_long.__code__\n"
                               "            and frame.f_lasti in calls)\n"
                               "deadline = time.monotonic() + 60\n"
                               "while time.monotonic() < deadline:\n"
                               "    seen = in_the_call()\n"
                               "    time.sleep(0.001)\n"
                               "    if seen and in_the_call():\n"
                               "        break\n")));
        QTRY_COMPARE_WITH_TIMEOUT(log(), QStringLiteral("Скрипт выполнен.\n"), EFFECT_TIMEOUT_MS);
        QVERIFY(run(QStringLiteral("arm.set_joint(0, 60)\n")));
        QTRY_COMPARE_WITH_TIMEOUT(log(), QStringLiteral("Скрипт выполнен.\nСкрипт выполнен.\n"),
                                  EFFECT_TIMEOUT_MS);
        QCOMPARE(gui.session().sim_controller().get_positions()->at(0), 60);
    }

    // The `arm` of a run acts for that run only. A thread that the script leaves running keeps
    // calling it; once the run has ended each call raises and sends nothing, also during a later
    // run (which clears the stop event) and after the window and its player have gone. The
    // thread writes down each refusal, which shows that it is still calling.
    void a_thread_of_the_script_cannot_move_the_arm_after_its_run() {
        ManipulatorGUI& gui = desk(true);
        const QString going = m_dir.filePath(QStringLiteral("going"));
        const QString refusals = m_dir.filePath(QStringLiteral("refusals"));
        write_bytes(going, "");
        // The thread ends once this file is gone.
        const auto end_thread = qScopeGuard([&] { QFile::remove(going); });
        editor()->setPlainText(QStringLiteral("import os, threading, time\n"
                                              "moved = threading.Event()\n"
                                              "def keep_moving():\n"
                                              "    while os.path.exists('%1'):\n"
                                              "        try:\n"
                                              "            arm.set_joint(3, 33)\n"
                                              "            moved.set()\n"
                                              "        except RuntimeError as e:\n"
                                              "            with open('%2', 'a', encoding='utf-8') as f:\n"
                                              "                f.write(str(e) + '\\n')\n"
                                              "            time.sleep(0.005)\n"
                                              "threading.Thread(target=keep_moving, daemon=True).start()\n"
                                              "moved.wait(60)\n")
                                   .arg(going, refusals));
        // The refusals written down so far; a line still being written is not one yet.
        auto refused = [&] {
            QStringList lines = QString::fromUtf8(read_bytes(refusals)).split(u'\n');
            lines.removeLast();
            return lines;
        };

        button(QStringLiteral("▶ Выполнить"))->click();
        QVERIFY(m_desk->wait_run_end());
        QCOMPARE(log(), QStringLiteral("Скрипт выполнен.\n"));
        // During the run the thread's calls went out.
        const QStringList during_run = sent(*m_desk->controller);
        QVERIFY(!during_run.isEmpty());
        QCOMPARE(during_run, QStringList(during_run.size(), framed("SET 3 33")));
        QTRY_VERIFY_WITH_TIMEOUT(refused().size() >= 3, EFFECT_TIMEOUT_MS);
        const QStringList first_refusals = refused();
        QCOMPARE(first_refusals,
                 QStringList(first_refusals.size(),
                             QStringLiteral("Скрипт завершён: объект arm больше не действует")));
        QCOMPARE(sent(*m_desk->controller), during_run);

        // A program run clears the stop event; the thread's calls stay refused.
        GuiTestAccess::set_program(gui, {manipulator_sdk::MoveJoint{{{0, 10}}, false}});
        testing::button(*testing::frame(gui, 1), QStringLiteral("▶ Воспроизвести"))->click();
        QVERIFY(m_desk->wait_run_end());
        qsizetype seen = refused().size();
        QTRY_VERIFY_WITH_TIMEOUT(refused().size() >= seen + 3, EFFECT_TIMEOUT_MS);
        QCOMPARE(sent(*m_desk->controller), during_run + QStringList{framed("SET 0 10")});

        // The window goes, and with it the player that the thread's `arm` was made over.
        m_desk->gui.reset();
        seen = refused().size();
        QTRY_VERIFY_WITH_TIMEOUT(refused().size() >= seen + 3, EFFECT_TIMEOUT_MS);
        QCOMPARE(sent(*m_desk->controller), during_run + QStringList{framed("SET 0 10")});
    }

    // Whatever a script does to the interpreter's shared state, the next run starts clean: its own
    // copy of the built-ins, the package in place and the standard streams open.
    void each_run_starts_from_a_clean_interpreter_data() {
        QTest::addColumn<QString>("breaking");
        QTest::newRow("package removed")
            << QStringLiteral("import sys\nsys.modules['manipulator_sdk'] = None\n");
        QTest::newRow("submodule removed")
            << QStringLiteral("import sys\ndel sys.modules['manipulator_sdk.kinematics']\n");
        QTest::newRow("standard output closed") << QStringLiteral("import sys\nsys.stdout.close()\n");
        QTest::newRow("standard streams replaced")
            << QStringLiteral("import sys\nsys.stdout = sys.stderr = sys.__stdout__ = None\n");
        QTest::newRow("built-in replaced") << QStringLiteral("import builtins\nbuiltins.print = None\n");
        QTest::newRow("built-in removed")
            << QStringLiteral("import builtins\ndel builtins.len, builtins.compile\n");
        QTest::newRow("built-in added") << QStringLiteral("import builtins\nbuiltins.leftover = 1\n");
        QTest::newRow("recursion limit lowered") << QStringLiteral("import sys\nsys.setrecursionlimit(60)\n");
        QTest::newRow("standard module blocked")
            << QStringLiteral("import sys\nsys.modules['threading'] = None\ndel sys.modules['json']\n");
        QTest::newRow("standard descriptors closed")
            << QStringLiteral("import os\nos.close(0)\nos.close(1)\nos.close(2)\n");
    }
    void each_run_starts_from_a_clean_interpreter() {
        QFETCH(QString, breaking);
        desk(true);
        QVERIFY(run(breaking));
        QVERIFY(run(QStringLiteral(
            "import builtins, sys, manipulator_sdk\n"
            "from manipulator_sdk.kinematics import forward_kinematics\n"
            "assert sys.modules['manipulator_sdk'] is manipulator_sdk\n"
            "assert type(arm) is manipulator_sdk.ScriptAPI\n"
            "assert sys.stdout is sys.__stdout__ and not sys.stdout.closed and sys.stderr is sys.__stderr__\n"
            "assert print is builtins.print and len('ab') == 2\n"
            "assert 'leftover' not in dir(builtins)\n"
            "def depth(n):\n"
            "    return depth(n - 1) if n else 0\n"
            "depth(200)\n"
            "import json, os, threading\n"
            "for fd in range(3):\n"
            "    os.fstat(fd)\n"
            "print(end='')\n"
            "arm.set_joint(0, 60)\n")));
        QCOMPARE(log().split(u'\n', Qt::SkipEmptyParts).last(), QStringLiteral("Скрипт выполнен."));
        QCOMPARE(sent(*m_desk->controller), QStringList{framed("SET 0 60")});
    }

    // What a script changes of the process and of the interpreter's machinery is set back for
    // the desk at the end of the run, and the next run starts from the state that the desk had
    // before its first script.
    void each_run_starts_from_the_desk_s_state_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("check");
        QTest::newRow("working directory")
            << QStringLiteral("import os\nos.chdir('/')\n")
            << QStringLiteral("import os\nassert os.getcwd() == '{directory}'\n");
        QTest::newRow("environment")
            << QStringLiteral("import os\nos.environ['MANIP_LEFTOVER'] = '1'\nos.putenv('MANIP_PUT', '1')\n")
            << QStringLiteral("import os\nassert 'MANIP_LEFTOVER' not in os.environ\n");
        // The desk's character type is a UTF-8 one.
        QTest::newRow("locale") << QStringLiteral("import locale\nlocale.setlocale(locale.LC_ALL, 'C')\n")
                                << QStringLiteral("pass\n");
        QTest::newRow("import path")
            << QStringLiteral(
                   "import sys\nsys.path.insert(0, '/nowhere')\nsys.path_importer_cache['/nowhere'] = None\n")
            << QStringLiteral(
                   "import sys\nassert '/nowhere' not in sys.path and '/nowhere' not in "
                   "sys.path_importer_cache\n");
        QTest::newRow("import finders")
            << QStringLiteral("import sys\nsys.meta_path.insert(0, None)\nsys.path_hooks.clear()\n")
            << QStringLiteral(
                   "import sys\nassert None not in sys.meta_path and sys.path_hooks\nimport colorsys\n");
        QTest::newRow("hooks") << QStringLiteral(
                                      "import sys, threading\nsys.excepthook = sys.displayhook = None\n"
                                      "threading.excepthook = None\n")
                               << QStringLiteral(
                                      "import sys, threading\nassert sys.excepthook is sys.__excepthook__\n"
                                      "assert sys.displayhook is sys.__displayhook__\n"
                                      "assert threading.excepthook is threading.__excepthook__\n");
        QTest::newRow("trace and profile")
            << QStringLiteral(
                   "import sys, threading\nthreading.settrace(print)\nthreading.setprofile(print)\n"
                   "sys.setprofile(lambda *a: None)\nsys.settrace(lambda *a: None)\n")
            << QStringLiteral(
                   "import sys, threading\nassert threading.gettrace() is None\n"
                   "assert threading.getprofile() is None\n"
                   "assert sys.gettrace() is None and sys.getprofile() is None\n");
        QTest::newRow("collector")
            << QStringLiteral("import gc\ngc.disable()\ngc.set_threshold(5)\n")
            << QStringLiteral("import gc\nassert gc.isenabled() and gc.get_threshold()[0] == 700\n");
        QTest::newRow("switch interval")
            << QStringLiteral("import sys\nsys.setswitchinterval(0.5)\n")
            << QStringLiteral("import sys\nassert sys.getswitchinterval() == 0.005\n");
    }
    void each_run_starts_from_the_desk_s_state() {
        QFETCH(QString, change);
        QFETCH(QString, check);
        desk(true);
        const QString directory = QDir::currentPath();
        const std::string locale = std::setlocale(LC_ALL, nullptr);
        QVERIFY(run(change));
        QCOMPARE(QDir::currentPath(), directory);
        QCOMPARE(std::string(std::setlocale(LC_ALL, nullptr)), locale);
        QVERIFY(!qEnvironmentVariableIsSet("MANIP_LEFTOVER"));
        QVERIFY(!qEnvironmentVariableIsSet("MANIP_PUT"));
        QVERIFY(run(QString(check).replace(QStringLiteral("{directory}"), directory)));
        QCOMPARE(log(), QStringLiteral("Скрипт выполнен.\nСкрипт выполнен.\n"));
    }

    void editing_during_a_run_leaves_the_run_alone() {
        ManipulatorGUI& gui = desk(true);
        editor()->setPlainText(QStringLiteral("arm.wait(0.3)\narm.set_joint(2, 85)\n"));
        button(QStringLiteral("▶ Выполнить"))->click();
        const QString path = m_dir.filePath(QStringLiteral("other.py"));
        write_bytes(path, "arm.set_joint(3, 95)\n");
        m_desk->chosen_file = path;
        button(QStringLiteral("Открыть из файла..."))->click();
        QVERIFY(gui.session().is_running());
        QVERIFY(m_desk->wait_run_end());
        QCOMPARE(sent(*m_desk->controller), QStringList{framed("SET 2 85")});
        QCOMPARE(editor()->toPlainText(), QStringLiteral("arm.set_joint(3, 95)"));
    }

    void save_writes_the_text_and_one_more_line_feed() {
        desk(false);
        const QString path = m_dir.filePath(QStringLiteral("пример.py"));
        m_desk->chosen_file = path;
        button(QStringLiteral("Сохранить в файл..."))->click();
        QCOMPARE(read_bytes(path), QString::fromUtf16(PROGRAM_CODE_EXAMPLE).toUtf8() + "\n");
        QCOMPARE(read_bytes(path).count('\n'), 20);
        QCOMPARE(log(), QStringLiteral("Скрипт сохранён: %1\n").arg(path));
        const FileRequest request = m_desk->file_requests.takeLast();
        QVERIFY(request.save);
        QCOMPARE(request.default_suffix, QStringLiteral("py"));
        QCOMPARE(request.types.size(), 1);
        QCOMPARE(request.types[0].name, QStringLiteral("Python"));
        QCOMPARE(request.types[0].pattern, QStringLiteral("*.py"));
    }

    void load_data() {
        QTest::addColumn<QByteArray>("content");  // null: no such file
        QTest::addColumn<QString>("shown");       // null: the editor stays as it was
        QTest::addColumn<QString>("error");       // the reason in the status line after a failure
        // The one line feed that a save appends is dropped, whatever line end it came as.
        QTest::newRow("line ends") << QByteArray("a = 1\r\nb = 2\rc = 3\n\r\n")
                                   << QStringLiteral("a = 1\nb = 2\nc = 3\n") << QString();
        QTest::newRow("no final line feed")
            << QByteArray("a = 1\nb = 2") << QStringLiteral("a = 1\nb = 2") << QString();
        QTest::newRow("UTF-8 with a byte-order mark")
            << QByteArray("\xEF\xBB\xBF# комментарий") << QStringLiteral("\uFEFF# комментарий") << QString();
        QTest::newRow("not UTF-8") << QByteArray("# \xCF\xF0\xE8\xE2\xE5\xF2\n") << QString()
                                   << QStringLiteral("not valid UTF-8 text");
        // The decoder would drop the last, incomplete character without a word.
        QTest::newRow("cut short in a character")
            << QByteArray("# шаг\xD0") << QString() << QStringLiteral("not valid UTF-8 text");
        QTest::newRow("missing file")
            << QByteArray() << QString() << QStringLiteral("No such file or directory");
    }
    void load() {
        QFETCH(QByteArray, content);
        QFETCH(QString, shown);
        QFETCH(QString, error);
        ManipulatorGUI& gui = desk(false);
        editor()->setPlainText(QStringLiteral("было"));
        const QString path = m_dir.filePath(QStringLiteral("script.py"));
        QFile::remove(path);
        if (!content.isNull()) write_bytes(path, content);
        m_desk->chosen_file = path;
        button(QStringLiteral("Открыть из файла..."))->click();
        const FileRequest request = m_desk->file_requests.takeLast();
        QVERIFY(!request.save);
        QCOMPARE(request.types.size(), 2);
        QCOMPARE(request.types[0].pattern, QStringLiteral("*.py"));
        QCOMPARE(request.types[1].name, QStringLiteral("Все файлы"));
        if (shown.isNull()) {
            QCOMPARE(editor()->toPlainText(), QStringLiteral("было"));
            QCOMPARE(log(), QString());
            QCOMPARE(testing::status(gui), QStringLiteral("Ошибка: %1: %2").arg(path, error));
            return;
        }
        QCOMPARE(editor()->toPlainText(), shown);
        QCOMPARE(log(), QStringLiteral("Скрипт загружен: %1\n").arg(path));
        QCOMPARE(testing::status(gui), QStringLiteral("Не подключено"));
        // Both the deletion and the insertion can be undone.
        editor()->undo();
        QCOMPARE(editor()->toPlainText(), QString());
        editor()->undo();
        QCOMPARE(editor()->toPlainText(), QStringLiteral("было"));
    }

    // Saving appends a line feed and opening drops one: a script goes round unchanged.
    void save_and_open_give_back_the_same_file() {
        desk(false);
        const QString path = m_dir.filePath(QStringLiteral("круг.py"));
        m_desk->chosen_file = path;
        button(QStringLiteral("Сохранить в файл..."))->click();
        const QByteArray saved = read_bytes(path);
        QCOMPARE(saved, QString::fromUtf16(PROGRAM_CODE_EXAMPLE).toUtf8() + "\n");
        for (int round = 0; round < 3; ++round) {
            editor()->clear();
            button(QStringLiteral("Открыть из файла..."))->click();
            QCOMPARE(editor()->toPlainText(), QString::fromUtf16(PROGRAM_CODE_EXAMPLE));
            button(QStringLiteral("Сохранить в файл..."))->click();
            QCOMPARE(read_bytes(path), saved);
        }
    }

    void failed_saves_show_the_error_data() {
        QTest::addColumn<QString>("name");  // under the test's directory
        QTest::addColumn<QString>("error");
        QTest::newRow("missing folder")
            << QStringLiteral("нет/скрипт.py") << QStringLiteral("No such file or directory");
        // A folder where the file would go; root may write anywhere, but not over a folder.
        QTest::newRow("folder in the file's place")
            << QStringLiteral("папка.py") << QStringLiteral("Is a directory");
    }
    void failed_saves_show_the_error() {
        QFETCH(QString, name);
        QFETCH(QString, error);
        ManipulatorGUI& gui = desk(false);
        const QString path = m_dir.filePath(name);
        QDir(m_dir.path()).mkpath(QStringLiteral("папка.py"));
        m_desk->chosen_file = path;
        button(QStringLiteral("Сохранить в файл..."))->click();
        QCOMPARE(testing::status(gui), QStringLiteral("Ошибка: %1: %2").arg(path, error));
        QCOMPARE(log(), QString());
        QVERIFY(!QFileInfo(path).isFile());
        QCOMPARE(editor()->toPlainText(), QString::fromUtf16(PROGRAM_CODE_EXAMPLE));
    }

    // "Ошибка: …" of a failed save or open stays until that command succeeds, which brings back
    // what the status line showed before, unless something else has written there meanwhile. The
    // program files of the auto mode behave the same.
    void a_success_takes_back_its_commands_failure_data() {
        QTest::addColumn<int>("frame");        // 1: the auto mode, 2: the programming mode
        QTest::addColumn<QString>("command");  // its button
        QTest::addColumn<QString>("other");    // the frame's other file command
        const QString save = QStringLiteral("Сохранить в файл...");
        QTest::newRow("program save") << 1 << save << QStringLiteral("Загрузить из файла...");
        QTest::newRow("program load") << 1 << QStringLiteral("Загрузить из файла...") << save;
        QTest::newRow("script save") << 2 << save << QStringLiteral("Открыть из файла...");
        QTest::newRow("script load") << 2 << QStringLiteral("Открыть из файла...") << save;
    }
    void a_success_takes_back_its_commands_failure() {
        QFETCH(int, frame);
        QFETCH(QString, command);
        QFETCH(QString, other);
        ManipulatorGUI& gui = desk(false);
        const QString good = m_dir.filePath(frame == 1 ? QStringLiteral("ok.json") : QStringLiteral("ok.py"));
        write_bytes(good, frame == 1 ? "[]" : "x = 1\n");
        const QString bad = m_dir.filePath(QStringLiteral("нет/такого"));
        const QString also_bad = m_dir.filePath(QStringLiteral("нет/другого"));
        auto press = [&](const QString& text, const QString& file) {
            m_desk->chosen_file = file;
            testing::button(*testing::frame(gui, frame), text)->click();
        };
        auto failure = [](const QString& path) {
            return QStringLiteral("Ошибка: %1: No such file or directory").arg(path);
        };
        auto status = [&] { return testing::status(gui); };

        press(command, bad);
        QCOMPARE(status(), failure(bad));
        // Neither a cancelled dialog nor the other command's success takes it back.
        press(command, QString());
        press(other, good);
        QCOMPARE(status(), failure(bad));
        press(command, good);
        QCOMPARE(status(), QStringLiteral("Не подключено"));

        // Written over, the failure is gone already; the success leaves the newer text.
        press(command, bad);
        testing::button(gui, QStringLiteral("Отпустить (RELEASE)"))->click();
        press(command, good);
        QCOMPARE(status(), QStringLiteral("Сначала подключитесь"));

        // Each command takes back only its own failure.
        press(command, bad);
        press(other, also_bad);
        QCOMPARE(status(), failure(also_bad));
        press(command, good);
        QCOMPARE(status(), failure(also_bad));
        press(other, good);
        QCOMPARE(status(), QStringLiteral("Сначала подключитесь"));
    }

    void cancelled_dialogs_change_nothing() {
        desk(false);
        m_desk->chosen_file.clear();
        button(QStringLiteral("Сохранить в файл..."))->click();
        button(QStringLiteral("Открыть из файла..."))->click();
        QCOMPARE(m_desk->file_requests.size(), 2);
        QCOMPARE(editor()->toPlainText(), QString::fromUtf16(PROGRAM_CODE_EXAMPLE));
        QCOMPARE(log(), QString());
    }
};

DESK_TEST_MAIN(GuiScriptTest)
#include "gui_script_test.moc"
