// Link supervision: the board's lines in the status panel and on the sliders, the order of the
// hand-over queues, the silence check, a lost port, and the status poll.

#include <QHelpEvent>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>
#include <algorithm>

#include "desk_test.h"

using namespace manipulator_desk;
using manipulator_desk::testing::DeskFixture;
using manipulator_desk::testing::LOST_LINE;
using manipulator_desk::testing::sent;

namespace {

// A controller whose silence cannot be read for a while, as a failing port layer might do.
class FailingClockController : public testing::FakeArmController {
public:
    // While failures is above zero, each call takes one off and throws. After that it reports no
    // silence at all, which keeps the link well within the silence limit.
    double seconds_since_rx() const override {
        if (failures.load() > 0) {
            --failures;
            throw std::runtime_error("clock unavailable");
        }
        return 0.0;
    }
    // It is mutable because the const override counts it down, and atomic so that the test can
    // read it with load while the polls count it down.
    mutable std::atomic<int> failures{3};
};

const QString DASH = QStringLiteral("—");

// Fixture timings with a status poll that runs through a test.
DeskTimings with_status_poll() {
    // Only status_poll_ms changes: at 20 ms the tests can wait for a few polls without slowing
    // down.
    DeskTimings timings = testing::fixture_timings();
    timings.status_poll_ms = 20;
    return timings;
}

}  // namespace

