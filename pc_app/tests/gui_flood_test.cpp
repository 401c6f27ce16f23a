// A board that floods the line: each incoming poll takes a bounded share of the lines, counted in
// lines and in bytes, every line still reaches the log and the status handler, and the log keeps
// only the most recent lines, each cut to a bounded length.

#include <QScrollBar>
#include <QTest>

#include "desk_test.h"

using namespace manipulator_desk;

namespace {

const int BUDGET = static_cast<int>(INCOMING_LINES_PER_POLL);

// `count` numbered lines from `first` on, each with a prefix, one per line.
QStringList numbered(const QString& prefix, int first, int count) {
    QStringList lines;
    for (int n = first; n < first + count; ++n) lines.append(prefix + QString::number(n));
    return lines;
}

// The log's text for these entries: each one followed by a newline.
QString log_text(const QStringList& entries) { return entries.join(QLatin1Char('\n')) + QLatin1Char('\n'); }

QStringList prefixed(const QStringList& lines) {
    QStringList entries;
    for (const QString& line : lines) entries.append(QStringLiteral("< ") + line);
    return entries;
}

}  // namespace

class GuiFloodTest : public testing::DeskTest {
    Q_OBJECT

private slots:
    void log_keeps_the_most_recent_lines() {
        ManipulatorGUI& gui = desk(false);
        const QStringList entries = numbered(QStringLiteral("строка "), 0, LOG_MAX_LINES + 5);
        for (const QString& entry : entries) GuiTestAccess::append_log(gui, entry);
        QCOMPARE(testing::log(gui), log_text(entries.mid(5)));
        // An entry of two lines counts as two.
        GuiTestAccess::append_log(gui, QStringLiteral("первая\nвторая"));
        QCOMPARE(testing::log(gui), log_text(entries.mid(7)) + QStringLiteral("первая\nвторая\n"));
    }

    void a_long_line_is_shown_cut_with_a_mark() {
        ManipulatorGUI& gui = desk(false);
        const int most = LOG_LINE_MAX_CHARS;
        auto mark = [](int characters) {
            return QStringLiteral(" … [строка обрезана, всего символов: %1]").arg(characters);
        };
        const QString fits(most, QLatin1Char('a'));
        const QString longer = QString(most, QLatin1Char('b')) + QStringLiteral("конец");
        // A character beyond the first 65,535 takes two code units, which the cut never parts.
        const QString astral = QString(most - 1, QLatin1Char('c')) + QStringLiteral("😀d");
        GuiTestAccess::append_log(gui, fits);
        GuiTestAccess::append_log(gui, QStringLiteral("короткая\n") + longer);
        GuiTestAccess::append_log(gui, astral);
        QCOMPARE(testing::log(gui),
                 log_text({fits, QStringLiteral("короткая"), longer.left(most) + mark(most + 5),
                           astral.left(most - 1) + mark(most + 1)}));
    }

    void a_long_line_from_the_board_is_cut_in_the_log_and_whole_in_the_error_field() {
        ManipulatorGUI& gui = desk(true);
        const QString line = QStringLiteral("ERR ") + QString(2 * LOG_LINE_MAX_CHARS, QLatin1Char('e'));
        m_desk->receive({line});
        const QString entry = QStringLiteral("< ") + line;
        QCOMPARE(testing::log(gui),
                 log_text({entry.left(LOG_LINE_MAX_CHARS) +
                           QStringLiteral(" … [строка обрезана, всего символов: %1]").arg(entry.size())}));
        QCOMPARE(testing::error_field(gui), line);
    }

    void one_poll_takes_at_most_its_share_of_bytes() {
        ManipulatorGUI& gui = desk(true);
        manipulator_sdk::LineQueue& incoming = m_desk->controller->incoming();
        // Lines a third of the budget long: the third one reaches the budget, and the poll stops
        // after it.
        const std::string third(INCOMING_BYTES_PER_POLL / 3 + 1, 't');
        for (int n = 0; n < 5; ++n) incoming.put(third);
        GuiTestAccess::poll_incoming(gui);
        QCOMPARE(incoming.size(), 2u);
        QCOMPARE(testing::log(gui).count(QLatin1Char('\n')), 3);

        // A line beyond the whole budget is still taken, alone.
        incoming.clear();
        incoming.put(std::string(2 * INCOMING_BYTES_PER_POLL, 'l'));
        incoming.put("OK HOME");
        GuiTestAccess::poll_incoming(gui);
        QCOMPARE(incoming.size(), 1u);
        GuiTestAccess::poll_incoming(gui);
        QVERIFY(incoming.empty());
        QVERIFY(testing::log(gui).endsWith(QStringLiteral("< OK HOME\n")));
    }

