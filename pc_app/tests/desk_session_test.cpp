// The desk's run state without a window: the controller that a run drives and its gate, the
// refusals of a run, a run's outcome on the outcome queue, the stop, the player's angles for the
// emulator as the arm takes them, and the emulator's targets that the session sets.

#include "desk_session.h"

#include <QTest>
#include <cmath>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "gui_test_access.h"

using namespace manipulator_desk;
using manipulator_desk::testing::FakeViewerModule;
using manipulator_desk::testing::FakeViewerRecord;

namespace {

// Joint 1 limited to 80..100, joint 2 with fractional limits.
const char CALIBRATION[] =
    R"({"joint_safe_range_deg": {"1": [80, 100], "2": [10.5, 170.7], "4": [60, 130]}})";

// A board whose commands can be held on their way: it writes down, in order, the commands that
// reached it and the stop that the gate's close runs.
class HeldController : public manipulator_sdk::Controller {
public:
    bool is_connected() const override { return true; }
    std::optional<std::string> set_joint(int joint, double angle) override {
        return send("SET " + std::to_string(joint) + " " + std::to_string(int(angle)));
    }
    void home() override { send("HOME"); }
    void stop() override { send("STOP"); }
    void hold(std::optional<int>) override { send("HOLD"); }
    void release(std::optional<int>) override { send("RELEASE"); }
    std::string send(const std::string& line) override {
        if (line != "STOP") {
            on_way.set();
            go_on.wait();
        }
        const std::lock_guard lock(mutex);
        received.append(QString::fromStdString(line));
        return line;
    }
    std::optional<std::vector<int>> get_positions(double) override { return std::vector<int>(5, 90); }
    double seconds_since_rx() const override { return 0; }
    manipulator_sdk::LineQueue& incoming() override { return lines; }

    QStringList received_lines() {
        const std::lock_guard lock(mutex);
        return received;
    }

    // Set once a command is held; a command waits until `go_on` is set.
    manipulator_sdk::Event on_way, go_on;

private:
    std::mutex mutex;
    QStringList received;
    manipulator_sdk::LineQueue lines;
};

}  // namespace

class DeskSessionTest : public QObject {
    Q_OBJECT

    std::shared_ptr<testing::FakeArmController> m_controller;
    std::unique_ptr<DeskSession> m_session;
    std::unique_ptr<FakeViewerModule> m_viewers;
    // Set at the end of each test: ends the run threads that the test left waiting.
    std::shared_ptr<manipulator_sdk::Event> m_finish;

    // Puts an emulator of the fake module into the session's slot and gives its record.
    FakeViewerRecord& open_emulator() {
        const auto create = std::get<robot_viewer::CreateFunction>(m_viewers->load());
        auto status = robot_viewer::CreateStatus::failed;
        std::string message;
        m_session->set_viewer(std::unique_ptr<robot_viewer::RobotViewer>(create("", &status, &message)));
        return *m_viewers->viewers.back();
    }

    // Starts a run thread that lasts until the test ends.
    void start_endless_run() {
        GuiTestAccess::start_run(*m_session, [finish = m_finish] { finish->wait(); });
    }

private slots:
    void initTestCase() { QVERIFY(testing::use_calibration(CALIBRATION)); }

    void init() {
        m_controller = std::make_shared<testing::FakeArmController>();
        m_session = std::make_unique<DeskSession>(m_controller);
        m_viewers = std::make_unique<FakeViewerModule>();
        m_finish = std::make_shared<manipulator_sdk::Event>();
    }

    void cleanup() {
        m_finish->set();
        if (auto viewer = m_session->take_viewer()) viewer->destroy();
        m_session.reset();
        m_viewers.reset();
    }

    void player_is_bound_to_the_controller_and_the_stop_event() {
        QCOMPARE(&m_session->player().controller(), m_controller.get());
        QVERIFY(!m_session->player().stop_requested());
        m_session->run_stop_event().set();
        QVERIFY(m_session->player().stop_requested());
    }

