// Port detection and connection: recognition and preselection of the board's port, the refresh,
// and connection attempts that succeed, fail, hang past the watchdog or succeed too late.

#include <QElapsedTimer>
#include <QTest>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "gui_test_access.h"

using namespace manipulator_desk;
using manipulator_desk::testing::DeskFixture;
using manipulator_desk::testing::plain_port;

// Lets PortRecord values sit in QtTest data columns and be read back with QFETCH; without it the
// data-driven tests below cannot hold a PortRecord or a list of them as a row value.
Q_DECLARE_METATYPE(PortRecord)

namespace {

// Builds a port with a USB vendor id, an optional product id and optional texts. Every other field
// stays as a default-constructed PortRecord has it, so only the values given here can make the
// port look like a board.
PortRecord usb_port(const QString& device, quint16 vendor, std::optional<quint16> product,
                    std::optional<QString> description = {}, std::optional<QString> manufacturer = {}) {
    PortRecord port;
    port.device = device;
    port.vendor = vendor;
    port.product = product;
    port.description = std::move(description);
    port.manufacturer = std::move(manufacturer);
    return port;
}

// A port with no USB ids at all, so recognition can go only by the description and manufacturer
// texts, as the "no USB" rows show.
PortRecord text_port(const QString& device, std::optional<QString> description,
                     std::optional<QString> manufacturer = {}) {
    PortRecord port;
    port.device = device;
    port.description = std::move(description);
    port.manufacturer = std::move(manufacturer);
    return port;
}

// An open that blocks until the test lets it go, as on a hung USB device.
std::function<void(const std::string&)> hanging_open(const std::shared_ptr<manipulator_sdk::Event>& gate) {
    // The lambda holds its own copy of the shared gate, so the gate outlives the test's pointer.
    // The open returns only once set() is called, either by the test or by cleanup.
    return [gate](const std::string&) { gate->wait(); };
}

// The status shown when an attempt outlasts connect_timeout_s. It must still be shown after a hung
// open finally completes, since that late result is stale.
const QString WATCHDOG_TEXT = QStringLiteral("Порт не отвечает — передёрни USB и попробуй снова");

// A watchdog short enough for a test.
constexpr int WATCHDOG_MS = 300;

}  // namespace

// Drives the window through DeskFixture, whose controller's open can be made to hang on a gate or
// to throw. The session's generation counter and pending flag show which attempt is current: each
// press and each watchdog expiry moves the counter, while an open error does not.
class GuiConnectionTest : public QObject {
    Q_OBJECT

    // Opens that the tests block; let go at the end so that no worker outlives the test blocked.
    std::vector<std::shared_ptr<manipulator_sdk::Event>> m_gates;

    // Each gate is also kept in m_gates so that cleanup can release it even when a check fails
    // before the test's own set(); a gate passed straight into hanging_open is released only
    // there.
    std::shared_ptr<manipulator_sdk::Event> gate() {
        m_gates.push_back(std::make_shared<manipulator_sdk::Event>());
        return m_gates.back();
    }

private slots:
    // QtTest runs this after each test function. Setting every gate lets each blocked worker
    // return; clearing drops only the list's references, and the lambdas keep theirs until they
    // are destroyed.
    void cleanup() {
        for (auto& g : m_gates) g->set();
        m_gates.clear();
    }

