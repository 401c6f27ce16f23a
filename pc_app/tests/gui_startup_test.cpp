// Start-up, layout and the widgets' object names, the mode switch, the exchange log, the close, and
// the data directory.

#include <QFile>
#include <QHelpEvent>
#include <QLayout>
#include <QRadioButton>
#include <QScrollBar>
#include <QSplitter>
#include <QTest>
#include <QToolTip>
#include <cerrno>
#include <cstdlib>

#include "gui_test_access.h"
#include "manipulator_sdk/serial_port.h"
#include "paths.h"

using namespace manipulator_desk;
using manipulator_desk::testing::DeskFixture;

class GuiStartupTest : public QObject {
    Q_OBJECT

private slots:
    // cleanup runs after every test function and after every data row, so a MANIP_START_MODE set
    // by one row of start_mode never reaches the next row or another test.
    void cleanup() { qunsetenv("MANIP_START_MODE"); }

    void builds_quietly_over_a_connected_board() {
        DeskFixture desk;
        // The controller already reports a connection before the window is built, yet the checks
        // below expect the start-up texts all the same.
        desk.controller->force_connected(true);
        ManipulatorGUI& gui = desk.build();
        QCOMPARE(gui.windowTitle(), QStringLiteral("Управление манипулятором"));
        // Setting each slider to 90 while building runs its handler; nothing may go out.
        QVERIFY(desk.controller->sent().empty());
        QCOMPARE(testing::log(gui), QString());
        QCOMPARE(testing::status(gui), QStringLiteral("Не подключено"));
        QCOMPARE(testing::ready(gui), QStringLiteral("—"));
        QCOMPARE(testing::error_field(gui), QStringLiteral("—"));
        // Joints run from index 0 to 4. A slider holds hundredths of a degree, so 9000 matches the
        // 90 in its label, while the reported cell keeps its dash until a report arrives.
        for (int j = 0; j < 5; ++j) {
            QCOMPARE(testing::angle_cell(gui, j), QStringLiteral("—"));
            QCOMPARE(testing::angle_label(gui, j), QStringLiteral("90"));
            QCOMPARE(testing::slider(gui, j)->value(), 9000);
        }
        QCOMPARE(testing::connect_button(gui)->text(), QStringLiteral("Подключить"));
        QVERIFY(testing::connect_button(gui)->isEnabled());
    }

    // Only the exact lowercase words pick a mode. Capitals, a blank on either side and an empty
    // value all fall back to index 0, as if the variable were unset. mode_index indexes MODES, the
    // frame stack and the button group alike.
    void start_mode_data() {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("set");
        QTest::addColumn<int>("mode_index");
        QTest::newRow("unset") << QByteArray() << false << 0;
        QTest::newRow("manual") << QByteArray("manual") << true << 0;
        QTest::newRow("auto") << QByteArray("auto") << true << 1;
        QTest::newRow("program") << QByteArray("program") << true << 2;
        QTest::newRow("capitals") << QByteArray("PROGRAM") << true << 0;
        QTest::newRow("leading blank") << QByteArray(" auto") << true << 0;
        QTest::newRow("trailing blank") << QByteArray("program ") << true << 0;
        QTest::newRow("empty") << QByteArray("") << true << 0;
    }
    void start_mode() {
        QFETCH(QByteArray, value);
        QFETCH(bool, set);
        QFETCH(int, mode_index);
        // Rows with set false write nothing; they rely on cleanup having removed the variable
        // after the previous row.
        if (set) qputenv("MANIP_START_MODE", value);
        DeskFixture desk;
        ManipulatorGUI& gui = desk.build();
        // One index checks that the mode value, the raised frame, the checked button's id and its
        // text all agree with the same MODES entry.
        QCOMPARE(GuiTestAccess::mode(gui), QString::fromUtf16(MODES[std::size_t(mode_index)].value));
        QCOMPARE(testing::raised_frame(gui), testing::frame(gui, mode_index));
        QCOMPARE(testing::mode_buttons(gui)->checkedId(), mode_index);
        QCOMPARE(testing::mode_buttons(gui)->checkedButton()->text(),
                 QString::fromUtf16(MODES[std::size_t(mode_index)].text));
        QCOMPARE(testing::log(gui), QString());
        // Only the auto mode loads the example program, and only a whole valid one.
        manipulator_sdk::Program expected;
        // If the example file cannot be opened, expected stays a default Program, so even the auto
        // row then demands that nothing was loaded.
        QFile example(resource({QStringLiteral("examples/pick-and-place.json")}));
        if (mode_index == 1 && example.open(QIODevice::ReadOnly))
            expected = manipulator_sdk::program_from_json(example.readAll().toStdString());
        // The whole programs are compared, so a partly loaded program differs both from the empty
        // one and from the full example.
        QVERIFY(GuiTestAccess::program(gui) == expected);
    }

