// The desk with the emulator, over a fake emulator module: opening it and its failures, the frame
// step and the release of a closed or failing emulator, the targets from every road (sliders,
// arrow buttons, hotkeys, position reports, runs, Home), and the simulation's warnings in the log.

#include <QElapsedTimer>
#include <QLibrary>
#include <QTest>
#include <cmath>

#include "desk_test.h"
#include "manipulator_sdk/program.h"
#include "paths.h"

using namespace manipulator_desk;
using manipulator_desk::testing::DeskFixture;
using manipulator_desk::testing::FakeViewerRecord;
using manipulator_desk::testing::NO_CONTROLLER;
using manipulator_desk::testing::sent;
using manipulator_desk::testing::targets;

namespace {

// Joint 1 limited to 80..100.
const char CALIBRATION[] = R"({"joint_safe_range_deg": {"1": [80, 100]}})";

const QString OPEN = QStringLiteral("Открыть 3D-эмулятор");
const QString PLAY = QStringLiteral("▶ Воспроизвести");

std::vector<int> all(int angle) { return std::vector<int>(5, angle); }

// A program of one blended joint step.
manipulator_sdk::Program joint_step(int joint, int angle) {
    manipulator_sdk::MoveJoint step;
    step.angles = {{joint, manipulator_sdk::Number(angle)}};
    step.blend = true;
    return {step};
}

}  // namespace

class GuiEmulatorTest : public testing::DeskTest {
    Q_OBJECT

    void press_open() { testing::button(*m_desk->gui, OPEN)->click(); }

    // Presses the play button with a program that would move joint 1.
    void press_play() {
        GuiTestAccess::set_program(*m_desk->gui, joint_step(1, 95));
        testing::button(*m_desk->gui, PLAY)->click();
    }

private slots:
    void initTestCase() { QVERIFY(testing::use_calibration(CALIBRATION)); }

    void opening_takes_the_sliders_values_and_steps_frames() {
        ManipulatorGUI& gui = desk(false);
        // A drag can leave a fraction: the emulator gets it as it is.
        testing::slider(gui, 0)->setValue(3784);
        testing::slider(gui, 4)->setValue(12000);
        const QString status = testing::status(gui);
        const QString log = testing::log(gui);
        FakeViewerRecord& viewer = m_desk->open_emulator();
        QCOMPARE(targets(viewer), (QList<double>{37.84, 90, 90, 90, 120}));
        QCOMPARE(m_desk->viewer_module.data_dirs, std::vector<std::string>{base_dir().toStdString()});
        QCOMPARE(testing::status(gui), status);
        QCOMPARE(testing::log(gui), log);
        QTRY_VERIFY_WITH_TIMEOUT(viewer.frames >= 3, testing::EFFECT_TIMEOUT_MS);
        // The frame step waits 16 ms after each frame, and like every timer of the window it keeps
        // its time to the millisecond: ten more frames take at least nine whole such waits.
        for (const QTimer* timer : gui.findChildren<QTimer*>(Qt::FindDirectChildrenOnly))
            QCOMPARE(timer->timerType(), Qt::PreciseTimer);
        const int frames = viewer.frames;
        QElapsedTimer clock;
        clock.start();
        QTRY_VERIFY_WITH_TIMEOUT(viewer.frames >= frames + 10, testing::EFFECT_TIMEOUT_MS);
        QVERIFY2(clock.elapsed() >= 9 * VIEWER_STEP_MS, qPrintable(QString::number(clock.elapsed())));

        press_open();
        QCOMPARE(testing::status(gui), QStringLiteral("3D-эмулятор уже открыт"));
        QCOMPARE(m_desk->viewer_module.viewers.size(), std::size_t(1));
        QCOMPARE(m_desk->viewer_module.loads, 1);
        QCOMPARE(viewer.destroys, 0);
    }

    void load_failure_shows_the_loaders_text_and_a_later_request_tries_again() {
        m_desk = std::make_unique<DeskFixture>();
        int loads = 0;
        const QString missing = QDir(QDir::tempPath()).filePath(QStringLiteral("no-such-emulator-dir"));
        m_desk->load_viewer = [&]() -> ViewerModuleResult {
            if (++loads < 3) return load_viewer_module(missing);
            return m_desk->viewer_module.load();
        };
        ManipulatorGUI& gui = m_desk->build();
        QLibrary absent(QDir(missing).filePath(QStringLiteral("robot_viewer")));
        QVERIFY(!absent.load());
        const QString expected = QStringLiteral("Qt 3D не установлен: ") + absent.errorString();
        for (int press = 1; press <= 2; ++press) {
            press_open();
            QCOMPARE(loads, press);
            QCOMPARE(testing::status(gui), expected);
            QCOMPARE(gui.session().viewer(), nullptr);
        }
        QCOMPARE(testing::log(gui), QString());
        m_desk->open_emulator();
        QVERIFY(gui.session().viewer() != nullptr);
    }

