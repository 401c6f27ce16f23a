// The window over the real controller and the simulated board on a pseudo-terminal: the whole
// road of a command and of a position report, and the board's faults as the user sees them.

#include <QTest>

#include "board_sim_client.h"
#include "gui_test_access.h"
#include "manipulator_sdk/protocol.h"

using namespace manipulator_desk;
using manipulator_desk::testing::framed;
using test_support::BoardSim;

namespace {

const QString LOST_LINE = QStringLiteral("! Связь потеряна (плата молчит или отключилась)");

// A window with its production controller and clock, listing the simulated board as its port.
struct BoardDesk {
    explicit BoardDesk(const std::vector<std::string>& flags = {}) : sim(flags) {
        DeskServices services;
        services.list_ports = [device = QString::fromStdString(sim.device())] {
            return QList<PortRecord>{testing::plain_port(device)};
        };
        gui = std::make_unique<ManipulatorGUI>(std::move(services));
    }

    QString device() const { return QString::fromStdString(sim.device()); }
    QString log() const { return GuiTestAccess::log(*gui); }

    // Connects through the button and waits for the board's first position report.
    bool connect_and_settle() {
        GuiTestAccess::connect_button(*gui)->click();
        return QTest::qWaitFor([&] { return GuiTestAccess::ready(*gui) == QStringLiteral("Готово"); }, 5000);
    }

    BoardSim sim;
    std::unique_ptr<ManipulatorGUI> gui;
};

}  // namespace

class GuiBoardTest : public QObject {
    Q_OBJECT

private slots:
    void connects_and_follows_the_board() {
        BoardDesk desk;
        QCOMPARE(GuiTestAccess::port_combo(*desk.gui)->currentText(), desk.device());
        QVERIFY(desk.connect_and_settle());
        QCOMPARE(GuiTestAccess::status(*desk.gui), QStringLiteral("Подключено: ") + desk.device());
        QVERIFY(desk.log().startsWith(QStringLiteral("< READY\n")));
        QVERIFY(desk.log().contains(QStringLiteral("< POS 90 90 90 90 90\n")));
        // The status poll's requests go out unlogged.
        QVERIFY(!desk.log().contains(QStringLiteral("> ")));
        QVERIFY(desk.sim.received().front().starts_with("GET*21"));
        for (int j = 0; j < 5; ++j) QCOMPARE(GuiTestAccess::angle_cell(*desk.gui, j), QStringLiteral("90"));
    }

    void a_slider_move_reaches_the_board_and_the_report_comes_back() {
        BoardDesk desk;
        QVERIFY(desk.connect_and_settle());
        QSlider* gripper = GuiTestAccess::slider(*desk.gui, 4);
        gripper->setValue(12040);
        QVERIFY(desk.log().contains(QStringLiteral("> ") + framed("SET 4 120") + QLatin1Char('\n')));
        QTRY_VERIFY(desk.log().contains(QStringLiteral("< OK SET 4 120\n")));
        // The board ramps there; the panel follows, and the slider keeps the user's 120.4.
        QTRY_COMPARE_WITH_TIMEOUT(GuiTestAccess::angle_cell(*desk.gui, 4), QStringLiteral("120"), 3000);
        QTest::qWait(600);
        QCOMPARE(gripper->value(), 12040);

        // Beyond the shipped calibration's safe range: the controller's clamp warning reaches the
        // log and the panel.
        QSlider* elbow = GuiTestAccess::slider(*desk.gui, 2);
        elbow->setValue(17500);
        const QString warning = QStringLiteral("WARN сустав 2: 175 вне диапазона [10,170], подрезан до 170");
        QTRY_COMPARE(GuiTestAccess::error_field(*desk.gui), warning);
        // The window logs its frame at once; the warning comes with the next poll.
        QVERIFY(desk.log().contains(QStringLiteral("> ") + framed("SET 2 170") + QLatin1Char('\n')));
        QVERIFY(desk.log().indexOf(QStringLiteral("< ") + warning) > desk.log().indexOf(framed("SET 2 170")));

        // Home moves the sliders only through the reports that follow it.
        desk.gui->findChild<QPushButton*>(QStringLiteral("stop_button"))->click();
        QVERIFY(desk.log().contains(QStringLiteral("> STOP*66\n")));
        testing::button(*desk.gui, QStringLiteral("Домой"))->click();
        QVERIFY(desk.log().contains(QStringLiteral("> HOME*84\n")));
        QTRY_VERIFY(desk.log().contains(QStringLiteral("< OK HOME\n")));
        QTRY_COMPARE_WITH_TIMEOUT(gripper->value(), 9000, 3000);
        QCOMPARE(GuiTestAccess::angle_label(*desk.gui, 4), QStringLiteral("90"));
        // Only the commands the window sent itself reached the board besides the polls.
        std::vector<std::string> commands;
        for (const std::string& line : desk.sim.received())
            if (!line.starts_with("GET")) commands.push_back(line);
        QCOMPARE(commands.size(), std::size_t(4));
    }

    void board_faults_in_the_panel() {
        BoardDesk desk;
        QVERIFY(desk.connect_and_settle());
        desk.sim.control("unknown on");
        QTRY_COMPARE(GuiTestAccess::ready(*desk.gui),
                     QStringLiteral("Положение неизвестно — нажмите «Домой»"));
        QCOMPARE(GuiTestAccess::angle_cell(*desk.gui, 0), QStringLiteral("?"));
        desk.sim.control("unknown off");
        desk.sim.control("garbage");
        desk.sim.control("say ERR servo");
        QTRY_COMPARE(GuiTestAccess::error_field(*desk.gui), QStringLiteral("ERR servo"));
        // The garbage line is only logged, its invalid bytes as replacement characters.
        QVERIFY(desk.log().contains(QStringLiteral("garbage")));
        QVERIFY(desk.log().contains(QChar(0xFFFD)));
        QTRY_COMPARE(GuiTestAccess::ready(*desk.gui), QStringLiteral("Готово"));
        QCOMPARE(GuiTestAccess::status(*desk.gui), QStringLiteral("Подключено: ") + desk.device());
    }