    // Tests and assistive tools find these widgets by name: each name stands for one object, of
    // the kind and text that the name promises.
    void named_widgets_are_there_once() {
        DeskFixture desk;
        ManipulatorGUI& gui = desk.build();
        QStringList names;
        // These 11 names, plus three per joint for five joints, give 26 names in all, each looked
        // up below.
        for (const char* name :
             {"port_combo", "connect_button", "status_line", "stop_button", "mode_buttons", "mode_stack",
              "readiness", "last_error", "exchange_log", "program_list", "code_editor"})
            names << QString::fromLatin1(name);
        for (int j = 0; j < 5; ++j) {
            names << QStringLiteral("reported_angle_%1").arg(j) << QStringLiteral("joint_slider_%1").arg(j)
                  << QStringLiteral("joint_angle_%1").arg(j);
        }
        // findChildren searches the whole tree of children and matches any QObject type, so a
        // second object with the same name anywhere under the window makes the count 2.
        for (const QString& name : names) QCOMPARE(gui.findChildren<QObject*>(name).size(), 1);
        QCOMPARE(gui.findChild<QPushButton*>(QStringLiteral("stop_button"))->text(), QStringLiteral("СТОП"));
        QCOMPARE(testing::connect_button(gui)->text(), QStringLiteral("Подключить"));
        QCOMPARE(testing::status(gui), QStringLiteral("Не подключено"));
        // Three buttons, one for each MODES index that start_mode checks.
        QCOMPARE(testing::mode_buttons(gui)->buttons().size(), 3);
        QCOMPARE(testing::slider(gui, 4)->value(), 9000);
        QCOMPARE(testing::angle_label(gui, 4), QStringLiteral("90"));
    }

    void mode_switch_raises_frames_without_resizing() {
        DeskFixture desk;
        ManipulatorGUI& gui = desk.build();
        gui.show();
        QVERIFY(QTest::qWaitForWindowExposed(&gui));
        const QSize size = gui.size();
        // The order visits every mode and ends with a click on the button that is already checked,
        // which must leave the mode, the frame and the size unchanged.
        for (int i : {1, 2, 0, 0}) {
            testing::mode_buttons(gui)->button(i)->click();
            QCOMPARE(GuiTestAccess::mode(gui), QString::fromUtf16(MODES[std::size_t(i)].value));
            QCOMPARE(testing::raised_frame(gui), testing::frame(gui, i));
            // Each frame is compared with the size the window had once exposed; a frame that asked
            // for more room would grow the window here.
            QCOMPARE(gui.size(), size);
        }
    }