    void missing_model_shows_its_text_in_the_status_line_and_the_log() {
        ManipulatorGUI& gui = desk(false);
        const std::string text =
            "Не найдена модель /x/assets/my_robot.glb.\nЭкспортируй манипулятор из Blender в glTF Binary "
            "(.glb)";
        m_desk->viewer_module.next_status = robot_viewer::CreateStatus::model_not_found;
        m_desk->viewer_module.next_message = text;
        press_open();
        QCOMPARE(testing::status(gui), QString::fromStdString(text));
        QCOMPARE(testing::log(gui), QString::fromStdString(text) + QLatin1Char('\n'));
        QCOMPARE(gui.session().viewer(), nullptr);
        // No emulator and no board: a run is refused.
        press_play();
        QCOMPARE(testing::status(gui), NO_CONTROLLER);
        QVERIFY(!gui.session().is_running());
        // The next request builds afresh.
        m_desk->viewer_module.next_status = robot_viewer::CreateStatus::ok;
        m_desk->open_emulator();
        QCOMPARE(m_desk->viewer_module.data_dirs.size(), std::size_t(2));
    }

    void other_build_failure_changes_neither_status_nor_log() {
        ManipulatorGUI& gui = desk(false);
        m_desk->viewer_module.next_status = robot_viewer::CreateStatus::failed;
        m_desk->viewer_module.next_message = "robot_viewer: no display";
        press_open();
        QCOMPARE(testing::status(gui), QStringLiteral("Не подключено"));
        QCOMPARE(testing::log(gui), QString());
        QCOMPARE(gui.session().viewer(), nullptr);
        m_desk->viewer_module.next_status = robot_viewer::CreateStatus::ok;
        m_desk->open_emulator();
        QVERIFY(gui.session().viewer() != nullptr);
    }

    void closed_emulator_is_released_at_the_next_frame_step() {
        ManipulatorGUI& gui = desk(false);
        FakeViewerRecord& viewer = m_desk->open_emulator();
        QTRY_VERIFY_WITH_TIMEOUT(viewer.frames >= 1, testing::EFFECT_TIMEOUT_MS);
        viewer.closed = true;
        // Until the next frame step the slot still holds it.
        press_open();
        QCOMPARE(testing::status(gui), QStringLiteral("3D-эмулятор уже открыт"));
        QCOMPARE(gui.session().player_controller().get(), &gui.session().sim_controller());
        QTRY_COMPARE_WITH_TIMEOUT(gui.session().viewer(), nullptr, testing::EFFECT_TIMEOUT_MS);
        QCOMPARE(viewer.destroys, 1);
        QVERIFY(viewer.deleted);
        // No frame step follows: two incoming polls are one poll period apart, time for three.
        const int frames = viewer.frames;
        m_desk->wait_poll(2);
        QCOMPARE(viewer.frames, frames);
        press_play();
        QCOMPARE(testing::status(gui), NO_CONTROLLER);
        QVERIFY(!gui.session().is_running());

        // A new emulator with the sliders' values.
        testing::slider(gui, 2)->setValue(4000);
        FakeViewerRecord& reopened = m_desk->open_emulator();
        QCOMPARE(targets(reopened), (QList<double>{90, 90, 40, 90, 90}));
        QTRY_VERIFY_WITH_TIMEOUT(reopened.frames >= 1, testing::EFFECT_TIMEOUT_MS);
    }

    void failed_frame_releases_the_emulator() {
        ManipulatorGUI& gui = desk(false);
        FakeViewerRecord& viewer = m_desk->open_emulator();
        viewer.fail_frames = true;
        QTRY_COMPARE_WITH_TIMEOUT(gui.session().viewer(), nullptr, testing::EFFECT_TIMEOUT_MS);
        QCOMPARE(viewer.frames, 1);
        QCOMPARE(viewer.destroys, 1);
        QVERIFY(viewer.deleted);
        m_desk->wait_poll(2);
        QCOMPARE(viewer.frames, 1);
        m_desk->open_emulator();
    }