    void controller_of_a_run_data() {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<bool>("emulator");
        QTest::addColumn<QString>("chosen");
        QTest::newRow("board alone") << true << false << "board";
        QTest::newRow("board and emulator") << true << true << "board";
        QTest::newRow("emulator alone") << false << true << "simulation";
        QTest::newRow("neither") << false << false << "none";
    }
    void controller_of_a_run() {
        QFETCH(bool, connected);
        QFETCH(bool, emulator);
        QFETCH(QString, chosen);
        m_controller->force_connected(connected);
        if (emulator) open_emulator();
        const manipulator_sdk::Controller* expected = nullptr;
        if (chosen == QStringLiteral("board")) expected = m_controller.get();
        if (chosen == QStringLiteral("simulation")) expected = &m_session->sim_controller();
        QCOMPARE(m_session->player_controller().get(), expected);
        // A run that starts is readied over that controller.
        const auto prepared = m_session->prepare_run();
        if (expected) {
            QCOMPARE(std::get<0>(prepared).get(), expected);
            // Through the run's gate, which the run's stop closes.
            const auto* gate = dynamic_cast<const RunGate*>(&m_session->player().controller());
            QVERIFY(gate);
            QVERIFY(!gate->is_closed());
            QCOMPARE(&gate->controller(), expected);
        } else {
            QCOMPARE(std::get<RunRefusal>(prepared), RunRefusal::no_controller);
        }
    }

    void run_refusals_data() {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<bool>("running");
        QTest::addColumn<int>("refusal");
        // With no controller that refusal wins, even while a run is alive.
        QTest::newRow("no controller") << false << false << int(RunRefusal::no_controller);
        QTest::newRow("no controller, running") << false << true << int(RunRefusal::no_controller);
        QTest::newRow("running") << true << true << int(RunRefusal::busy);
    }
    void run_refusals() {
        QFETCH(bool, connected);
        QFETCH(bool, running);
        QFETCH(int, refusal);
        m_controller->force_connected(connected);
        if (running) start_endless_run();
        m_session->run_stop_event().set();
        bool body_ran = false;
        bool before_ran = false;
        const std::optional<RunRefusal> refused = m_session->start_run(
            "test run",
            [&body_ran](manipulator_sdk::ProgramPlayer&, manipulator_sdk::Event&, manipulator_sdk::LineQueue&,
                        const std::shared_ptr<const RunGate>&) { body_ran = true; },
            [&before_ran] { before_ran = true; });
        QCOMPARE(refused, std::optional(RunRefusal(refusal)));
        // A refused run touches nothing: the stop event stays set, nothing starts.
        QVERIFY(m_session->run_stop_event().is_set());
        QVERIFY(!before_ran);
        QCOMPARE(m_session->is_running(), running);
        QVERIFY(!body_ran);
    }

    void run_outcome_reaches_the_outcome_queue() {
        m_controller->force_connected(true);
        m_session->run_stop_event().set();
        auto order = std::make_shared<QStringList>();
        const std::optional<RunRefusal> refused = m_session->start_run(
            "test run",
            [order, finish = m_finish](manipulator_sdk::ProgramPlayer& player, manipulator_sdk::Event& stop,
                                       manipulator_sdk::LineQueue& outcomes,
                                       const std::shared_ptr<const RunGate>&) {
                finish->wait();
                // The run got the readied player and a cleared stop event.
                outcomes.put(stop.is_set() ? "stop set" : "stop clear");
                outcomes.put(player.stop_requested() ? "stop requested" : "no stop requested");
            },
            [order] { order->append(QStringLiteral("before start")); });
        QCOMPARE(refused, std::nullopt);
        QCOMPARE(*order, QStringList{QStringLiteral("before start")});
        QVERIFY(m_session->is_running());
        m_finish->set();
        QTRY_VERIFY_WITH_TIMEOUT(!m_session->is_running(), testing::EFFECT_TIMEOUT_MS);
        QCOMPARE(m_session->script_log().get_nowait(), std::optional<std::string>("stop clear"));
        QCOMPARE(m_session->script_log().get_nowait(), std::optional<std::string>("no stop requested"));
        QVERIFY(m_session->script_log().empty());
    }

    void failing_run_ends_the_run_thread() {
        m_controller->force_connected(true);
        QCOMPARE(m_session->start_run(
                     "test run",
                     [](manipulator_sdk::ProgramPlayer&, manipulator_sdk::Event&, manipulator_sdk::LineQueue&,
                        const std::shared_ptr<const RunGate>&) { throw std::runtime_error("broken"); }),
                 std::nullopt);
        QTRY_VERIFY_WITH_TIMEOUT(!m_session->is_running(), testing::EFFECT_TIMEOUT_MS);
        QVERIFY(m_session->script_log().empty());
    }