    // The longest texts that the status line gets are read whole at the window's narrowest: wrapped
    // within the top row, which stays as tall as the stop button, and whole in the tooltip.
    void status_line_shows_long_texts_whole_at_the_minimum_width_data() {
        QTest::addColumn<QString>("text");
        // The longest reason that the serial layer gives for a port that cannot be used.
        QTest::newRow("connection error")
            << QStringLiteral("Ошибка: %1")
                   .arg(QString::fromStdString(
                       manipulator_sdk::SerialError(ENOTTY, "could not configure port", "/dev/ttyUSB0")
                           .what()));
        QTest::newRow("no answer") << QStringLiteral("Порт не отвечает — передёрни USB и попробуй снова");
        QTest::newRow("missing model") << QStringLiteral(
            "Не найдена модель /usr/local/share/manipulator_desk/assets/my_robot.glb.\n"
            "Экспортируй манипулятор из Blender в glTF Binary (.glb) и положи файл как "
            "pc_app/assets/my_robot.glb (см. pc_app/assets/README.md).");
    }
    void status_line_shows_long_texts_whole_at_the_minimum_width() {
        QFETCH(QString, text);
        DeskFixture desk;
        ManipulatorGUI& gui = desk.build();
        gui.show();
        QVERIFY(QTest::qWaitForWindowExposed(&gui));
        // The minimum is read before the text changes. The resize is awaited with QTRY because the
        // window system may apply the size later.
        const QSize minimum = gui.minimumSizeHint();
        gui.resize(minimum);
        QTRY_COMPARE_WITH_TIMEOUT(gui.size(), minimum, testing::EFFECT_TIMEOUT_MS);
        QLabel* status = testing::status_label(gui);
        QWidget* top_row = status->parentWidget();
        const int row_height = top_row->height();
        const auto* stop = gui.findChild<QPushButton*>(QStringLiteral("stop_button"));

        status->setText(text);
        // activate recomputes the layout at once, so the checks below see the effect of the new
        // text without waiting for an event.
        gui.layout()->activate();
        QCOMPARE(gui.minimumSizeHint(), minimum);
        QCOMPARE(top_row->height(), row_height);
        QCOMPARE(status->height(), stop->height());
        // What the label draws in its room, wrapped if it wraps, needs no more room than it has.
        const QRect room = status->contentsRect();
        // The flags repeat the label's own alignment and add TextWordWrap only when the label
        // wraps. boundingRect then lays the text out as the label paints it, so a label that does
        // not wrap gives a rect wider than room for a long text.
        const int flags = int(status->alignment()) | (status->wordWrap() ? int(Qt::TextWordWrap) : 0);
        const QRect drawn = status->fontMetrics().boundingRect(room, flags, text);
        QVERIFY2(room.contains(drawn), qPrintable(QStringLiteral("%1x%2 of text in a room of %3x%4")
                                                      .arg(drawn.width())
                                                      .arg(drawn.height())
                                                      .arg(room.width())
                                                      .arg(room.height())));

        // A synthetic ToolTip help event, with local and global positions at the centre of the
        // text, makes the label show its tooltip without a real mouse hover.
        QHelpEvent hover(QEvent::ToolTip, room.center(), status->mapToGlobal(room.center()));
        QApplication::sendEvent(status, &hover);
        QTRY_VERIFY_WITH_TIMEOUT(QToolTip::isVisible(), testing::EFFECT_TIMEOUT_MS);
        QCOMPARE(QToolTip::text(), text);
        // The tooltip is hidden so that it does not carry over into the next data row.
        QToolTip::hideText();
    }

    // A change of the window's height goes 3 : 1 to the upper and the lower pane, both ways.
    void panes_share_a_change_of_height_three_to_one() {
        DeskFixture desk;
        ManipulatorGUI& gui = desk.build();
        gui.show();
        QVERIFY(QTest::qWaitForWindowExposed(&gui));
        const auto* panes = gui.findChild<QSplitter*>();
        // The width stays at the minimum while heights go up by 100, up to 500 and back down to
        // 180, so both growth and shrinking are checked.
        const int width = gui.minimumSizeHint().width();
        const int lowest = gui.minimumSizeHint().height();
        for (const int height : {lowest + 100, lowest + 500, lowest + 180}) {
            const QList<int> before = panes->sizes();
            gui.resize(width, height);
            QTRY_COMPARE_WITH_TIMEOUT(gui.height(), height, testing::EFFECT_TIMEOUT_MS);
            const QList<int> after = panes->sizes();
            // For example, growing by 400 px should give an upper change of about 300 and a lower
            // change of about 100. The tolerance of 3 px allows for rounding to whole pixels.
            const int upper = after[0] - before[0];
            const int lower = after[1] - before[1];
            // Without this, a splitter that ignored the resize would pass the ratio check with 0
            // and 0.
            QVERIFY2(upper != 0, "the panes took the change");
            QCOMPARE(upper + lower, (after[0] + after[1]) - (before[0] + before[1]));
            QVERIFY2(
                std::abs(upper - 3 * lower) <= 3,
                qPrintable(QStringLiteral("upper %1, lower %2 at %3 px").arg(upper).arg(lower).arg(height)));
        }
    }