    void one_poll_takes_at_most_its_share_of_each_queue() {
        ManipulatorGUI& gui = desk(true);
        const QStringList received = numbered(QStringLiteral("OK "), 0, BUDGET + 3);
        const QStringList outcomes = numbered(QStringLiteral("Итог "), 0, BUDGET + 2);
        for (const QString& line : received) m_desk->controller->incoming().put(line.toStdString());
        for (const QString& line : outcomes) gui.session().script_log().put(line.toStdString());

        GuiTestAccess::poll_incoming(gui);
        QCOMPARE(testing::log(gui), log_text(prefixed(received.mid(0, BUDGET)) + outcomes.mid(0, BUDGET)));
        QCOMPARE(m_desk->controller->incoming().size(), 3u);
        QCOMPARE(gui.session().script_log().size(), 2u);

        GuiTestAccess::poll_incoming(gui);
        QCOMPARE(testing::log(gui), log_text(prefixed(received.mid(0, BUDGET)) + outcomes.mid(0, BUDGET) +
                                             prefixed(received.mid(BUDGET)) + outcomes.mid(BUDGET)));
        QVERIFY(m_desk->controller->incoming().empty());
        QVERIFY(gui.session().script_log().empty());
    }

    void a_flood_is_shown_and_handled_line_by_line_over_several_polls() {
        ManipulatorGUI& gui = desk(true);
        QStringList flood = numbered(QStringLiteral("OK "), 0, 3 * BUDGET + 5);
        // A line of status for each poll's share: the first, a middle and the last one.
        flood[10] = QStringLiteral("ERR 7 нет калибровки");
        flood[BUDGET + 10] = QStringLiteral("POS 10 20 30 40 50");
        flood.last() = QStringLiteral("READY");
        m_desk->receive(flood);
        QCOMPARE(testing::log(gui), log_text(prefixed(flood)));
        QCOMPARE(testing::error_field(gui), QStringLiteral("ERR 7 нет калибровки"));
        for (int joint = 0; joint < 5; ++joint)
            QCOMPARE(testing::angle_cell(gui, joint), QString::number(10 * (joint + 1)));
        QCOMPARE(testing::ready(gui), QStringLiteral("Готово (плата перезагрузилась)"));
    }

    void lines_left_by_a_closed_link_are_logged_but_leave_the_panel_alone() {
        ManipulatorGUI& gui = desk(true);
        // The board floods the line and goes away: the poll that finds the link lost takes its
        // share of the flood, and the rest outlives the connection in the queue.
        const QStringList taken = numbered(QStringLiteral("OK "), 0, BUDGET);
        const QStringList left{QStringLiteral("POS 10 20 30 40 50"), QStringLiteral("ERR 7 нет калибровки"),
                               QStringLiteral("READY")};
        for (const QString& line : taken + left) m_desk->controller->incoming().put(line.toStdString());
        m_desk->controller->connection_lost().set();
        GuiTestAccess::poll_incoming(gui);
        QVERIFY(!m_desk->controller->is_connected());
        GuiTestAccess::poll_incoming(gui);
        QVERIFY(m_desk->controller->incoming().empty());
        QCOMPARE(testing::log(gui),
                 log_text(prefixed(taken) + QStringList{testing::LOST_LINE} + prefixed(left)));
        const QString dash = QStringLiteral("—");
        QCOMPARE(testing::ready(gui), dash);
        for (int joint = 0; joint < 5; ++joint) QCOMPARE(testing::angle_cell(gui, joint), dash);
        QCOMPARE(testing::error_field(gui), dash);

        // A line queued after the close, such as a warning of the simulated controller, counts.
        const QString warning = QStringLiteral("WARN сустав 1: 120 вне [80,100], подрезан до 100");
        m_desk->controller->incoming().put(warning.toStdString());
        GuiTestAccess::poll_incoming(gui);
        QCOMPARE(testing::error_field(gui), warning);
    }

    void a_flood_longer_than_the_log_leaves_its_last_lines_in_view() {
        ManipulatorGUI& gui = desk(true);
        GuiTestAccess::append_log(gui, QStringLiteral("раньше"));
        const QStringList flood = numbered(QStringLiteral("POS 90 90 90 90 "), 0, LOG_MAX_LINES + BUDGET / 2);
        m_desk->receive(flood);
        QCOMPARE(testing::log(gui), log_text(prefixed(flood.mid(BUDGET / 2))));
        QScrollBar* bar = testing::log_widget(gui)->verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), bar->maximum());

        // A poll with nothing to log leaves the view where the user scrolled it; one with a line
        // brings the end back.
        bar->setValue(0);
        GuiTestAccess::poll_incoming(gui);
        QCOMPARE(bar->value(), 0);
        m_desk->controller->incoming().put("OK HOME");
        GuiTestAccess::poll_incoming(gui);
        QCOMPARE(bar->value(), bar->maximum());
        QVERIFY(testing::log(gui).endsWith(QStringLiteral("< OK HOME\n")));
    }
};

QTEST_MAIN(GuiFloodTest)
#include "gui_flood_test.moc"