    // The rows fix the rules. Vendor 0x1A86 passes with any product, and 0x2341 passes without
    // one. 0x10C4 passes only with product 0xEA60 unless a text hint is present. An unknown vendor
    // needs a hint in its description or manufacturer. Hints match regardless of case.
    void recognises_board_ports_data() {
        QTest::addColumn<PortRecord>("port");
        QTest::addColumn<bool>("board");
        const QString dev = QStringLiteral("/dev/ttyUSB0");
        QTest::newRow("CH340 vendor, any product") << usb_port(dev, 0x1A86, 0x7523) << true;
        QTest::newRow("vendor without product") << usb_port(dev, 0x2341, std::nullopt) << true;
        QTest::newRow("CP210x vendor and product") << usb_port(dev, 0x10C4, 0xEA60) << true;
        QTest::newRow("CP210x vendor, other product") << usb_port(dev, 0x10C4, 0xEA70) << false;
        QTest::newRow("CP210x vendor, other product, hint")
            << usb_port(dev, 0x10C4, 0xEA70, QStringLiteral("CP2104 USB to UART")) << true;
        QTest::newRow("unknown vendor, hint in manufacturer")
            << usb_port(dev, 0x1234, 0x5678, std::nullopt, QStringLiteral("Arduino LLC")) << true;
        QTest::newRow("unknown vendor, no hint")
            << usb_port(dev, 0x1234, 0x5678, QStringLiteral("Modem")) << false;
        QTest::newRow("no USB, upper-case hint")
            << text_port(dev, QStringLiteral("USB2.0-Serial CH340")) << true;
        QTest::newRow("no USB, hint with a blank")
            << text_port(dev, QStringLiteral("USB Serial Device")) << true;
        QTest::newRow("no USB, FTDI maker") << text_port(dev, std::nullopt, QStringLiteral("FTDI")) << true;
        QTest::newRow("no USB, plain port") << text_port(dev, QStringLiteral("ttyS0")) << false;
        // The fragments are tested on description, blank and manufacturer joined.
        QTest::newRow("hint across the join")
            << text_port(dev, QStringLiteral("usb"), QStringLiteral("serial")) << true;
        // No ids and no texts: never a board.
        QTest::newRow("nothing at all") << plain_port(dev) << false;
    }
    // Runs once per row above, comparing the recognition against the row's expectation.
    void recognises_board_ports() {
        QFETCH(PortRecord, port);
        QFETCH(bool, board);
        QCOMPARE(is_arduino_port(port), board);
    }

    // COM10 is picked although COM3 is listed first. By character codes "COM10" sorts before
    // "COM3" because '1' precedes '3', whereas a numeric reading would put 3 first. A listing with
    // no board gives nullopt.
    void picks_the_board_port_by_character_codes() {
        const QList<PortRecord> ports = {usb_port(QStringLiteral("COM3"), 0x1A86, 0x7523),
                                         plain_port(QStringLiteral("COM1")),
                                         usb_port(QStringLiteral("COM10"), 0x2341, 0x0043)};
        QCOMPARE(pick_arduino_port(ports), std::optional<QString>(QStringLiteral("COM10")));
        QCOMPARE(pick_arduino_port({plain_port(QStringLiteral("COM1"))}), std::nullopt);
    }

    // With no board the first listed port wins, unsorted: /dev/ttyS9 stays ahead of /dev/ttyS1. An
    // empty listing leaves an empty current text.
    void preselects_at_start_data() {
        QTest::addColumn<QList<PortRecord>>("ports");
        QTest::addColumn<QString>("selected");
        QTest::newRow("two boards") << QList<PortRecord>{usb_port(QStringLiteral("COM3"), 0x1A86, 1),
                                                         usb_port(QStringLiteral("COM10"), 0x1A86, 1)}
                                    << QStringLiteral("COM10");
        QTest::newRow("no board: first listed") << QList<PortRecord>{plain_port(QStringLiteral("/dev/ttyS9")),
                                                                     plain_port(QStringLiteral("/dev/ttyS1"))}
                                                << QStringLiteral("/dev/ttyS9");
        QTest::newRow("board after plain ports")
            << QList<PortRecord>{plain_port(QStringLiteral("/dev/ttyS0")),
                                 text_port(QStringLiteral("/dev/ttyACM0"), QStringLiteral("Arduino Uno"))}
            << QStringLiteral("/dev/ttyACM0");
        QTest::newRow("no ports") << QList<PortRecord>{} << QString();
    }
    // The combo must list the ports in their given order and must not be editable, so only a
    // listed port can be chosen.
    void preselects_at_start() {
        QFETCH(QList<PortRecord>, ports);
        QFETCH(QString, selected);
        DeskFixture desk(ports);
        ManipulatorGUI& gui = desk.build();
        QComboBox* combo = testing::port_combo(gui);
        QCOMPARE(combo->currentText(), selected);
        // Entries keep the listing order.
        QCOMPARE(combo->count(), ports.size());
        for (int i = 0; i < ports.size(); ++i) QCOMPARE(combo->itemText(i), ports[i].device);
        QVERIFY(!combo->isEditable());
    }

