// Teach mode: the auto frame, capture, removal and clearing, program files with their failures,
// program runs on a board and in the simulation and their refusals, and the block editor's launch.

#include <sys/resource.h>

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

#include "desk_test.h"
#include "manipulator_sdk/protocol.h"
#include "paths.h"

using namespace manipulator_desk;
using manipulator_desk::testing::EFFECT_TIMEOUT_MS;
using manipulator_desk::testing::FakeViewerRecord;
using manipulator_desk::testing::framed;
using manipulator_desk::testing::NO_CONTROLLER;
using manipulator_desk::testing::read_bytes;
using manipulator_desk::testing::sent;
using manipulator_desk::testing::write_bytes;

namespace {

// Builds a joint move that gives each angle to the joint of its position, so pose({10, 11}) moves
// joint 0 to 10 and joint 1 to 11; joints past the last angle given are left out of the step, not
// set to zero.
manipulator_sdk::MoveJoint pose(std::initializer_list<int> angles) {
    manipulator_sdk::MoveJoint step;
    int joint = 0;
    for (int angle : angles) step.angles.emplace_back(joint++, manipulator_sdk::Number(angle));
    return step;
}

// The text the program list is expected to show for a step, taken from the SDK's own text form of
// it, so the expectations follow whatever that form is.
QString entry(const manipulator_sdk::Step& step) {
    return QString::fromStdString(manipulator_sdk::to_string(step));
}

}  // namespace

// Teach-mode checks on a desk built by DeskTest's desk() or shown_desk(); m_dir is one temporary
// folder that every file-writing slot, data rows included, shares for the class's lifetime.
class GuiTeachTest : public testing::DeskTest {
    Q_OBJECT

    QTemporaryDir m_dir;

    // A button of the auto frame (the programming frame has buttons of the same texts).
    QPushButton* button(const QString& text) const {
        // Frame 1 is searched, not the whole window, so that a text shared with the programming
        // frame finds exactly one button.
        return testing::button(*testing::frame(*m_desk->gui, 1), text);
    }
    // The texts the program list currently shows, in row order.
    QStringList entries() const { return testing::program_entries(*m_desk->gui); }