    void a_silent_board_is_dropped_after_four_seconds() {
        BoardDesk desk;
        QVERIFY(desk.connect_and_settle());
        desk.sim.control("silent on");
        QElapsedTimer silence;
        silence.start();
        QTRY_VERIFY_WITH_TIMEOUT(desk.log().contains(LOST_LINE), 7000);
        // More than 4 s after the last line; the poll and the reports add well under a second.
        QVERIFY(silence.elapsed() > 3500);
        QVERIFY(silence.elapsed() < 6000);
        QCOMPARE(GuiTestAccess::status(*desk.gui), QStringLiteral("Не подключено"));
        QCOMPARE(GuiTestAccess::ready(*desk.gui), QStringLiteral("—"));
        QCOMPARE(GuiTestAccess::connect_button(*desk.gui)->text(), QStringLiteral("Подключить"));
    }

    void a_vanished_board_is_dropped() {
        BoardDesk desk;
        QVERIFY(desk.connect_and_settle());
        desk.sim.control("vanish");
        QTRY_VERIFY_WITH_TIMEOUT(desk.log().contains(LOST_LINE), 2000);
        QCOMPARE(GuiTestAccess::status(*desk.gui), QStringLiteral("Не подключено"));
        QCOMPARE(desk.log().count(LOST_LINE), 1);
        // The panel keeps the last report.
        QCOMPARE(GuiTestAccess::angle_cell(*desk.gui, 0), QStringLiteral("90"));
    }

    void a_long_quiet_run_keeps_a_healthy_board() {
        BoardDesk desk;
        QVERIFY(desk.connect_and_settle());
        // A run that sends nothing for longer than the silence limit, as a long Wait step does.
        auto finish = std::make_shared<manipulator_sdk::Event>();
        GuiTestAccess::start_run(*desk.gui, [finish] { finish->wait(5.0); });
        QTest::qWait(5000);
        QVERIFY(!desk.log().contains(LOST_LINE));
        QCOMPARE(GuiTestAccess::status(*desk.gui), QStringLiteral("Подключено: ") + desk.device());
        QCOMPARE(GuiTestAccess::ready(*desk.gui), QStringLiteral("Выполняется программа"));
        finish->set();
    }

    void teaches_and_plays_on_the_board() {
        BoardDesk desk;
        QVERIFY(desk.connect_and_settle());
        QWidget* auto_frame = GuiTestAccess::frame(*desk.gui, 1);
        GuiTestAccess::slider(*desk.gui, 0)->setValue(6000);
        GuiTestAccess::slider(*desk.gui, 4)->setValue(12000);
        testing::button(*auto_frame, QStringLiteral("Запомнить точку"))->click();
        GuiTestAccess::slider(*desk.gui, 0)->setValue(9000);
        testing::button(*auto_frame, QStringLiteral("Запомнить точку"))->click();
        QCOMPARE(GuiTestAccess::program_entries(*desk.gui).size(), 2);
        const QString before = desk.log();
        testing::button(*auto_frame, QStringLiteral("▶ Воспроизвести"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(desk.log().contains(QStringLiteral("Программа выполнена.\n")), 10000);
        // The run's own commands reach the board without being logged.
        QVERIFY(!desk.log().mid(before.size()).contains(QStringLiteral("> ")));
        std::vector<std::string> played;
        for (const std::string& line : desk.sim.received())
            if (line.starts_with("SET 0")) played.push_back(line);
        QVERIFY(played.size() >= 3);
        QVERIFY(played[played.size() - 2].starts_with("SET 0 60*"));
        QVERIFY(played[played.size() - 1].starts_with("SET 0 90*"));
        QTRY_COMPARE(GuiTestAccess::angle_cell(*desk.gui, 0), QStringLiteral("90"));
        QCOMPARE(GuiTestAccess::angle_cell(*desk.gui, 4), QStringLiteral("120"));
    }

    void a_long_wait_step_keeps_a_healthy_board() {
        BoardDesk desk;
        QVERIFY(desk.connect_and_settle());
        GuiTestAccess::set_program(*desk.gui, {manipulator_sdk::Wait{6}});
        testing::button(*GuiTestAccess::frame(*desk.gui, 1), QStringLiteral("▶ Воспроизвести"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(desk.log().contains(QStringLiteral("Программа выполнена.\n")), 9000);
        QVERIFY(!desk.log().contains(LOST_LINE));
        QCOMPARE(GuiTestAccess::status(*desk.gui), QStringLiteral("Подключено: ") + desk.device());
    }

    void a_port_that_cannot_be_opened() {
        BoardDesk desk;
        GuiTestAccess::port_combo(*desk.gui)->clear();
        GuiTestAccess::port_combo(*desk.gui)->addItem(QStringLiteral("/dev/нет-такого-порта"));
        GuiTestAccess::connect_button(*desk.gui)->click();
        QTRY_VERIFY(GuiTestAccess::status(*desk.gui).startsWith(QStringLiteral("Ошибка: ")));
        QVERIFY2(GuiTestAccess::status(*desk.gui).contains(QStringLiteral("/dev/нет-такого-порта")),
                 qPrintable(GuiTestAccess::status(*desk.gui)));
        QVERIFY(GuiTestAccess::connect_button(*desk.gui)->isEnabled());
    }
};

QTEST_MAIN(GuiBoardTest)
#include "gui_board_test.moc"
