// The window over the real controller and the simulated board on a pseudo-terminal: the whole
// road of a command and of a position report, and the board's faults as the user sees them.

#include <QTest>
#include <chrono>
#include <cmath>

#include "board_sim_client.h"
#include "gui_test_access.h"
#include "manipulator_sdk/protocol.h"

using namespace manipulator_desk;
using manipulator_desk::testing::EFFECT_TIMEOUT_MS;
using manipulator_desk::testing::framed;
using manipulator_desk::testing::LOST_LINE;
using test_support::BoardSim;

namespace {

// Link supervision scaled down so that a test outlasts the silence limit within two seconds.
// The status poll still asks several times per keepalive period, so that only a stall of the
// desk of more than a second could make the healthy board look lost.
DeskTimings short_supervision() {
    DeskTimings timings;
    timings.status_poll_ms = 50;
    timings.run_keepalive_s = 0.2;
    timings.conn_stale_s = 1.5;
    return timings;
}

double monotonic_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A window with the production controller, listing the simulated board as its port. Its clock
// is the monotonic clock, which the test can move ahead.
struct BoardDesk {
    explicit BoardDesk(const DeskTimings& timings = {}) {
        DeskServices services;
        services.list_ports = [device = QString::fromStdString(sim.device())] {
            return QList<PortRecord>{testing::plain_port(device)};
        };
        services.clock = [this] { return monotonic_seconds() + skipped_s; };
        services.timings = timings;
        gui = std::make_unique<ManipulatorGUI>(std::move(services));
    }

    QString device() const { return QString::fromStdString(sim.device()); }
    QString log() const { return testing::log(*gui); }

    // Connects through the button and waits for the board's first position report.
    bool connect_and_settle() {
        testing::connect_button(*gui)->click();
        return QTest::qWaitFor([&] { return testing::ready(*gui) == QStringLiteral("Готово"); },
                               EFFECT_TIMEOUT_MS);
    }

    // The position requests that the board has received.
    std::size_t requests() const {
        std::size_t count = 0;
        for (const std::string& line : sim.received()) count += line.starts_with("GET") ? 1 : 0;
        return count;
    }

    BoardSim sim;
    // Seconds by which the window's clock is ahead of the monotonic clock.
    double skipped_s = 0.0;
    std::unique_ptr<ManipulatorGUI> gui;
};

}  // namespace

class GuiBoardTest : public QObject {
    Q_OBJECT

private slots:
    void connects_and_follows_the_board() {
        BoardDesk desk;
        QCOMPARE(testing::port_combo(*desk.gui)->currentText(), desk.device());
        QVERIFY(desk.connect_and_settle());
        QCOMPARE(testing::status(*desk.gui), QStringLiteral("Подключено: ") + desk.device());
        QVERIFY(desk.log().startsWith(QStringLiteral("< READY\n")));
        QVERIFY(desk.log().contains(QStringLiteral("< POS 90 90 90 90 90\n")));
        // The status poll's requests go out unlogged.
        QVERIFY(!desk.log().contains(QStringLiteral("> ")));
        QVERIFY(desk.sim.received().front().starts_with("GET*21"));
        for (int j = 0; j < 5; ++j) QCOMPARE(testing::angle_cell(*desk.gui, j), QStringLiteral("90"));
    }