    // Closing a run's gate refuses every later command of the run, sending nothing, and lets the
    // stop out after the commands already on their way, never before one of them.
    void a_closed_gate_sends_the_stop_after_the_commands_on_their_way_data() {
        QTest::addColumn<bool>("command_on_its_way");
        QTest::newRow("none on its way") << false;
        QTest::newRow("one on its way") << true;
    }
    void a_closed_gate_sends_the_stop_after_the_commands_on_their_way() {
        QFETCH(bool, command_on_its_way);
        const auto board = std::make_shared<HeldController>();
        RunGate gate(board);
        std::thread run;
        if (command_on_its_way) {
            run = std::thread([&gate] { gate.hold(); });
            QVERIFY(board->on_way.wait(10));
        } else {
            board->go_on.set();
        }
        gate.close([&] { board->stop(); });
        QVERIFY(gate.is_closed());
        for (const auto& command : std::initializer_list<std::function<void()>>{
                 [&] { gate.set_joint(1, 90); }, [&] { gate.home(); }, [&] { gate.hold(3); },
                 [&] { gate.release(); }, [&] { gate.send("GET"); }, [&] { gate.get_positions(0.1); }})
            QVERIFY_THROWS_EXCEPTION(manipulator_sdk::RunStopped, command());
        if (command_on_its_way) {
            // The stop waits for the command on its way, on that command's thread.
            QCOMPARE(board->received_lines(), QStringList{});
            board->go_on.set();
            run.join();
            QCOMPARE(board->received_lines(), (QStringList{QStringLiteral("HOLD"), QStringLiteral("STOP")}));
        } else {
            QCOMPARE(board->received_lines(), QStringList{QStringLiteral("STOP")});
        }
    }

    void stop_sets_the_stop_event() {
        m_session->stop_run();
        QVERIFY(m_session->run_stop_event().is_set());
        QVERIFY(m_session->player().stop_requested());
    }

    // As the arm takes them: rounded, and limited to the joint's safe range.
    void player_angles_reach_the_emulator_feed_as_the_arm_takes_them() {
        m_controller->force_connected(true);
        manipulator_sdk::MoveJoint step;
        step.angles = {{3, manipulator_sdk::Number(92.5)},
                       {2, manipulator_sdk::Number(93.5)},
                       {1, manipulator_sdk::Number(175.4)},
                       {4, manipulator_sdk::Number(40)}};
        step.blend = true;
        // Played here, on the main thread: the run thread's callback does the same.
        m_session->player().run({step});
        auto& queue = m_session->viewer_angle_queue();
        QCOMPARE(queue.get_nowait(), std::optional(std::pair(3, 92)));
        QCOMPARE(queue.get_nowait(), std::optional(std::pair(2, 94)));
        QCOMPARE(queue.get_nowait(), std::optional(std::pair(1, 100)));
        QCOMPARE(queue.get_nowait(), std::optional(std::pair(4, 60)));
        QVERIFY(queue.empty());
    }

    void nan_angle_ends_the_run_before_the_feed() {
        m_controller->force_connected(true);
        manipulator_sdk::MoveJoint step;
        step.angles = {{2, manipulator_sdk::Number(std::nan(""))}};
        step.blend = true;
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, m_session->player().run({step}));
        QVERIFY(m_session->viewer_angle_queue().empty());
    }

    void emulator_targets() {
        // Without an emulator every target is dropped and Home is no simulation's.
        m_session->set_viewer_target(1, 95);
        m_session->set_commanded_target(1, 95);
        QVERIFY(!m_session->home_simulation());
        FakeViewerRecord& viewer = open_emulator();
        QCOMPARE(viewer.targets, (std::array<std::optional<double>, 5>{}));
        // Reported angles are shown as they come; commanded ones as the arm takes them.
        m_session->set_viewer_target(1, 150);
        QCOMPARE(viewer.targets[1], std::optional(150.0));
        m_session->set_commanded_target(1, 150);
        QCOMPARE(viewer.targets[1], std::optional(100.0));
        m_session->set_commanded_target(2, 170.5);
        QCOMPARE(viewer.targets[2], std::optional(170.5));
        m_session->set_commanded_target(2, 170.8);
        QCOMPARE(viewer.targets[2], std::optional(171.0));
        m_session->sim_controller().set_joint(2, 95);
        QVERIFY(m_session->home_simulation());
        QCOMPARE(viewer.homes, 1);
        QCOMPARE(m_session->sim_controller().get_positions(), std::optional(std::vector<int>(5, 90)));
    }
};

QTEST_GUILESS_MAIN(DeskSessionTest)
#include "desk_session_test.moc"