    // The list shows `program`, entry by entry, with nothing selected.
    void shows(const manipulator_sdk::Program& program) const {
        // The model's program and the on-screen texts are compared separately, so a list that
        // drifts from its program fails even when the program itself is right.
        QCOMPARE(GuiTestAccess::program(*m_desk->gui), program);
        QStringList texts;
        for (const auto& step : program) texts.append(entry(step));
        QCOMPARE(entries(), texts);
        QVERIFY(!testing::program_entry_selected(*m_desk->gui));
    }

private slots:
    // Built without a board, as desk(false); only the frame's layout, texts and list settings are
    // checked.
    void auto_frame_layout() {
        ManipulatorGUI& gui = desk(false);
        QWidget* frame = testing::frame(gui, 1);
        const auto labels = frame->findChildren<QLabel*>();
        // Exactly one label: a second hint added to the frame fails here.
        QCOMPARE(labels.size(), 1);
        QCOMPARE(labels.front()->text(),
                 QStringLiteral("Автоматический режим — воспроизводит список шагов ниже.\n"
                                "Обучение — жми «Запомнить точку», подвигав ползунки в Ручном режиме."));
        QStringList texts;
        for (QPushButton* button : frame->findChildren<QPushButton*>()) texts.append(button->text());
        // The list comparison is order-sensitive, so it pins the order in which findChildren
        // returns the seven buttons.
        QCOMPARE(texts,
                 (QStringList{QStringLiteral("Запомнить точку"), QStringLiteral("Удалить выбранное"),
                              QStringLiteral("Очистить"), QStringLiteral("▶ Воспроизвести"),
                              QStringLiteral("Сохранить в файл..."), QStringLiteral("Загрузить из файла..."),
                              QStringLiteral("Открыть Blockly-редактор")}));
        QListView* list = testing::program_list(gui);
        QCOMPARE(list->selectionMode(), QAbstractItemView::SingleSelection);
        QCOMPARE(list->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        // A fresh desk lists no steps.
        QCOMPARE(list->model()->rowCount(), 0);
    }

    void capture_rounds_the_sliders_data() {
        QTest::addColumn<QList<int>>("sliders");  // hundredths of a degree
        QTest::addColumn<QList<int>>("angles");
        // Slider values are divided by 100 and rounded half to even: 9050 is 90.5 and gives 90,
        // 9150 is 91.5 and gives 92, 4450 gives 44 and 4550 gives 46.
        QTest::newRow("halves to even")
            << QList<int>{9050, 9150, 4450, 4550, 9000} << QList<int>{90, 92, 44, 46, 90};
        // The ends of the range and values just off a half: 1249 is 12.49 and gives 12, 1251 gives
        // 13, 17999 is 179.99 and gives 180.
        QTest::newRow("limits and fractions")
            << QList<int>{0, 18000, 1249, 1251, 17999} << QList<int>{0, 180, 12, 13, 180};
    }
    void capture_rounds_the_sliders() {
        QFETCH(QList<int>, sliders);
        QFETCH(QList<int>, angles);
        ManipulatorGUI& gui = desk(false);
        // All five joint sliders are set before either capture, so both captures read the same
        // pose.
        for (int j = 0; j < 5; ++j) testing::slider(gui, j)->setValue(sliders[j]);
        const QString status = testing::status(gui);
        const QString before = log();
        // The auto frame's button, then the manual frame's: the same capture, needing no board.
        testing::button(*testing::frame(gui, 1), QStringLiteral("Запомнить точку"))->click();
        testing::button(*testing::frame(gui, 0), QStringLiteral("Запомнить точку"))->click();
        // Both clicks must yield the same step, built from the rounded angles of the row.
        const manipulator_sdk::MoveJoint expected =
            pose({angles[0], angles[1], angles[2], angles[3], angles[4]});
        QCOMPARE(GuiTestAccess::program(gui), (manipulator_sdk::Program{expected, expected}));
        for (const auto& step : GuiTestAccess::program(gui)) {
            const auto& captured = std::get<manipulator_sdk::MoveJoint>(step);
            // Every captured step is unblended and holds whole-number angles only, whatever
            // fraction its slider had.
            QVERIFY(!captured.blend);
            for (const auto& [joint, angle] : captured.angles) QVERIFY(angle.is_integer());
        }
        // Two identical entries, one per click, and no row left selected afterwards.
        QCOMPARE(entries(), QStringList(2, entry(expected)));
        QVERIFY(!testing::program_entry_selected(gui));
        // No text anywhere.
        QCOMPARE(testing::status(gui), status);
        QCOMPARE(log(), before);
    }

    // A capture or a removal changes one entry of the list and a load or clearing all of them; the
    // list tells its view exactly which (the tester fails on a row announced that did not change),
    // so that every entry on screen stays that of its step.
    void the_list_follows_every_change() {
        ManipulatorGUI& gui = shown_desk(false);
        // In QtTest mode the tester turns any inconsistent model signal into a failure of this
        // slot, for every change made below while it lives.
        QAbstractItemModelTester tester(testing::program_list(gui)->model(),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        manipulator_sdk::Program program{pose({1}), pose({2}), pose({3}), pose({4}), pose({5})};
        GuiTestAccess::set_program(gui, program);
        shows(program);

        // Slider value (10 + j) * SLIDER_SCALE reads back as angle 10 + j, so the capture below
        // yields pose({10, 11, 12, 13, 14}).
        for (int j = 0; j < 5; ++j) testing::slider(gui, j)->setValue((10 + j) * SLIDER_SCALE);
        button(QStringLiteral("Запомнить точку"))->click();
        program.push_back(pose({10, 11, 12, 13, 14}));
        shows(program);

        // The first entry, one in the middle, the last one.
        for (int row : {0, 2, 3}) {
            testing::select_program_entry(gui, row);
            button(QStringLiteral("Удалить выбранное"))->click();
            program.erase(program.begin() + row);
            shows(program);
        }
        // A capture with a row selected still appends at the end, and shows() checks that the
        // selection is dropped.
        testing::select_program_entry(gui, 1);
        button(QStringLiteral("Запомнить точку"))->click();
        program.push_back(pose({10, 11, 12, 13, 14}));
        shows(program);

        // Loads of a longer and of a shorter program than the one listed.
        for (const manipulator_sdk::Program& file :
             {manipulator_sdk::Program{pose({7}), manipulator_sdk::Wait{1}, pose({8}),
                                       manipulator_sdk::Gripper{9}, pose({9}), manipulator_sdk::Wait{2}},
              manipulator_sdk::Program{manipulator_sdk::Gripper{40}}}) {
            // The path that the next file-dialog request answers with.
            m_desk->chosen_file = m_dir.filePath(QStringLiteral("program.json"));
            write_bytes(m_desk->chosen_file,
                        QByteArray::fromStdString(manipulator_sdk::program_to_json(file)));
            // A selected row before the load; the load must clear it.
            testing::select_program_entry(gui, 0);
            button(QStringLiteral("Загрузить из файла..."))->click();
            shows(file);
        }
        // Clearing removes all rows at once and leaves an empty program.
        button(QStringLiteral("Очистить"))->click();
        shows({});
    }

    void remove_and_clear() {
        ManipulatorGUI& gui = desk(false);
        // A fractional wait between two poses, so the removed middle row is not a pose.
        const manipulator_sdk::Program program{pose({1}), manipulator_sdk::Wait{manipulator_sdk::Number(2.5)},
                                               pose({3})};
        GuiTestAccess::set_program(gui, program);
        QPushButton* remove = button(QStringLiteral("Удалить выбранное"));
        // Nothing selected: nothing removed.
        remove->click();
        QCOMPARE(GuiTestAccess::program(gui), program);
        QCOMPARE(entries().size(), 3);

        // Row 1 is the wait; the two poses around it must remain in order.
        testing::select_program_entry(gui, 1);
        remove->click();
        QCOMPARE(GuiTestAccess::program(gui), (manipulator_sdk::Program{program[0], program[2]}));
        QCOMPARE(entries(), (QStringList{entry(program[0]), entry(program[2])}));
        QVERIFY(!testing::program_entry_selected(gui));

        button(QStringLiteral("Очистить"))->click();
        QVERIFY(GuiTestAccess::program(gui).empty());
        QCOMPARE(entries(), QStringList());
        // Neither removal nor clearing writes to the log.
        QCOMPARE(log(), QString());
    }

    void save_and_load_round_trip() {
        ManipulatorGUI& gui = desk(false);
        // One step of each kind, with fractional numbers, so the file round trip covers every step
        // type.
        const manipulator_sdk::Program program{
            pose({90, 92, 44, 46, 0}), manipulator_sdk::MovePTP{130, 0, manipulator_sdk::Number(90.0)},
            manipulator_sdk::MoveLine{1, 2, 3, 90, manipulator_sdk::Number(0.5)},
            manipulator_sdk::Gripper{30}, manipulator_sdk::Wait{manipulator_sdk::Number(0.25)}};
        GuiTestAccess::set_program(gui, program);
        // A Cyrillic file name, so the path passes through the save and load and the log line
        // unchanged.
        const QString path = m_dir.filePath(QStringLiteral("программа.json"));
        m_desk->chosen_file = path;
        button(QStringLiteral("Сохранить в файл..."))->click();
        // The file holds exactly the SDK's JSON text of the program, byte for byte.
        QCOMPARE(read_bytes(path), QByteArray::fromStdString(manipulator_sdk::program_to_json(program)));
        QCOMPARE(log(), QStringLiteral("Программа сохранена: %1\n").arg(path));
        // Each dialog request is recorded; the last one is the save's, whose filter must offer
        // only JSON files.
        const FileRequest save = m_desk->file_requests.takeLast();
        QVERIFY(save.save);
        QCOMPARE(save.default_suffix, QStringLiteral("json"));
        QCOMPARE(save.types.size(), 1);
        QCOMPARE(save.types[0].name, QStringLiteral("Программа JSON"));
        QCOMPARE(save.types[0].pattern, QStringLiteral("*.json"));

        button(QStringLiteral("Очистить"))->click();
        // The load answers with the same path, so it reads back the file just saved.
        button(QStringLiteral("Загрузить из файла..."))->click();
        QCOMPARE(GuiTestAccess::program(gui), program);
        QCOMPARE(entries().size(), 5);
        QCOMPARE(entries()[1], entry(program[1]));
        // endsWith, because the log still holds the save line before the load line.
        QVERIFY(log().endsWith(QStringLiteral("Программа загружена: %1\n").arg(path)));
        const FileRequest load = m_desk->file_requests.takeLast();
        QVERIFY(!load.save);
        QCOMPARE(load.types.size(), 1);
        QCOMPARE(load.types[0].pattern, QStringLiteral("*.json"));

        // An empty program saves as the file text of an empty list, replacing the old content.
        button(QStringLiteral("Очистить"))->click();
        // The path still answers the dialog, so the empty program overwrites the five-step file.
        button(QStringLiteral("Сохранить в файл..."))->click();
        QCOMPARE(read_bytes(path), QByteArray::fromStdString(manipulator_sdk::program_to_json({})));
    }

    void cancelled_dialogs_change_nothing() {
        ManipulatorGUI& gui = desk(false);
        GuiTestAccess::set_program(gui, {pose({10})});
        // An empty answer is a cancelled dialog: both requests are still recorded, but the
        // program, list and log stay as they were.
        m_desk->chosen_file.clear();
        button(QStringLiteral("Сохранить в файл..."))->click();
        button(QStringLiteral("Загрузить из файла..."))->click();
        QCOMPARE(m_desk->file_requests.size(), 2);
        QCOMPARE(GuiTestAccess::program(gui), (manipulator_sdk::Program{pose({10})}));
        QCOMPARE(entries().size(), 1);
        QCOMPARE(log(), QString());
    }

    // Each row holds file content that the load must refuse as a whole, leaving the listed program
    // untouched.
    void failed_loads_change_nothing_data() {
        QTest::addColumn<QByteArray>("content");  // null: no file at all
        const QByteArray valid = QByteArray::fromStdString(manipulator_sdk::program_to_json({pose({5})}));
        // A null array means no file is written, so the load meets a missing path.
        QTest::newRow("missing file") << QByteArray();
        // Valid program JSON preceded by a UTF-8 byte-order mark is still refused.
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF") + valid;
        QTest::newRow("not UTF-8") << QByteArray("[{\"type\": \"Wait\", \"seconds\": 1, \"x\": \"\xFF\"}]");
        QTest::newRow("not JSON") << QByteArray("[{\"type\": \"Wait\", \"seconds\": 1}");
        QTest::newRow("not a list") << QByteArray("{\"type\": \"Wait\", \"seconds\": 1}");
        QTest::newRow("unknown step type")
            << QByteArray("[{\"type\": \"Wait\", \"seconds\": 1}, {\"type\": \"Jump\"}]");
        // A known step type without its value is refused, not filled with a default.
        QTest::newRow("a field missing") << QByteArray("[{\"type\": \"Gripper\"}]");
    }
    void failed_loads_change_nothing() {
        QFETCH(QByteArray, content);
        ManipulatorGUI& gui = desk(false);
        const manipulator_sdk::Program program{pose({1, 2}), pose({3, 4})};
        GuiTestAccess::set_program(gui, program);
        const QString path = m_dir.filePath(QStringLiteral("bad.json"));
        // m_dir is shared by all rows, so a file from an earlier row is removed first.
        QFile::remove(path);
        // The null content of the missing-file row skips writing, keeping the path absent.
        if (!content.isNull()) write_bytes(path, content);
        m_desk->chosen_file = path;
        button(QStringLiteral("Загрузить из файла..."))->click();
        // The program and its two entries stay exactly as set, and no log line is written.
        QCOMPARE(GuiTestAccess::program(gui), program);
        QCOMPARE(entries(), (QStringList{entry(program[0]), entry(program[1])}));
        QCOMPARE(log(), QString());
        // Shown where a student looks, as connection errors are; the reason follows the path.
        const QString status = testing::status(gui);
        QVERIFY2(status.startsWith(QStringLiteral("Ошибка: %1: ").arg(path)), qPrintable(status));
        // Longer than the prefix: some reason must follow the path after the colon.
        QVERIFY2(status.size() > QStringLiteral("Ошибка: %1: ").arg(path).size(), qPrintable(status));
    }

    void failed_save_keeps_the_old_file() {
        ManipulatorGUI& gui = desk(false);
        GuiTestAccess::set_program(gui, {pose({7})});
        // A directory that does not exist: nothing written, nothing logged.
        m_desk->chosen_file = m_dir.filePath(QStringLiteral("нет/такой/папки.json"));
        button(QStringLiteral("Сохранить в файл..."))->click();
        // The failed save creates nothing at the chosen path; its status ends with the system's
        // error text.
        QVERIFY(!QFileInfo::exists(m_desk->chosen_file));
        QCOMPARE(testing::status(gui),
                 QStringLiteral("Ошибка: %1: No such file or directory").arg(m_desk->chosen_file));
        // A write that fails part way, as on a full disk: the old content stays whole.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("old.json"));
        write_bytes(path, "old content");
        // Fifty steps, meant to need more room than the 100-byte file-size limit set below allows.
        GuiTestAccess::set_program(gui, manipulator_sdk::Program(50, pose({7})));
        m_desk->chosen_file = path;
        // The current limit is kept so it can be restored after the save.
        struct rlimit saved {};
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of ending the
        // process.
        const auto saved_handler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = saved;
        // Only the soft limit is lowered; the hard limit stays, so the old value can be set again.
        small.rlim_cur = 100;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
        button(QStringLiteral("Сохранить в файл..."))->click();
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, saved_handler);
        QCOMPARE(read_bytes(path), QByteArray("old content"));
        // Only old.json remains: the failed save leaves no partial or extra file in the folder.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("old.json")});
        QCOMPARE(log(), QString());
        // The status names the path and the system's error text for an oversized write.
        QCOMPARE(testing::status(gui), QStringLiteral("Ошибка: %1: File too large").arg(path));
    }

    void play_refusals() {
        ManipulatorGUI& gui = desk(false);
        QPushButton* play = button(QStringLiteral("▶ Воспроизвести"));
        // The stop event is set beforehand so the refusals below can be seen to leave it set.
        gui.session().run_stop_event().set();
        play->click();
        QCOMPARE(testing::status(gui), NO_CONTROLLER);
        // A run alive: without a controller the same text, with one the run's own refusal.
        auto finish = std::make_shared<manipulator_sdk::Event>();
        // The run's body blocks until finish is set or ten seconds pass, keeping a run alive
        // during the two clicks.
        GuiTestAccess::start_run(gui, [finish] { finish->wait(10.0); });
        play->click();
        QCOMPARE(testing::status(gui), NO_CONTROLLER);
        m_desk->controller->force_connected(true);
        play->click();
        QCOMPARE(testing::status(gui), QStringLiteral("Программа уже выполняется"));
        // Lets the held run end before the checks.
        finish->set();
        // Nothing else changed: the stop event stays set, nothing was sent or logged.
        QVERIFY(gui.session().run_stop_event().is_set());
        QVERIFY(sent(*m_desk->controller).isEmpty());
        m_desk->wait_poll();
        QCOMPARE(log(), QString());
    }

    void plays_a_copy_of_the_program() {
        // Built with a board, so the play button runs the program.
        ManipulatorGUI& gui = desk(true);
        GuiTestAccess::set_program(gui, {pose({60, 90, 90, 90, 120}), manipulator_sdk::Gripper{30}});
        const QString status = testing::status(gui);
        button(QStringLiteral("▶ Воспроизвести"))->click();
        // The run is under way as soon as the click returns.
        QVERIFY(gui.session().is_running());
        // Teaching during the run adds to the list, not to the running copy.
        button(QStringLiteral("Запомнить точку"))->click();
        QCOMPARE(entries().size(), 3);
        QVERIFY(m_desk->wait_run_end());
        QCOMPARE(log(), QStringLiteral("Программа выполнена.\n"));
        QCOMPARE(testing::status(gui), status);
        // The pose sends one SET per joint in order; the gripper step sends SET 4 30, on joint 4;
        // nothing of the captured third step is sent.
        QCOMPARE(sent(*m_desk->controller),
                 (QStringList{framed("SET 0 60"), framed("SET 1 90"), framed("SET 2 90"), framed("SET 3 90"),
                              framed("SET 4 120"), framed("SET 4 30")}));
        // A run that ends by itself leaves the stop event unset.
        QVERIFY(!gui.session().run_stop_event().is_set());
    }

    void empty_and_failing_runs_data() {
        QTest::addColumn<bool>("unreachable");
        QTest::addColumn<QString>("outcome");  // the start of the one logged line
        QTest::newRow("empty program") << false << QStringLiteral("Программа выполнена.\n");
        // A point-to-point move that cannot be reached; the expected text pins how the error names
        // the point.
        QTest::newRow("unreachable pose")
            << true
            << QStringLiteral(
                   "Ошибка выполнения программы: Точка (1000.00, 0.00, 0.00) при phi=180.0° "
                   "недостижима");
    }
    void empty_and_failing_runs() {
        QFETCH(bool, unreachable);
        QFETCH(QString, outcome);
        ManipulatorGUI& gui = desk(true);
        // Only the failing row sets a program; the empty row plays the program the desk starts
        // with, which must be empty for its expected outcome.
        if (unreachable) GuiTestAccess::set_program(gui, {manipulator_sdk::MovePTP{1000, 0, 0}, pose({10})});
        button(QStringLiteral("▶ Воспроизвести"))->click();
        QVERIFY(m_desk->wait_run_end());
        QVERIFY2(log().startsWith(outcome), qPrintable(log()));
        // Exactly one line is logged, whichever the outcome.
        QCOMPARE(log().count(QLatin1Char('\n')), 1);
        // The unreachable first step stops the run before any command, so pose({10}) is never sent
        // either.
        QVERIFY(sent(*m_desk->controller).isEmpty());
    }

    void a_stopped_run_reports_success() {
        ManipulatorGUI& gui = desk(true);
        // A wait far longer than the test may take, between two poses.
        GuiTestAccess::set_program(gui, {pose({20}), manipulator_sdk::Wait{3600}, pose({10})});
        button(QStringLiteral("▶ Воспроизвести"))->click();
        // Stopped once under way: after the first pose, in its settle or in the wait.
        QTRY_VERIFY_WITH_TIMEOUT(!sent(*m_desk->controller).isEmpty(), EFFECT_TIMEOUT_MS);
        gui.findChild<QPushButton*>(QStringLiteral("stop_button"))->click();
        QVERIFY(m_desk->wait_run_end());
        // The STOP frame is echoed to the log with its "> " prefix, and a stopped run still logs
        // success.
        QCOMPARE(log(), QStringLiteral("> STOP*66\nПрограмма выполнена.\n"));
        // Only the first pose and the STOP reach the board; the pose after the wait never does.
        QCOMPARE(sent(*m_desk->controller), (QStringList{framed("SET 0 20"), QStringLiteral("STOP*66")}));
    }

    void a_taught_program_plays_in_the_simulation() {
        ManipulatorGUI& gui = desk(false);
        // The simulation is opened before any capture, and its viewer record is kept to check its
        // final targets.
        FakeViewerRecord& viewer = m_desk->open_emulator();
        const QList<QList<int>> poses{{60, 100, 80, 120, 70}, {120, 45, 135, 90, 110}};
        for (const QList<int>& angles : poses) {
            // Slider values are angles times 100, so each capture yields exactly the whole angles
            // listed.
            for (int j = 0; j < 5; ++j) testing::slider(gui, j)->setValue(angles[j] * 100);
            button(QStringLiteral("Запомнить точку"))->click();
        }
        // The sliders back home: they move only the model, never the simulated arm.
        for (int j = 0; j < 5; ++j) testing::slider(gui, j)->setValue(9000);
        // The simulated arm still sits at 90 on every joint, so any change seen after the run
        // comes from the run.
        QCOMPARE(gui.session().sim_controller().get_positions(), std::optional(std::vector<int>(5, 90)));
        button(QStringLiteral("▶ Воспроизвести"))->click();
        QVERIFY(m_desk->wait_run_end());
        QCOMPARE(log(), QStringLiteral("Программа выполнена.\n"));
        // Both the simulated arm and the model end at the last taught pose; nothing went to the board.
        const QList<int>& last = poses.last();
        // The last pose reaches the simulated controller as whole angles and the viewer's targets
        // as the same numbers.
        QCOMPARE(gui.session().sim_controller().get_positions(),
                 std::optional(std::vector<int>(last.begin(), last.end())));
        QCOMPARE(testing::targets(viewer), QList<double>(last.begin(), last.end()));
        // The board's controller gets nothing while the simulation is open.
        QVERIFY(m_desk->controller->sent().empty());
    }

    void the_shipped_example_plays_whole_in_the_simulation() {
        // The example program of the auto start mode on the shipped calibration: every pose in
        // reach and in the safe ranges (a clamp would log its warning line).
        qputenv("MANIP_START_MODE", "auto");
        desk(false);
        qunsetenv("MANIP_START_MODE");
        // The auto start mode must give a non-empty program, or the run below proves nothing.
        QVERIFY(!GuiTestAccess::program(*m_desk->gui).empty());
        m_desk->open_emulator();
        button(QStringLiteral("▶ Воспроизвести"))->click();
        // A longer timeout, since the whole example plays with its settles and waits.
        QVERIFY(m_desk->wait_run_end(60000));
        // Exactly this one line: a clamp warning or a run error would add its own line.
        QCOMPARE(log(), QStringLiteral("Программа выполнена.\n"));
    }

    void block_editor_page_missing() {
        ManipulatorGUI& gui = desk(false);
        // The path where the block editor's page is looked up.
        const QString page = resource({QStringLiteral("blockly"), QStringLiteral("index.html")});
        // Only the missing-page case is checked; with a page present the slot is skipped.
        if (QFileInfo::exists(page)) QSKIP("a block-editor page is installed here");
        button(QStringLiteral("Открыть Blockly-редактор"))->click();
        // The status names the page by its absolute path.
        QCOMPARE(testing::status(gui), QStringLiteral("Не найден ") + QFileInfo(page).absoluteFilePath());
        // The text "Не найден " is 10 characters long, so mid(10) is the path alone, and it must
        // be absolute.
        QVERIFY(QFileInfo(testing::status(gui).mid(10)).isAbsolute());
        // No URL is opened when the page is missing, and nothing is logged.
        QVERIFY(m_desk->opened_urls.isEmpty());
        QCOMPARE(log(), QString());
    }
};

// QTEST_MAIN creates the application and runs the private slots in declaration order, data slots
// feeding their rows.
QTEST_MAIN(GuiTeachTest)
#include "gui_teach_test.moc"