    void a_slider_move_reaches_the_board_and_the_report_comes_back() {
        BoardDesk desk;
        QVERIFY(desk.connect_and_settle());
        QSlider* gripper = testing::slider(*desk.gui, 4);
        gripper->setValue(12040);
        QVERIFY(desk.log().contains(QStringLiteral("> ") + framed("SET 4 120") + QLatin1Char('\n')));
        QTRY_VERIFY_WITH_TIMEOUT(desk.log().contains(QStringLiteral("< OK SET 4 120\n")), EFFECT_TIMEOUT_MS);
        // The board ramps there; the panel follows, and the slider keeps the user's 120.4, also
        // for a report that comes after the guard of a recent command is over.
        QTRY_COMPARE_WITH_TIMEOUT(testing::angle_cell(*desk.gui, 4), QStringLiteral("120"),
                                  EFFECT_TIMEOUT_MS);
        desk.skipped_s += RECENT_COMMAND_GUARD_S;
        const qsizetype reports = desk.log().count(QStringLiteral("< POS "));
        QTRY_VERIFY_WITH_TIMEOUT(desk.log().count(QStringLiteral("< POS ")) > reports, EFFECT_TIMEOUT_MS);
        QCOMPARE(gripper->value(), 12040);

        // Beyond the shipped calibration's safe range: the controller's clamp warning reaches the
        // log and the panel.
        QSlider* elbow = testing::slider(*desk.gui, 2);
        elbow->setValue(17500);
        const QString warning = QStringLiteral("WARN сустав 2: 175 вне диапазона [10,170], подрезан до 170");
        QTRY_COMPARE_WITH_TIMEOUT(testing::error_field(*desk.gui), warning, EFFECT_TIMEOUT_MS);
        // The window logs its frame at once; the warning comes with the next poll.
        QVERIFY(desk.log().contains(QStringLiteral("> ") + framed("SET 2 170") + QLatin1Char('\n')));
        QVERIFY(desk.log().indexOf(QStringLiteral("< ") + warning) > desk.log().indexOf(framed("SET 2 170")));

        // Home moves the sliders only through the reports that follow it. (The stop would drop
        // the elbow's command if it were still waiting for the wire.)
        QTRY_VERIFY_WITH_TIMEOUT(desk.log().contains(QStringLiteral("< OK SET 2 170\n")), EFFECT_TIMEOUT_MS);
        desk.gui->findChild<QPushButton*>(QStringLiteral("stop_button"))->click();
        QVERIFY(desk.log().contains(QStringLiteral("> STOP*66\n")));
        testing::button(*desk.gui, QStringLiteral("Домой"))->click();
        QVERIFY(desk.log().contains(QStringLiteral("> HOME*84\n")));
        QTRY_VERIFY_WITH_TIMEOUT(desk.log().contains(QStringLiteral("< OK HOME\n")), EFFECT_TIMEOUT_MS);
        QTRY_COMPARE_WITH_TIMEOUT(gripper->value(), 9000, EFFECT_TIMEOUT_MS);
        QCOMPARE(testing::angle_label(*desk.gui, 4), QStringLiteral("90"));
        // Only the commands the window sent itself reached the board besides the polls; the
        // emergency stop goes twice, so that no line cut short before it can swallow it.
        std::vector<std::string> commands;
        for (const std::string& line : desk.sim.received())
            if (!line.starts_with("GET")) commands.push_back(line);
        const std::vector<std::string> sent{framed("SET 4 120").toStdString() + "\n",
                                            framed("SET 2 170").toStdString() + "\n", "STOP*66\n",
                                            "STOP*66\n", "HOME*84\n"};
        QCOMPARE(commands, sent);
    }

    void board_faults_in_the_panel() {
        BoardDesk desk;
        QVERIFY(desk.connect_and_settle());
        desk.sim.control("unknown on");
        QTRY_COMPARE_WITH_TIMEOUT(testing::ready(*desk.gui),
                                  QStringLiteral("Положение неизвестно — нажмите «Домой»"),
                                  EFFECT_TIMEOUT_MS);
        QCOMPARE(testing::angle_cell(*desk.gui, 0), QStringLiteral("?"));
        desk.sim.control("unknown off");
        desk.sim.control("garbage");
        desk.sim.control("say ERR servo");
        QTRY_COMPARE_WITH_TIMEOUT(testing::error_field(*desk.gui), QStringLiteral("ERR servo"),
                                  EFFECT_TIMEOUT_MS);
        // The garbage line is only logged, its invalid bytes as replacement characters.
        QVERIFY(desk.log().contains(QStringLiteral("garbage")));
        QVERIFY(desk.log().contains(QChar(0xFFFD)));
        QTRY_COMPARE_WITH_TIMEOUT(testing::ready(*desk.gui), QStringLiteral("Готово"), EFFECT_TIMEOUT_MS);
        QCOMPARE(testing::status(*desk.gui), QStringLiteral("Подключено: ") + desk.device());
    }

    void a_silent_board_is_dropped_after_the_silence_limit() {
        const DeskTimings timings = short_supervision();
        BoardDesk desk(timings);
        QVERIFY(desk.connect_and_settle());
        desk.sim.control("silent on");
        QTRY_VERIFY_WITH_TIMEOUT(desk.log().contains(LOST_LINE), EFFECT_TIMEOUT_MS);
        // Not before the limit: the silence has only grown since the drop.
        QVERIFY(desk.gui->session().controller().seconds_since_rx() > timings.conn_stale_s);
        QCOMPARE(testing::status(*desk.gui), QStringLiteral("Не подключено"));
        QCOMPARE(testing::ready(*desk.gui), QStringLiteral("—"));
        QCOMPARE(testing::connect_button(*desk.gui)->text(), QStringLiteral("Подключить"));
    }

    void a_vanished_board_is_dropped() {
        BoardDesk desk;
        QVERIFY(desk.connect_and_settle());
        desk.sim.control("vanish");
        QTRY_VERIFY_WITH_TIMEOUT(desk.log().contains(LOST_LINE), EFFECT_TIMEOUT_MS);
        QCOMPARE(testing::status(*desk.gui), QStringLiteral("Не подключено"));
        QCOMPARE(desk.log().count(LOST_LINE), 1);
        // The panel keeps the last report.
        QCOMPARE(testing::angle_cell(*desk.gui, 0), QStringLiteral("90"));
    }