    // A user's choice survives a refresh while its port is still listed, even if it is not the
    // board. Once it is gone the board is chosen again, and an empty listing leaves no selection.
    void refresh_keeps_a_listed_selection() {
        const PortRecord board = text_port(QStringLiteral("/dev/ttyUSB0"), QStringLiteral("CH340"));
        DeskFixture desk({plain_port(QStringLiteral("/dev/ttyS0")), board});
        ManipulatorGUI& gui = desk.build();
        QComboBox* combo = testing::port_combo(gui);
        QCOMPARE(combo->currentText(), QStringLiteral("/dev/ttyUSB0"));
        // Picks the plain port by hand, as a user would, in place of the preselected board.
        combo->setCurrentIndex(0);
        QPushButton* refresh = testing::button(gui, QStringLiteral("Обновить"));
        refresh->click();
        QCOMPARE(combo->currentText(), QStringLiteral("/dev/ttyS0"));
        // The selected port has gone: the board is chosen anew.
        desk.ports = {board, plain_port(QStringLiteral("/dev/ttyS1"))};
        refresh->click();
        QCOMPARE(combo->currentText(), QStringLiteral("/dev/ttyUSB0"));
        QCOMPARE(combo->count(), 2);
        desk.ports = {};
        refresh->click();
        QCOMPARE(combo->currentText(), QString());
    }

    // A fixture with no ports leaves nothing selected. The press starts no attempt, so the
    // generation stays 0 and the button stays usable.
    void no_port_selected() {
        DeskFixture desk;
        ManipulatorGUI& gui = desk.build();
        testing::connect_button(gui)->click();
        QCOMPARE(testing::status(gui), QStringLiteral("Порт не выбран"));
        QCOMPARE(gui.session().connect_generation(), 0);
        QVERIFY(testing::connect_button(gui)->isEnabled());
    }

    // The hanging open keeps the attempt pending, so the in-progress state can be checked: status
    // text, disabled button still labelled for connecting, and connect_pending().
    void connects_and_disconnects() {
        DeskFixture desk(
            {plain_port(QStringLiteral("/dev/ttyUSB0")), plain_port(QStringLiteral("/dev/ttyUSB1"))});
        auto open_gate = gate();
        desk.controller->set_on_open(hanging_open(open_gate));
        ManipulatorGUI& gui = desk.build();
        QPushButton* connect = testing::connect_button(gui);
        connect->click();
        QCOMPARE(testing::status(gui), QStringLiteral("Подключение к /dev/ttyUSB0..."));
        QVERIFY(!connect->isEnabled());
        QCOMPARE(connect->text(), QStringLiteral("Подключить"));
        QVERIFY(gui.session().connect_pending());
        // A change of selection during the attempt does not touch it.
        testing::port_combo(gui)->setCurrentIndex(1);
        // Releasing the open lets the attempt finish on /dev/ttyUSB0, the port selected at the
        // press, which opened() confirms.
        open_gate->set();
        QTRY_COMPARE_WITH_TIMEOUT(testing::status(gui), QStringLiteral("Подключено: /dev/ttyUSB0"),
                                  testing::EFFECT_TIMEOUT_MS);
        QCOMPARE(connect->text(), QStringLiteral("Отключить"));
        QVERIFY(connect->isEnabled());
        QVERIFY(!gui.session().connect_pending());
        QCOMPARE(desk.controller->opened(), std::vector<std::string>{"/dev/ttyUSB0"});
        // Connecting sends and logs nothing.
        QVERIFY(desk.controller->sent().empty());
        QCOMPARE(testing::log(gui), QString());

        // The disconnect takes effect within the click itself, so the checks follow with no wait.
        connect->click();
        QVERIFY(!desk.controller->is_connected());
        QCOMPARE(testing::status(gui), QStringLiteral("Не подключено"));
        QCOMPARE(connect->text(), QStringLiteral("Подключить"));
        QVERIFY(connect->isEnabled());
    }