    void manual_moves_set_targets_in_the_simulation() {
        ManipulatorGUI& gui = desk(false);
        FakeViewerRecord& viewer = m_desk->open_emulator();
        testing::slider(gui, 0)->setValue(4450);
        testing::arrow(gui, 3, +1)->click();
        testing::arrow(gui, 4, -1)->click();
        QCOMPARE(targets(viewer), (QList<double>{44, 90, 90, 92, 88}));
        // Their commands went to the board's controller, which is not connected; the simulated
        // arm keeps its angles.
        QCOMPARE(testing::status(gui), QStringLiteral("Сначала подключитесь"));
        QCOMPARE(gui.session().sim_controller().get_positions(), std::optional(all(90)));
        QCOMPARE(testing::log(gui), QString());
    }

    void hotkeys_set_targets() {
        ManipulatorGUI& gui = shown_desk(true);
        FakeViewerRecord& viewer = m_desk->open_emulator();
        QWidget* focused = testing::slider(gui, 4);
        focused->setFocus();
        testing::press_key(focused, QStringLiteral("a"));
        testing::press_key(focused, QStringLiteral("x"));
        QCOMPARE(targets(viewer), (QList<double>{90, 92, 88, 90, 90}));
        QCOMPARE(sent(*m_desk->controller).size(), 2);
    }

    // What the sliders, arrow buttons and hotkeys command, the arm takes limited to the joint's
    // safe range (80..100 for joint 1), and so does the model: on opening, too. The board's own
    // reports reach the model as they are.
    void manual_targets_stop_at_the_safe_range_data() {
        QTest::addColumn<bool>("connected");
        QTest::newRow("simulation") << false;
        QTest::newRow("board") << true;
    }
    void manual_targets_stop_at_the_safe_range() {
        QFETCH(bool, connected);
        ManipulatorGUI& gui = shown_desk(connected);
        QSlider* slider = testing::slider(gui, 1);
        slider->setValue(15000);
        FakeViewerRecord& viewer = m_desk->open_emulator();
        QCOMPARE(targets(viewer), (QList<double>{90, 100, 90, 90, 90}));
        slider->setValue(3000);
        QCOMPARE(targets(viewer)[1], 80.0);
        slider->setValue(9550);
        QCOMPARE(targets(viewer)[1], 96.0);
        testing::arrow(gui, 1, +1)->click();
        testing::arrow(gui, 1, +1)->click();
        testing::arrow(gui, 1, +1)->click();
        QCOMPARE(testing::angle_label(gui, 1), QStringLiteral("102"));
        QCOMPARE(targets(viewer)[1], 100.0);
        QWidget* focused = testing::slider(gui, 4);
        focused->setFocus();
        slider->setValue(8000);
        testing::press_key(focused, QStringLiteral("z"));
        QCOMPARE(targets(viewer)[1], 80.0);
        testing::press_key(focused, QStringLiteral("a"));
        testing::press_key(focused, QStringLiteral("a"));
        QCOMPARE(targets(viewer)[1], 82.0);

        m_desk->receive({QStringLiteral("POS 90 150 90 90 0")});
        QCOMPARE(targets(viewer), (QList<double>{90, 150, 90, 90, 0}));
    }

    void position_reports_set_targets() {
        ManipulatorGUI& gui = desk(true);
        FakeViewerRecord& viewer = m_desk->open_emulator();
        m_desk->receive({QStringLiteral("POS 10 20 30 40 50")});
        QCOMPARE(targets(viewer), (QList<double>{10, 20, 30, 40, 50}));
        // Right after a nudge the slider stays, the emulator follows the report all the same.
        testing::arrow(gui, 1, +1)->click();
        m_desk->receive({QStringLiteral("POS 11 21")});
        QCOMPARE(testing::slider(gui, 1)->value(), 2200);
        QCOMPARE(targets(viewer), (QList<double>{11, 21, 30, 40, 50}));
        // A board that does not know its position, and a report that is no report, move nothing.
        m_desk->receive({QStringLiteral("POS 1 2 3 4 5 ?"), QStringLiteral("POS ? 2 3 4 5"),
                         QStringLiteral("POS 1 2 x 4 5")});
        QCOMPARE(targets(viewer), (QList<double>{11, 21, 30, 40, 50}));
    }