    void log_appends_whole_lines_and_follows_the_end() {
        DeskFixture desk;
        ManipulatorGUI& gui = desk.build();
        // With 60 lines in a 900 by 600 window the log overflows, so maximum > 0 proves there is
        // room to scroll.
        gui.resize(900, 600);
        gui.show();
        QVERIFY(QTest::qWaitForWindowExposed(&gui));
        for (int i = 0; i < 60; ++i) GuiTestAccess::append_log(gui, QStringLiteral("строка %1").arg(i));
        QScrollBar* bar = testing::log_widget(gui)->verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
        // The view is scrolled to the top first, so the append has to bring the bar back to the
        // end even after the user moved away.
        bar->setValue(0);
        // A single call with an embedded line feed ends up as two lines, and each entry is
        // followed by a newline in the log's text.
        GuiTestAccess::append_log(gui, QStringLiteral("первая\nвторая"));
        QCOMPARE(bar->value(), bar->maximum());
        const QString text = testing::log(gui);
        QVERIFY(text.endsWith(QStringLiteral("строка 59\nпервая\nвторая\n")));
        QVERIFY(text.startsWith(QStringLiteral("строка 0\nстрока 1\n")));

        // Typing into the log changes nothing.
        QPlainTextEdit* log = testing::log_widget(gui);
        // Focus is given so that the key clicks reach the log; the comparison then shows that
        // neither typing nor Backspace changed it.
        log->setFocus();
        QTest::keyClicks(log, QStringLiteral("abc"));
        QTest::keyClick(log, Qt::Key_Backspace);
        QCOMPARE(testing::log(gui), text);
        QVERIFY(log->isReadOnly());
        // Without wrapping, each entry stays one visual line however long it is.
        QCOMPARE(log->lineWrapMode(), QPlainTextEdit::NoWrap);
    }

    void close_stops_the_run_and_disconnects() {
        DeskFixture desk;
        desk.controller->force_connected(true);
        ManipulatorGUI& gui = desk.build();
        gui.show();
        // A run that ends only when the test lets it, or long after the test: the close returns
        // while it still runs, so it did not wait for it.
        auto never = std::make_shared<manipulator_sdk::Event>();
        // The run only waits on the event. Its 600-second limit means that the run would otherwise
        // end long after the test.
        GuiTestAccess::start_run(gui, [never] { never->wait(600.0); });
        QVERIFY(gui.close());
        // The run still going after close returns proves that close did not join it.
        QVERIFY(gui.session().is_running());
        // Setting the event frees the run's thread, so it ends now instead of waiting out its
        // limit.
        never->set();
        // The stop event being set shows that close asked the run to stop.
        QVERIFY(gui.session().run_stop_event().is_set());
        QVERIFY(!desk.controller->is_connected());
        // Exactly one disconnect: closing must not disconnect twice.
        QCOMPARE(desk.controller->disconnects(), 1);
        QCOMPARE(testing::status(gui), QStringLiteral("Не подключено"));
    }

    void stop_button_looks_like_an_emergency_stop() {
        DeskFixture desk;
        ManipulatorGUI& gui = desk.build();
        QPushButton* stop = gui.findChild<QPushButton*>(QStringLiteral("stop_button"));
        QVERIFY(stop);
        QCOMPARE(stop->text(), QStringLiteral("СТОП"));
        QVERIFY(stop->font().bold());
        QCOMPARE(stop->font().pointSize(), 16);
        QVERIFY(stop->styleSheet().contains(QStringLiteral("#c62828")));
        QVERIFY(stop->styleSheet().contains(QStringLiteral("#8e0000")));
        // Four lines of its own font high, and wider than high.
        QVERIFY(stop->height() >= 4 * QFontMetrics(stop->font()).lineSpacing());
        QVERIFY(stop->width() > stop->height());
    }

    void resource_joins_parts_onto_the_data_directory() {
        // resource takes a list of parts and joins them with '/', so two parts name the same path
        // as one part with a slash in it.
        QCOMPARE(resource({QStringLiteral("blockly"), QStringLiteral("index.html")}),
                 resource({QStringLiteral("blockly/index.html")}));
        QCOMPARE(resource({QStringLiteral("blockly"), QStringLiteral("index.html")}),
                 base_dir() + QStringLiteral("/blockly/index.html"));
        // A missing file is named all the same.
        QCOMPARE(resource({QStringLiteral("нет-такого.json")}),
                 base_dir() + QStringLiteral("/нет-такого.json"));
        // Run from the build tree, the data directory is pc_app of the source tree.
        QVERIFY(base_dir().endsWith(QStringLiteral("/pc_app")));
        // A source file being present under base_dir shows that it is the source tree's pc_app and
        // not some other data directory ending in that name.
        QVERIFY(QFileInfo(base_dir() + QStringLiteral("/src/paths.cpp")).exists());
    }
};

// QTEST_MAIN creates the application object and runs every private slot. The moc include is needed
// because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(GuiStartupTest)
#include "gui_startup_test.moc"