    // The exception text from the open appears after the "Ошибка: " prefix. One press gives
    // generation 1, and the error does not advance it further.
    void open_error_is_shown() {
        DeskFixture desk({plain_port(QStringLiteral("/dev/ttyUSB7"))});
        desk.controller->set_on_open([](const std::string& port) {
            throw std::runtime_error("could not open port " + port + ": No such file or directory");
        });
        ManipulatorGUI& gui = desk.build();
        QPushButton* connect = testing::connect_button(gui);
        connect->click();
        QTRY_COMPARE_WITH_TIMEOUT(
            testing::status(gui),
            QStringLiteral("Ошибка: could not open port /dev/ttyUSB7: No such file or directory"),
            testing::EFFECT_TIMEOUT_MS);
        QVERIFY(connect->isEnabled());
        QCOMPARE(connect->text(), QStringLiteral("Подключить"));
        QCOMPARE(gui.session().connect_generation(), 1);
        QVERIFY(!gui.session().connect_pending());
    }

    // A single press ends at generation 2: the watchdog's expiry advances the counter too, which
    // marks the still-running open as stale.
    void watchdog_gives_the_button_back_and_a_late_success_is_undone() {
        DeskFixture desk({plain_port(QStringLiteral("/dev/ttyACM0"))});
        desk.timings.connect_timeout_s = WATCHDOG_MS / 1000.0;
        auto open_gate = gate();
        desk.controller->set_on_open(hanging_open(open_gate));
        ManipulatorGUI& gui = desk.build();
        QPushButton* connect = testing::connect_button(gui);
        // Started before the click, so the elapsed time covers the whole attempt and can only
        // overstate it.
        QElapsedTimer attempt;
        attempt.start();
        connect->click();
        QCOMPARE(testing::status(gui), QStringLiteral("Подключение к /dev/ttyACM0..."));
        QVERIFY(!connect->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(testing::status(gui), WATCHDOG_TEXT, testing::EFFECT_TIMEOUT_MS);
        // Not before the attempt's time was up (a timer this short never fires early).
        QVERIFY2(attempt.elapsed() >= WATCHDOG_MS, qPrintable(QString::number(attempt.elapsed())));
        QVERIFY(connect->isEnabled());
        QCOMPARE(connect->text(), QStringLiteral("Подключить"));
        QCOMPARE(gui.session().connect_generation(), 2);
        QVERIFY(!gui.session().connect_pending());

        // The hung open completes after all: its port is let go, and the window shows nothing.
        open_gate->set();
        // The late open succeeds on the controller; the window undoes it with exactly one
        // disconnect and leaves the watchdog text in place.
        QTRY_COMPARE_WITH_TIMEOUT(desk.controller->disconnects(), 1, testing::EFFECT_TIMEOUT_MS);
        QVERIFY(!desk.controller->is_connected());
        QCOMPARE(testing::status(gui), WATCHDOG_TEXT);
        QCOMPARE(connect->text(), QStringLiteral("Подключить"));
    }

    // The attempt gets its whole time also from a watchdog of seconds, for which Qt would take a
    // coarse timer: one that may end up to 5 % early, when its end falls just past a whole second.
    void long_watchdog_never_fires_early() {
        // Two seconds, long enough that Qt's coarse timer choice applies, per the comment above.
        constexpr qint64 LONG_WATCHDOG_MS = 2000;
        DeskFixture desk({plain_port(QStringLiteral("/dev/ttyACM0"))});
        desk.timings.connect_timeout_s = LONG_WATCHDOG_MS / 1000.0;
        desk.controller->set_on_open(hanging_open(gate()));
        ManipulatorGUI& gui = desk.build();
        // Pressed 50 ms past a whole second of the monotonic clock, which the timers count in.
        QElapsedTimer attempt;
        attempt.start();
        // Example: if msecsSinceReference() % 1000 is 300, the sleep is (1050 - 300) % 1000 = 750
        // ms, landing 50 ms past the next second. At 999 it is 51 ms, and at exactly 50 it is 0.
        std::this_thread::sleep_for(
            std::chrono::milliseconds((1050 - attempt.msecsSinceReference() % 1000) % 1000));
        // Restarted so the measurement begins at the press, not before the sleep.
        attempt.start();
        testing::connect_button(gui)->click();
        QTRY_COMPARE_WITH_TIMEOUT(testing::status(gui), WATCHDOG_TEXT, testing::EFFECT_TIMEOUT_MS);
        QVERIFY2(attempt.elapsed() >= LONG_WATCHDOG_MS, qPrintable(QString::number(attempt.elapsed())));
    }

    // The first attempt hangs until the watchdog gives up at generation 2. With no open hook the
    // second press opens at once at generation 3, and the old worker's later failure must not undo
    // it.
    void newer_attempt_keeps_its_port_when_the_old_open_completes() {
        DeskFixture desk({plain_port(QStringLiteral("/dev/ttyACM0"))});
        desk.timings.connect_timeout_s = WATCHDOG_MS / 1000.0;
        auto open_gate = gate();
        desk.controller->set_on_open(hanging_open(open_gate));
        ManipulatorGUI& gui = desk.build();
        QPushButton* connect = testing::connect_button(gui);
        connect->click();
        QTRY_COMPARE_WITH_TIMEOUT(testing::status(gui), WATCHDOG_TEXT, testing::EFFECT_TIMEOUT_MS);

        // A second press starts a new attempt, which this time opens at once.
        desk.controller->set_on_open(nullptr);
        connect->click();
        QCOMPARE(gui.session().connect_generation(), 3);
        QTRY_COMPARE_WITH_TIMEOUT(testing::status(gui), QStringLiteral("Подключено: /dev/ttyACM0"),
                                  testing::EFFECT_TIMEOUT_MS);
        // The old open completes now and fails ("Уже подключено"); that stale error is dropped.
        open_gate->set();
        // Waits until no connection worker is left, so the old open has delivered its result
        // before the checks run.
        QTRY_COMPARE_WITH_TIMEOUT(gui.session().connection_workers(), 0, testing::EFFECT_TIMEOUT_MS);
        desk.wait_poll();
        QVERIFY(desk.controller->is_connected());
        QCOMPARE(desk.controller->disconnects(), 0);
        QCOMPARE(testing::status(gui), QStringLiteral("Подключено: /dev/ttyACM0"));
        QCOMPARE(connect->text(), QStringLiteral("Отключить"));
    }

    // Closing drops the pending attempt at once, counted as the first disconnect. The open
    // released afterwards succeeds on the controller, and the window undoes it with a second
    // disconnect.
    void closing_during_an_attempt_makes_it_stale() {
        DeskFixture desk({plain_port(QStringLiteral("/dev/ttyACM0"))});
        auto open_gate = gate();
        desk.controller->set_on_open(hanging_open(open_gate));
        ManipulatorGUI& gui = desk.build();
        gui.show();
        testing::connect_button(gui)->click();
        // The close is accepted even with an attempt pending.
        QVERIFY(gui.close());
        QCOMPARE(desk.controller->disconnects(), 1);
        open_gate->set();
        QTRY_COMPARE_WITH_TIMEOUT(desk.controller->disconnects(), 2, testing::EFFECT_TIMEOUT_MS);
        QVERIFY(!desk.controller->is_connected());
        QCOMPARE(testing::status(gui), QStringLiteral("Не подключено"));
    }

    // After fed lines set readiness, angles and the error field, disconnecting resets only
    // readiness to "—"; the last angles and the error text stay on the panel.
    void disconnect_resets_readiness_only() {
        DeskFixture desk({plain_port(QStringLiteral("/dev/ttyACM0"))});
        ManipulatorGUI& gui = desk.build();
        testing::connect_button(gui)->click();
        QTRY_COMPARE_WITH_TIMEOUT(testing::status(gui), QStringLiteral("Подключено: /dev/ttyACM0"),
                                  testing::EFFECT_TIMEOUT_MS);
        // Feeds lines as if the board had sent them; the fifth value of the POS line shows up in
        // cell 4.
        desk.receive({QStringLiteral("POS 10 20 30 40 50"), QStringLiteral("ERR overload")});
        QCOMPARE(testing::ready(gui), QStringLiteral("Готово"));
        testing::connect_button(gui)->click();
        QCOMPARE(testing::ready(gui), QStringLiteral("—"));
        QCOMPARE(testing::angle_cell(gui, 4), QStringLiteral("50"));
        QCOMPARE(testing::error_field(gui), QStringLiteral("ERR overload"));
    }
};

// Creates the application object and runs every private slot as a test, with cleanup after each.
// The moc include is needed because the Q_OBJECT class is declared in this source file.
QTEST_MAIN(GuiConnectionTest)
#include "gui_connection_test.moc"