    void run_angles_reach_the_emulator_in_order() {
        ManipulatorGUI& gui = desk(true);
        FakeViewerRecord& viewer = m_desk->open_emulator();
        auto& queue = gui.session().viewer_angle_queue();
        queue.put({1, 150});
        queue.put({3, 45});
        queue.put({1, 120});
        QTRY_VERIFY_WITH_TIMEOUT(queue.empty(), testing::EFFECT_TIMEOUT_MS);
        QCOMPARE(targets(viewer), (QList<double>{90, 120, 90, 45, 90}));
    }

    void program_run_in_the_simulation() {
        // Safe range 80..100 for joint 1: the simulated arm keeps 100 and warns, and the model
        // shows the arm at 100 too.
        ManipulatorGUI& gui = desk(false);
        FakeViewerRecord& viewer = m_desk->open_emulator();
        GuiTestAccess::set_program(gui, joint_step(1, 150));
        testing::button(gui, PLAY)->click();
        QVERIFY(m_desk->wait_run_end());
        QCOMPARE(gui.session().sim_controller().get_positions(),
                 std::optional(std::vector<int>{90, 100, 90, 90, 90}));
        const QString warning = QStringLiteral("WARN сустав 1: 150 вне [80,100], подрезан до 100");
        QCOMPARE(testing::log(gui), QStringLiteral("< %1\nПрограмма выполнена.\n").arg(warning));
        QCOMPARE(testing::error_field(gui), warning);
        QCOMPARE(targets(viewer)[1], 100.0);
        // Nothing went to the board, and the sliders did not follow.
        QVERIFY(m_desk->controller->sent().empty());
        QCOMPARE(testing::slider(gui, 1)->value(), 9000);
    }

    void home_in_the_simulation() {
        ManipulatorGUI& gui = desk(false);
        FakeViewerRecord& viewer = m_desk->open_emulator();
        testing::slider(gui, 0)->setValue(3000);
        gui.session().sim_controller().set_joint(2, 95);
        const QString status = testing::status(gui);
        testing::button(gui, QStringLiteral("Домой"))->click();
        QCOMPARE(viewer.homes, 1);
        QCOMPARE(gui.session().sim_controller().get_positions(), std::optional(all(90)));
        // The sliders stay, nothing is logged or shown.
        QCOMPARE(testing::slider(gui, 0)->value(), 3000);
        QCOMPARE(testing::angle_label(gui, 0), QStringLiteral("30"));
        QCOMPARE(testing::log(gui), QString());
        QCOMPARE(testing::status(gui), status);
        // A run then starts from home.
        manipulator_sdk::ProgramPlayer& player = gui.session().player();
        player.set_controller(gui.session().sim_controller());
        QVERIFY(player.sync_from_hardware() == manipulator_sdk::home_angles());
    }

    void home_with_a_board_goes_to_the_board() {
        ManipulatorGUI& gui = desk(true);
        FakeViewerRecord& viewer = m_desk->open_emulator();
        gui.session().sim_controller().set_joint(2, 95);
        testing::button(gui, QStringLiteral("Домой"))->click();
        QCOMPARE(sent(*m_desk->controller), QStringList{QStringLiteral("HOME*84")});
        QCOMPARE(viewer.homes, 0);
        QCOMPARE(gui.session().sim_controller().get_positions(),
                 std::optional(std::vector<int>{90, 90, 95, 90, 90}));
    }

    void closing_the_desk_destroys_an_open_emulator() {
        ManipulatorGUI& gui = desk(false);
        gui.show();
        FakeViewerRecord& viewer = m_desk->open_emulator();
        gui.close();
        QCOMPARE(viewer.destroys, 1);
        QVERIFY(viewer.deleted);
        QCOMPARE(gui.session().viewer(), nullptr);
    }

    void closing_the_desk_leaves_a_closed_emulator_to_the_frame_step() {
        ManipulatorGUI& gui = desk(false);
        gui.show();
        FakeViewerRecord& viewer = m_desk->open_emulator();
        viewer.closed = true;
        gui.close();
        QCOMPARE(viewer.destroys, 0);
        QVERIFY(!viewer.deleted);
        // The window's end releases what is left.
        m_desk->gui.reset();
        QVERIFY(viewer.deleted);
    }
};

QTEST_MAIN(GuiEmulatorTest)
#include "gui_emulator_test.moc"