// Each test gets its window from the DeskTest base, which keeps the fixture in m_desk.
class GuiSupervisionTest : public testing::DeskTest {
    Q_OBJECT

private slots:
    void status_lines_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("ready");
        QTest::addColumn<QStringList>("cells");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QList<int>>("sliders");
        // start is the untouched panel, with a dash in every cell; home is the sliders at 90
        // degrees each.
        const QStringList start{DASH, DASH, DASH, DASH, DASH};
        const QList<int> home{90, 90, 90, 90, 90};
        QTest::newRow("report") << QStringLiteral("POS 10 20 30 40 50") << QStringLiteral("Готово")
                                << QStringList{QStringLiteral("10"), QStringLiteral("20"),
                                               QStringLiteral("30"), QStringLiteral("40"),
                                               QStringLiteral("50")}
                                << DASH << QList<int>{10, 20, 30, 40, 50};
        QTest::newRow("leading zero and sign kept in the cell")
            << QStringLiteral("POS 090 +91 92 93 94") << QStringLiteral("Готово")
            << QStringList{QStringLiteral("090"), QStringLiteral("+91"), QStringLiteral("92"),
                           QStringLiteral("93"), QStringLiteral("94")}
            << DASH << QList<int>{90, 91, 92, 93, 94};
        // Fewer than five values fill the first cells only. The other cells keep their dashes and
        // their sliders stay at 90.
        QTest::newRow("two values") << QStringLiteral("POS 12 34") << QStringLiteral("Готово")
                                    << QStringList{QStringLiteral("12"), QStringLiteral("34"), DASH, DASH,
                                                   DASH}
                                    << DASH << QList<int>{12, 34, 90, 90, 90};
        // Values after the fifth are ignored when none of them is an unknown-position mark.
        QTest::newRow("six values") << QStringLiteral("POS 1 2 3 4 5 6") << QStringLiteral("Готово")
                                    << QStringList{QStringLiteral("1"), QStringLiteral("2"),
                                                   QStringLiteral("3"), QStringLiteral("4"),
                                                   QStringLiteral("5")}
                                    << DASH << QList<int>{1, 2, 3, 4, 5};
        const QStringList unknown{QStringLiteral("?"), QStringLiteral("?"), QStringLiteral("?"),
                                  QStringLiteral("?"), QStringLiteral("?")};
        // The controller splits reports at every kind of white space; so does the panel.
        QTest::newRow("Unicode and control white space between values")
            << QStringLiteral("POS 10\u200720\u001E30\u300040 50") << QStringLiteral("Готово")
            << QStringList{QStringLiteral("10"), QStringLiteral("20"), QStringLiteral("30"),
                           QStringLiteral("40"), QStringLiteral("50")}
            << DASH << QList<int>{10, 20, 30, 40, 50};
        // Only a '?' after an ordinary space marks the position unknown. After U+2003 it counts as
        // a sixth value and is ignored, as in the six-values row.
        QTest::newRow("question mark after other white space is a sixth value")
            << QStringLiteral("POS 1 2 3 4 5\u2003?") << QStringLiteral("Готово")
            << QStringList{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4"),
                           QStringLiteral("5")}
            << DASH << QList<int>{1, 2, 3, 4, 5};
        // An unknown position puts '?' in every cell and leaves the sliders at 90 instead of
        // moving them to the reported values.
        QTest::newRow("unknown position")
            << QStringLiteral("POS 10 20 30 40 50 ?")
            << QStringLiteral("Положение неизвестно — нажмите «Домой»") << unknown << DASH << home;
        QTest::newRow("unknown, trailing blanks")
            << QStringLiteral("POS 1 2 3 4 5 ?  ") << QStringLiteral("Положение неизвестно — нажмите «Домой»")
            << unknown << DASH << home;
        // From this row down to the READY rows, a malformed report changes nothing: the readiness,
        // the cells and the sliders stay as at start, so a report is taken whole or not at all.
        QTest::newRow("question mark first")
            << QStringLiteral("POS ? 1 2 3 4") << DASH << start << DASH << home;
        QTest::newRow("not a whole number")
            << QStringLiteral("POS 10 2.5 30 40 50") << DASH << start << DASH << home;
        QTest::newRow("POS alone") << QStringLiteral("POS") << DASH << start << DASH << home;
        QTest::newRow("no blank after POS") << QStringLiteral("POS10 20") << DASH << start << DASH << home;
        // A line beginning ERROR or WARN goes into the error field as it was received, without
        // changing the readiness or the cells.
        QTest::newRow("ERR word") << QStringLiteral("ERROR servo 3 stalled") << DASH << start
                                  << QStringLiteral("ERROR servo 3 stalled") << home;
        QTest::newRow("WARN of a clamp")
            << QStringLiteral("WARN сустав 1: 120 вне диапазона [80,100], подрезан до 100") << DASH << start
            << QStringLiteral("WARN сустав 1: 120 вне диапазона [80,100], подрезан до 100") << home;
        // The field's text format is checked below to be plain, so this markup is shown as its
        // characters rather than rendered bold.
        QTest::newRow("markup stays text") << QStringLiteral("ERR <b>bold</b>") << DASH << start
                                           << QStringLiteral("ERR <b>bold</b>") << home;
        // Only the exact word READY sets the restart text; READY! and OK lines change nothing but
        // the log.
        QTest::newRow("READY") << QStringLiteral("READY") << QStringLiteral("Готово (плата перезагрузилась)")
                               << start << DASH << home;
        QTest::newRow("READY with more") << QStringLiteral("READY!") << DASH << start << DASH << home;
        QTest::newRow("acknowledgement") << QStringLiteral("OK HOME") << DASH << start << DASH << home;
    }
    void status_lines() {
        QFETCH(QString, line);
        QFETCH(QString, ready);
        QFETCH(QStringList, cells);
        QFETCH(QString, error);
        QFETCH(QList<int>, sliders);
        ManipulatorGUI& gui = desk(true);
        m_desk->receive({line});
        // The one control character of these lines, a separator between values, shows by its
        // picture (control_characters_of_a_line_show_in_one_line).
        const QString shown = QString(line).replace(QChar(0x1E), QStringLiteral("␞"));
        QCOMPARE(testing::log(gui), QStringLiteral("< ") + shown + QLatin1Char('\n'));
        QCOMPARE(testing::ready(gui), ready);
        for (int j = 0; j < 5; ++j) {
            QCOMPARE(testing::angle_cell(gui, j), cells[j]);
            // Each slider holds degrees times 100, so a report of 10 sets it to 1000.
            QCOMPARE(testing::slider(gui, j)->value(), sliders[j] * 100);
            QCOMPARE(testing::angle_label(gui, j), QString::number(sliders[j]));
        }
        QCOMPARE(testing::error_field(gui), error);
        QCOMPARE(testing::error_label(gui)->textFormat(), Qt::PlainText);
        // Following a report never sends anything.
        QCOMPARE(sent(*m_desk->controller), QStringList());
    }

    // A board cannot break its line into two, nor print a line that looks like the desk's own.
    void control_characters_of_a_line_show_in_one_line_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("error");
        // The carriage return is shown as a symbol, so the text after it stays on the same line
        // and cannot pass for a line written by the desk.
        QTest::newRow("carriage return")
            << QStringLiteral("OK\r> HOME*84") << QStringLiteral("OK␍> HOME*84") << DASH;
        QTest::newRow("error with a line feed and a separator")
            << QStringLiteral("ERR 1\n! Связь потеряна\u2028< OK")
            << QStringLiteral("ERR 1␊! Связь потеряна\\u2028< OK")
            << QStringLiteral("ERR 1␊! Связь потеряна\\u2028< OK");
    }
    void control_characters_of_a_line_show_in_one_line() {
        QFETCH(QString, line);
        QFETCH(QString, shown);
        QFETCH(QString, error);
        ManipulatorGUI& gui = desk(true);
        m_desk->receive({line});
        QCOMPARE(testing::log(gui), QStringLiteral("< ") + shown + QLatin1Char('\n'));
        QCOMPARE(testing::error_field(gui), error);
    }

    // The last-error field cuts a long line at the window's edge; its tooltip shows the whole
    // line, as text.
    void last_error_tooltip_shows_the_whole_line_data() {
        QTest::addColumn<QString>("line");
        QTest::newRow("long warning")
            << QStringLiteral("WARN сустав 4: 0 вне диапазона [60,130], подрезан до 60").repeated(8);
        QTest::newRow("markup") << QStringLiteral("ERR <b>bold</b> ") + QString(400, u'x');
    }
    void last_error_tooltip_shows_the_whole_line() {
        QFETCH(QString, line);
        ManipulatorGUI& gui = desk(true);
        gui.show();
        QVERIFY(QTest::qWaitForWindowExposed(&gui));
        m_desk->receive({line});
        QLabel* field = testing::error_label(gui);
        QCOMPARE(field->text(), line);
        // This makes sure the field really cuts the line; otherwise the tooltip check would prove
        // nothing.
        QVERIFY(field->contentsRect().width() < field->fontMetrics().horizontalAdvance(line));

        const QPoint inside = field->contentsRect().center();
        QHelpEvent hover(QEvent::ToolTip, inside, field->mapToGlobal(inside));
        QApplication::sendEvent(field, &hover);
        QTRY_VERIFY_WITH_TIMEOUT(QToolTip::isVisible(), testing::EFFECT_TIMEOUT_MS);
        // What the tooltip shows, read as the tooltip reads it.
        const QString tip = QToolTip::text();
        QTextDocument shown;
        // mightBeRichText is the same test the tooltip uses, so a tooltip holding "<b>bold</b>" as
        // markup would come back as "bold" and fail the comparison.
        if (Qt::mightBeRichText(tip))
            shown.setHtml(tip);
        else
            shown.setPlainText(tip);
        QCOMPARE(shown.toPlainText(), line);
        QToolTip::hideText();
    }

    void reports_leave_alone_sliders_in_use() {
        ManipulatorGUI& gui = desk(true);
        gui.show();
        QVERIFY(QTest::qWaitForWindowExposed(&gui));
        QSlider* column = testing::slider(gui, 0);
        QSlider* shoulder = testing::slider(gui, 1);
        QSlider* elbow = testing::slider(gui, 2);

        // Joint 2 already shows 40 (at 40.3); joint 0 is being dragged (pressed on its handle);
        // joint 1 has just been nudged.
        elbow->setValue(4030);
        // The fixture's clock is moved by hand. The press and the nudge happen at this time, and
        // the test expects their guard to still hold 0.4 s later and to be over after another 0.1
        // s.
        m_desk->now += 1.0;
        const QPoint handle(column->width() / 2, column->height() / 2);
        QTest::mousePress(column, Qt::LeftButton, {}, handle);
        // The nudge leaves joint 1 at 9200, which the reported 20 must not overwrite while the
        // guard lasts.
        testing::arrow(gui, 1, +1)->click();
        // The frames from the drag and the nudge are cleared, so the last check sees only what the
        // reports caused.
        m_desk->controller->clear_sent();
        const int column_value = column->value();

        m_desk->now += 0.4;
        m_desk->receive({QStringLiteral("POS 10 20 40 60 70")});
        QCOMPARE(column->value(), column_value);
        QCOMPARE(shoulder->value(), 9200);
        QCOMPARE(elbow->value(), 4030);
        QCOMPARE(testing::angle_label(gui, 2), QStringLiteral("40"));
        // Joint 3 is not in use, so it follows the report to 60.
        QCOMPARE(testing::slider(gui, 3)->value(), 6000);
        QCOMPARE(testing::angle_label(gui, 3), QStringLiteral("60"));
        // The cells show the report whatever the sliders do.
        QCOMPARE(testing::angle_cell(gui, 0), QStringLiteral("10"));

        // Released, and the guard over: the next report moves both, still without a send.
        QTest::mouseRelease(column, Qt::LeftButton, {}, handle);
        m_desk->now += 0.1;
        m_desk->receive({QStringLiteral("POS 10 20 40 60 70")});
        // With the button released and the guard over, joints 0 and 1 take the reported 10 and 20.
        QCOMPARE(column->value(), 1000);
        QCOMPARE(shoulder->value(), 2000);
        QCOMPARE(testing::angle_label(gui, 0), QStringLiteral("10"));
        QCOMPARE(sent(*m_desk->controller), QStringList());
    }

    void readiness_during_a_run() {
        ManipulatorGUI& gui = desk(true);
        auto finish = std::make_shared<manipulator_sdk::Event>();
        // wait with no argument blocks until the event is set, so the run lasts until the test
        // sets it.
        GuiTestAccess::start_run(gui, [finish] { finish->wait(); });
        m_desk->receive({QStringLiteral("POS 1 2 3 4 5")});
        // During a run, the readiness shows the run text even though the report is valid.
        QCOMPARE(testing::ready(gui), QStringLiteral("Выполняется программа"));
        finish->set();
        // The run ends on its own thread, so the test polls until the session reports it finished.
        QTRY_VERIFY_WITH_TIMEOUT(!gui.session().is_running(), testing::EFFECT_TIMEOUT_MS);
        m_desk->receive({QStringLiteral("POS 1 2 3 4 5")});
        QCOMPARE(testing::ready(gui), QStringLiteral("Готово"));
    }

    // The readiness texts differ much in length; the angle cells stay where they are.
    void angle_cells_keep_their_places_whatever_the_readiness() {
        ManipulatorGUI& gui = shown_desk(true);
        const QLabel* ready = testing::ready_label(gui);
        auto places = [&] {
            // Once the readiness field has the width of its text, the layout has caught up.
            [&] {
                QTRY_COMPARE_WITH_TIMEOUT(ready->width(), ready->sizeHint().width(),
                                          testing::EFFECT_TIMEOUT_MS);
            }();
            QList<QRect> cells;
            for (int j = 0; j < 5; ++j) {
                const QLabel* cell = testing::angle_cell_label(gui, j);
                // Each cell is mapped to window coordinates, so a shift of any parent widget also
                // counts as a move.
                cells.append(QRect(cell->mapTo(&gui, QPoint(0, 0)), cell->size()));
            }
            return cells;
        };
        const QList<QRect> start = places();
        int shortest = ready->width();
        int longest = shortest;
        // These lines give the ready, unknown, restarted and ready texts in turn, so the field's
        // width changes in both directions.
        for (const QString& line : {QStringLiteral("POS 90 90 90 90 90"), QStringLiteral("POS 1 2 3 4 5 ?"),
                                    QStringLiteral("READY"), QStringLiteral("POS 180 180 180 180 180")}) {
            // The line goes straight to the status handler, with no receive and no log entry.
            GuiTestAccess::handle_status_line(gui, line);
            QCOMPARE(places(), start);
            shortest = std::min(shortest, ready->width());
            longest = std::max(longest, ready->width());
        }
        QCOMPARE(testing::ready(gui), QStringLiteral("Готово"));
        // The readiness field did grow and shrink with its texts meanwhile.
        QVERIFY2(longest > 3 * shortest,
                 qPrintable(QStringLiteral("%1 to %2 px").arg(shortest).arg(longest)));
    }

    void queues_are_drained_in_order() {
        ManipulatorGUI& gui = desk(true);
        // Both queues are filled before the line arrives, yet the log must show the received line
        // first and the script's message after it.
        gui.session().viewer_angle_queue().put({1, 45});
        gui.session().script_log().put("Программа выполнена.");
        m_desk->receive({QStringLiteral("OK SET 1 45")});
        QCOMPARE(testing::log(gui), QStringLiteral("< OK SET 1 45\nПрограмма выполнена.\n"));
        // With no emulator open its targets are dropped, not kept for later.
        QVERIFY(gui.session().viewer_angle_queue().empty());
    }

    void a_failing_step_does_not_stop_the_poll() {
        // The failing controller replaces the fixture's own before build, so the window polls it
        // from the start.
        m_desk = std::make_unique<DeskFixture>();
        auto controller = std::make_shared<FailingClockController>();
        m_desk->controller = controller;
        controller->force_connected(true);
        ManipulatorGUI& gui = m_desk->build();
        // The count reaching zero means that the poll read the silence at least three times and
        // got an exception each time.
        QTRY_COMPARE_WITH_TIMEOUT(controller->failures.load(), 0, testing::EFFECT_TIMEOUT_MS);
        // The polls went on: lines are still taken and the link is still up.
        m_desk->receive({QStringLiteral("READY")});
        QCOMPARE(testing::ready(gui), QStringLiteral("Готово (плата перезагрузилась)"));
        QVERIFY(controller->is_connected());
    }

    void silence_ends_the_link_after_more_than_four_seconds() {
        ManipulatorGUI& gui = desk(true);
        // Exactly 4.0 s keeps the link and 4.01 s ends it, so the limit is strictly more than four
        // seconds.
        m_desk->controller->set_silence(4.0);
        m_desk->wait_poll();
        QVERIFY(m_desk->controller->is_connected());
        QCOMPARE(testing::log(gui), QString());
        m_desk->controller->set_silence(4.01);
        QTRY_VERIFY_WITH_TIMEOUT(!m_desk->controller->is_connected(), testing::EFFECT_TIMEOUT_MS);
        QCOMPARE(testing::log(gui), LOST_LINE + QLatin1Char('\n'));
        QCOMPARE(testing::status(gui), QStringLiteral("Не подключено"));
        QCOMPARE(testing::connect_button(gui)->text(), QStringLiteral("Подключить"));
        // A drop for silence leaves the controller's connection_lost flag clear.
        QVERIFY(!m_desk->controller->connection_lost().is_set());
        // Disconnected, the silence is no longer looked at.
        m_desk->wait_poll();
        QCOMPARE(testing::log(gui), LOST_LINE + QLatin1Char('\n'));
    }

    void a_vanished_board_is_dropped() {
        ManipulatorGUI& gui = desk(true);
        // What the reader thread does when the device goes away under its read.
        m_desk->controller->connection_lost().set();
        QTRY_VERIFY_WITH_TIMEOUT(!m_desk->controller->is_connected(), testing::EFFECT_TIMEOUT_MS);
        QCOMPARE(testing::log(gui), LOST_LINE + QLatin1Char('\n'));
        QCOMPARE(m_desk->controller->disconnects(), 1);
        // A flag raised after the window has disconnected still gives the line and a disconnect.
        m_desk->controller->connection_lost().set();
        QTRY_COMPARE_WITH_TIMEOUT(m_desk->controller->disconnects(), 2, testing::EFFECT_TIMEOUT_MS);
        QCOMPARE(testing::log(gui), LOST_LINE + QLatin1Char('\n') + LOST_LINE + QLatin1Char('\n'));
    }

    void status_poll_asks_only_when_connected_and_idle() {
        ManipulatorGUI& gui = desk(true, with_status_poll());
        // At least two polls are awaited, and every frame sent must be the same request.
        m_desk->wait_status_poll(2);
        QVERIFY(sent(*m_desk->controller).size() >= 2);
        for (const QString& frame : sent(*m_desk->controller)) QCOMPARE(frame, QStringLiteral("GET*21"));
        // The poll's requests are not logged.
        QCOMPARE(testing::log(gui), QString());

        // Once not connected, the poll must not try to send at all. refused_sends staying at 0
        // shows it skipped rather than failed.
        m_desk->controller->force_connected(false);
        m_desk->controller->clear_sent();
        m_desk->wait_status_poll(2);
        QCOMPARE(sent(*m_desk->controller), QStringList());
        QCOMPARE(m_desk->controller->refused_sends(), 0);
    }

    void status_poll_keeps_a_quiet_run_alive() {
        ManipulatorGUI& gui = desk(true, with_status_poll());
        auto finish = std::make_shared<manipulator_sdk::Event>();
        GuiTestAccess::start_run(gui, [finish] { finish->wait(); });
        // The run's own requests keep the line busy: the poll stays quiet.
        m_desk->controller->set_silence(RUN_KEEPALIVE_S);
        m_desk->wait_status_poll(2);
        QCOMPARE(sent(*m_desk->controller), QStringList());
        // A long wait of the run: the poll asks, so that a healthy board answers in time.
        m_desk->controller->set_silence(RUN_KEEPALIVE_S + 0.01);
        m_desk->wait_status_poll();
        QVERIFY(!sent(*m_desk->controller).isEmpty());
        for (const QString& frame : sent(*m_desk->controller)) QCOMPARE(frame, QStringLiteral("GET*21"));
        QVERIFY(m_desk->controller->is_connected());
        QCOMPARE(testing::log(gui), QString());
        // A board that stays silent anyway is still dropped.
        m_desk->controller->set_silence(4.5);
        QTRY_VERIFY_WITH_TIMEOUT(!m_desk->controller->is_connected(), testing::EFFECT_TIMEOUT_MS);
        // Setting the event frees the run's thread, so it does not outlive the test.
        finish->set();
    }
};

// QTEST_MAIN runs every private slot. The moc include is needed because the Q_OBJECT class is
// declared in this .cpp file.
QTEST_MAIN(GuiSupervisionTest)
#include "gui_supervision_test.moc"