    void a_long_quiet_run_keeps_a_healthy_board() {
        const DeskTimings timings = short_supervision();
        BoardDesk desk(timings);
        QVERIFY(desk.connect_and_settle());
        // A run that sends nothing for longer than the silence limit, as a long Wait step does.
        auto finish = std::make_shared<manipulator_sdk::Event>();
        GuiTestAccess::start_run(*desk.gui, [finish] { finish->wait(); });
        // The poll asks during the run only after more than the keepalive's silence since the
        // last answer, so these requests span more than the silence limit (one more for a
        // request sent before the run).
        const std::size_t requests =
            desk.requests() +
            static_cast<std::size_t>(std::ceil(timings.conn_stale_s / timings.run_keepalive_s)) + 2;
        QTRY_VERIFY_WITH_TIMEOUT(desk.requests() >= requests, EFFECT_TIMEOUT_MS);
        QVERIFY(!desk.log().contains(LOST_LINE));
        QCOMPARE(testing::status(*desk.gui), QStringLiteral("Подключено: ") + desk.device());
        QCOMPARE(testing::ready(*desk.gui), QStringLiteral("Выполняется программа"));
        finish->set();
    }

    void teaches_and_plays_on_the_board() {
        BoardDesk desk;
        QVERIFY(desk.connect_and_settle());
        QWidget* auto_frame = testing::frame(*desk.gui, 1);
        testing::slider(*desk.gui, 0)->setValue(6000);
        testing::slider(*desk.gui, 4)->setValue(12000);
        testing::button(*auto_frame, QStringLiteral("Запомнить точку"))->click();
        testing::slider(*desk.gui, 0)->setValue(9000);
        testing::button(*auto_frame, QStringLiteral("Запомнить точку"))->click();
        QCOMPARE(testing::program_entries(*desk.gui).size(), 2);
        const QString before = desk.log();
        testing::button(*auto_frame, QStringLiteral("▶ Воспроизвести"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(desk.log().contains(QStringLiteral("Программа выполнена.\n")),
                                 EFFECT_TIMEOUT_MS);
        // The run's own commands reach the board without being logged.
        QVERIFY(!desk.log().mid(before.size()).contains(QStringLiteral("> ")));
        std::vector<std::string> played;
        for (const std::string& line : desk.sim.received())
            if (line.starts_with("SET 0")) played.push_back(line);
        QVERIFY(played.size() >= 3);
        QVERIFY(played[played.size() - 2].starts_with("SET 0 60*"));
        QVERIFY(played[played.size() - 1].starts_with("SET 0 90*"));
        QTRY_COMPARE_WITH_TIMEOUT(testing::angle_cell(*desk.gui, 0), QStringLiteral("90"), EFFECT_TIMEOUT_MS);
        QCOMPARE(testing::angle_cell(*desk.gui, 4), QStringLiteral("120"));
    }

    void a_long_wait_step_keeps_a_healthy_board() {
        const DeskTimings timings = short_supervision();
        BoardDesk desk(timings);
        QVERIFY(desk.connect_and_settle());
        // Longer than the silence limit.
        GuiTestAccess::set_program(*desk.gui, {manipulator_sdk::Wait{timings.conn_stale_s + 0.5}});
        testing::button(*testing::frame(*desk.gui, 1), QStringLiteral("▶ Воспроизвести"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(desk.log().contains(QStringLiteral("Программа выполнена.\n")),
                                 EFFECT_TIMEOUT_MS);
        QVERIFY(!desk.log().contains(LOST_LINE));
        QCOMPARE(testing::status(*desk.gui), QStringLiteral("Подключено: ") + desk.device());
    }

    void a_port_that_cannot_be_opened() {
        BoardDesk desk;
        testing::port_combo(*desk.gui)->clear();
        testing::port_combo(*desk.gui)->addItem(QStringLiteral("/dev/нет-такого-порта"));
        testing::connect_button(*desk.gui)->click();
        QTRY_VERIFY_WITH_TIMEOUT(testing::status(*desk.gui).startsWith(QStringLiteral("Ошибка: ")),
                                 EFFECT_TIMEOUT_MS);
        QVERIFY2(testing::status(*desk.gui).contains(QStringLiteral("/dev/нет-такого-порта")),
                 qPrintable(testing::status(*desk.gui)));
        QVERIFY(testing::connect_button(*desk.gui)->isEnabled());
    }
};

QTEST_MAIN(GuiBoardTest)
#include "gui_board_test.moc"
