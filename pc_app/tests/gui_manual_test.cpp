// Manual control: the send filter of the sliders, the arrow buttons at the limits, the hotkeys on
// both keyboard layouts and where they stay quiet, the button commands with and without a board.

#include <QTest>

#include "desk_test.h"
#include "keysyms.h"
#include "manipulator_sdk/protocol.h"

using namespace manipulator_desk;
using manipulator_desk::testing::framed;
using manipulator_desk::testing::NO_CONTROLLER;
using manipulator_desk::testing::press_key;
using manipulator_desk::testing::sent;

namespace {

// One hotkey: the text its key gives, its keysym code on X11, and what it does.
struct HotkeyCase {
    // The text the key gives when typed; hotkeys() passes it with a zero keysym and no X11 flag,
    // so the name has to come from the text alone.
    const char16_t* text;
    // The keysym code; hotkeys() passes it with an empty text and the X11 flag, so the name has to
    // come from the code alone.
    unsigned keysym;
    // The expected keysym name, which is also the data row's tag, so a failing row is named after
    // its key.
    const char* name;
    // The slider index, 0..4, that the key moves.
    int joint;
    // The degrees one press adds: +2 for the keys of the joint's up hotkey and -2 for the others,
    // which hotkeys() checks against keysyms_for(MANUAL_HOTKEYS[joint].up).
    int step;
};

// Each hotkey letter on the Latin layout and the same key on the Russian layout, in both cases.
const HotkeyCase HOTKEYS[] = {
    {u"v", 0x76, "v", 0, 2},
    {u"V", 0x56, "V", 0, 2},
    {u"м", 0x6cd, "Cyrillic_em", 0, 2},
    {u"М", 0x6ed, "Cyrillic_EM", 0, 2},
    {u"b", 0x62, "b", 0, -2},
    {u"B", 0x42, "B", 0, -2},
    {u"и", 0x6c9, "Cyrillic_i", 0, -2},
    {u"И", 0x6e9, "Cyrillic_I", 0, -2},
    {u"a", 0x61, "a", 1, 2},
    {u"A", 0x41, "A", 1, 2},
    {u"ф", 0x6c6, "Cyrillic_ef", 1, 2},
    {u"Ф", 0x6e6, "Cyrillic_EF", 1, 2},
    {u"z", 0x7a, "z", 1, -2},
    {u"Z", 0x5a, "Z", 1, -2},
    {u"я", 0x6d1, "Cyrillic_ya", 1, -2},
    {u"Я", 0x6f1, "Cyrillic_YA", 1, -2},
    {u"s", 0x73, "s", 2, 2},
    {u"S", 0x53, "S", 2, 2},
    {u"ы", 0x6d9, "Cyrillic_yeru", 2, 2},
    {u"Ы", 0x6f9, "Cyrillic_YERU", 2, 2},
    {u"x", 0x78, "x", 2, -2},
    {u"X", 0x58, "X", 2, -2},
    {u"ч", 0x6de, "Cyrillic_che", 2, -2},
    {u"Ч", 0x6fe, "Cyrillic_CHE", 2, -2},
    {u"d", 0x64, "d", 3, 2},
    {u"D", 0x44, "D", 3, 2},
    {u"в", 0x6d7, "Cyrillic_ve", 3, 2},
    {u"В", 0x6f7, "Cyrillic_VE", 3, 2},
    {u"c", 0x63, "c", 3, -2},
    {u"C", 0x43, "C", 3, -2},
    {u"с", 0x6d3, "Cyrillic_es", 3, -2},
    {u"С", 0x6f3, "Cyrillic_ES", 3, -2},
    {u"f", 0x66, "f", 4, 2},
    {u"F", 0x46, "F", 4, 2},
    {u"а", 0x6c1, "Cyrillic_a", 4, 2},
    {u"А", 0x6e1, "Cyrillic_A", 4, 2},
    {u"g", 0x67, "g", 4, -2},
    {u"G", 0x47, "G", 4, -2},
    {u"п", 0x6d0, "Cyrillic_pe", 4, -2},
    {u"П", 0x6f0, "Cyrillic_PE", 4, -2},
};

}  // namespace

// The slots build the desk through desk() or shown_desk(), whose bool says whether the board is
// connected; shown_desk() is used wherever focus and key presses matter. What reached the board is
// read back through sent(), the log and the angle labels.
class GuiManualTest : public testing::DeskTest {
    Q_OBJECT

private slots:
    // Each row gives the angles the slider takes in turn, the seconds the clock moves before each
    // change, the frames expected on the line, and the angle label at the end.
    void send_filter_data() {
        QTest::addColumn<QList<double>>("values");
        QTest::addColumn<QList<double>>("delays");
        QTest::addColumn<QStringList>("sends");
        QTest::addColumn<QString>("label");
        // 44.5 goes to 44 and 45.5 goes to 46: a half is rounded to the even whole angle, not
        // always up.
        QTest::newRow("half rounds down to even") << QList<double>{44.5} << QList<double>{0}
                                                  << QStringList{framed("SET 0 44")} << QStringLiteral("44");
        QTest::newRow("half rounds up to even") << QList<double>{45.5} << QList<double>{0}
                                                << QStringList{framed("SET 0 46")} << QStringLiteral("46");
        // Two changes 10 ms apart: the second is dropped as too soon, yet the label already shows
        // 110.
        QTest::newRow("second change within 15 ms")
            << QList<double>{100, 110} << QList<double>{0, 0.010} << QStringList{framed("SET 0 100")}
            << QStringLiteral("110");
        // At 16 ms apart the second change passes the filter, so both frames go out.
        QTest::newRow("second change after 16 ms")
            << QList<double>{100, 110} << QList<double>{0, 0.016}
            << QStringList{framed("SET 0 100"), framed("SET 0 110")} << QStringLiteral("110");
        // 100.4 rounds to the 100 already sent, so nothing new goes out, even ten seconds later.
        QTest::newRow("same whole angle, much later")
            << QList<double>{100, 100.4} << QList<double>{0, 10} << QStringList{framed("SET 0 100")}
            << QStringLiteral("100");
        // 90.3 rounds to 90, the angle the filter holds at the start, so not even a first frame is
        // sent.
        QTest::newRow("back to the starting angle")
            << QList<double>{90.3} << QList<double>{0} << QStringList{} << QStringLiteral("90");
        // The 121 dropped 5 ms after 120 is set again 5 s later, but QSlider emits no change for
        // an unchanged value, so the dropped move stays unsent.
        QTest::newRow("dropped move is never sent later")
            << QList<double>{120, 121, 121} << QList<double>{0, 0.005, 5} << QStringList{framed("SET 0 120")}
            << QStringLiteral("121");
    }
    void send_filter() {
        QFETCH(QList<double>, values);
        QFETCH(QList<double>, delays);
        QFETCH(QStringList, sends);
        QFETCH(QString, label);
        ManipulatorGUI& gui = desk(true);
        QSlider* slider = testing::slider(gui, 0);
        for (int i = 0; i < values.size(); ++i) {
            // The clock moves before each change, so a first delay of 0 puts the first send at the
            // fixture's starting time.
            m_desk->now += delays[i];
            // A user's change of the slider, at hundredths of a degree.
            slider->setValue(qRound(values[i] * 100));
        }
        // Only the frames that passed the filter reached the board, and each of them is also
        // logged after "> ".
        QCOMPARE(sent(*m_desk->controller), sends);
        QCOMPARE(testing::angle_label(gui, 0), label);
        QString log;
        for (const QString& frame : sends) log += QStringLiteral("> ") + frame + QLatin1Char('\n');
        QCOMPARE(testing::log(gui), log);
    }

    void slider_without_a_board() {
        ManipulatorGUI& gui = desk(false);
        testing::slider(gui, 2)->setValue(3000);
        QCOMPARE(testing::angle_label(gui, 2), QStringLiteral("30"));
        QCOMPARE(testing::status(gui), QStringLiteral("Сначала подключитесь"));
        QCOMPARE(testing::log(gui), QString());
        // The filter has recorded the move, whatever became of the send.
        QCOMPARE(GuiTestAccess::last_sent_angle(gui, 2), 30);
        // The send time is recorded at the current clock even though nothing went out, so the
        // filter counts from this moment.
        QCOMPARE(GuiTestAccess::last_sent(gui, 2), m_desk->now);
    }

    // Each row gives a start in hundredths of a degree, the arrow's direction and the whole angle
    // the press has to send.
    void nudges_data() {
        QTest::addColumn<int>("start");  // hundredths of a degree
        QTest::addColumn<int>("direction");
        QTest::addColumn<int>("angle");
        // At 180 or 0 the step is cut at the limit, and the same angle goes out again.
        QTest::newRow("forward at 180 sends 180 again") << 18000 << 1 << 180;
        QTest::newRow("back at 0 sends 0 again") << 0 << -1 << 0;
        // 90.5 rounds to the even 90, then +2 gives 92; 91.5 rounds to 92, then -2 gives 90; 179 +
        // 2 = 181 is cut to 180.
        QTest::newRow("forward from 90.5") << 9050 << 1 << 92;
        QTest::newRow("back from 91.5") << 9150 << -1 << 90;
        QTest::newRow("forward near the top") << 17900 << 1 << 180;
    }
    void nudges() {
        QFETCH(int, start);
        QFETCH(int, direction);
        QFETCH(int, angle);
        ManipulatorGUI& gui = desk(true);
        QSlider* slider = testing::slider(gui, 3);
        slider->setValue(start);
        // Drops the frame from setting the start, so only the arrow's frames are counted.
        m_desk->controller->clear_sent();
        // Only 1 ms later, well inside the time in which the slider filter drops a change, so a
        // frame here shows that nudges skip the filter.
        m_desk->now += 0.001;
        testing::arrow(gui, 3, direction)->click();
        const QString frame =
            QString::fromStdString(manipulator_sdk::frame("SET 3 " + std::to_string(angle)));
        QCOMPARE(sent(*m_desk->controller), QStringList{frame});
        QVERIFY(testing::log(gui).endsWith(QStringLiteral("> ") + frame + QLatin1Char('\n')));
        // The slider moves to the angle that was sent, in hundredths: 92 gives 9200.
        QCOMPARE(slider->value(), angle * 100);
        QCOMPARE(testing::angle_label(gui, 3), QString::number(angle));
        QCOMPARE(GuiTestAccess::last_sent(gui, 3), m_desk->now);
        QCOMPARE(GuiTestAccess::last_sent_angle(gui, 3), angle);
        // A second press right away sends again: no filter for nudges.
        testing::arrow(gui, 3, direction)->click();
        QCOMPARE(sent(*m_desk->controller).size(), 2);
    }

    // keysyms_for gives the names of a letter's key on both layouts, in both cases.
    void keysyms_of_a_letter() {
        QCOMPARE(keysyms_for('v'),
                 (QSet<QString>{QStringLiteral("v"), QStringLiteral("V"), QStringLiteral("Cyrillic_em"),
                                QStringLiteral("Cyrillic_EM")}));
        QCOMPARE(keysyms_for('z'),
                 (QSet<QString>{QStringLiteral("z"), QStringLiteral("Z"), QStringLiteral("Cyrillic_ya"),
                                QStringLiteral("Cyrillic_YA")}));
        // On X11 the keysym decides, not the text (Control changes the text, not the keysym).
        QCOMPARE(keysym_name(0x6cd, QStringLiteral("\x16"), true), QStringLiteral("Cyrillic_em"));
        // Without the X11 flag, the name comes from the text of the key.
        QCOMPARE(keysym_name(0x6cd, QStringLiteral("м"), false), QStringLiteral("Cyrillic_em"));
        QCOMPARE(keysym_name(0x71, QStringLiteral("q"), true), QStringLiteral("q"));
        // keysym_name is expected to give an empty name for these two keys, one given by keysym
        // code and one by text.
        QCOMPARE(keysym_name(0xff0d, QStringLiteral("\r"), true), QString());
        QCOMPARE(keysym_name(0, QStringLiteral("1"), false), QString());
    }

    void hotkeys_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<unsigned>("keysym");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("joint");
        QTest::addColumn<int>("step");
        // One row for each HOTKEYS entry, tagged with its keysym name.
        for (const HotkeyCase& c : HOTKEYS) {
            QTest::newRow(c.name) << QString::fromUtf16(c.text) << c.keysym << QString::fromLatin1(c.name)
                                  << c.joint << c.step;
        }
    }
    void hotkeys() {
        QFETCH(QString, text);
        QFETCH(unsigned, keysym);
        QFETCH(QString, name);
        QFETCH(int, joint);
        QFETCH(int, step);
        // Both roads, the keysym code alone and the text alone, have to give the row's name.
        QCOMPARE(keysym_name(keysym, QString(), true), name);
        QCOMPARE(keysym_name(0, text, false), name);
        QVERIFY(keysyms_for(MANUAL_HOTKEYS[std::size_t(joint)].up).contains(name) == (step > 0));

        ManipulatorGUI& gui = shown_desk(true);
        QSlider* slider = testing::slider(gui, joint);
        slider->setFocus();
        // The sliders start at 90, so one press gives 90 + step, 92 or 88, and exactly one SET
        // frame.
        press_key(slider, text);
        QCOMPARE(slider->value(), (90 + step) * 100);
        QCOMPARE(testing::angle_label(gui, joint), QString::number(90 + step));
        const QString frame = QString::fromStdString(
            manipulator_sdk::frame("SET " + std::to_string(joint) + " " + std::to_string(90 + step)));
        QCOMPARE(sent(*m_desk->controller), QStringList{frame});
        // Each press, an auto-repeated one too, nudges once more.
        press_key(slider, text);
        // The second press moves the slider by the same step again, to 94 or 86.
        QCOMPARE(slider->value(), (90 + 2 * step) * 100);
    }

    // Each row gives the mode button's id (0 manual, 1 auto, 2 programming, as the row names say),
    // the widget to focus, and whether v and м nudge joint 0.
    void hotkeys_stay_quiet_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("focus");
        QTest::addColumn<bool>("nudges");
        QTest::newRow("manual, slider") << 0 << QStringLiteral("slider") << true;
        QTest::newRow("manual, button") << 0 << QStringLiteral("button") << true;
        QTest::newRow("manual, radio button") << 0 << QStringLiteral("radio") << true;
        // Keys typed in the exchange log and in the port list do not nudge any joint.
        QTest::newRow("manual, exchange log") << 0 << QStringLiteral("log") << false;
        QTest::newRow("manual, port list") << 0 << QStringLiteral("ports") << false;
        QTest::newRow("auto mode") << 1 << QStringLiteral("radio") << false;
        QTest::newRow("programming mode") << 2 << QStringLiteral("radio") << false;
    }
    void hotkeys_stay_quiet() {
        QFETCH(int, mode);
        QFETCH(QString, focus);
        QFETCH(bool, nudges);
        ManipulatorGUI& gui = shown_desk(true);
        testing::port_combo(gui)->addItem(QStringLiteral("Vport"));
        testing::mode_buttons(gui)->button(mode)->click();
        QWidget* target = nullptr;
        if (focus == QStringLiteral("slider")) target = testing::slider(gui, 4);
        if (focus == QStringLiteral("button")) target = testing::button(gui, QStringLiteral("Домой"));
        // The focused radio button is the one for the mode just chosen.
        if (focus == QStringLiteral("radio")) target = testing::mode_buttons(gui)->button(mode);
        if (focus == QStringLiteral("log")) target = testing::log_widget(gui);
        if (focus == QStringLiteral("ports")) target = testing::port_combo(gui);
        target->setFocus();
        // Checks that the focus took, since otherwise the key would reach another widget and the
        // row would prove nothing.
        QCOMPARE(gui.focusWidget(), target);
        press_key(target, QStringLiteral("v"));
        press_key(target, QStringLiteral("м"));
        // Two nudges of +2, one from v and one from м, take 90 to 94, which is 9400 in hundredths,
        // with one frame each.
        QCOMPARE(testing::slider(gui, 0)->value(), nudges ? 9400 : 9000);
        QCOMPARE(sent(*m_desk->controller).size(), nudges ? 2 : 0);
        // Typing in the log changes nothing there either.
        if (focus == QStringLiteral("log")) QCOMPARE(testing::log(gui), QString());
    }

    void buttons_with_a_board() {
        ManipulatorGUI& gui = desk(true);
        testing::button(gui, QStringLiteral("Домой"))->click();
        testing::button(gui, QStringLiteral("Отпустить (RELEASE)"))->click();
        testing::button(gui, QStringLiteral("Удерживать (HOLD)"))->click();
        gui.findChild<QPushButton*>(QStringLiteral("stop_button"))->click();
        // Home and Stop go out as the fixed frames HOME*84 and STOP*66, and RELEASE and HOLD
        // through framed().
        QCOMPARE(testing::log(gui),
                 QStringLiteral("> HOME*84\n> %1\n> %2\n> STOP*66\n").arg(framed("RELEASE"), framed("HOLD")));
        // The controller's own stop, which goes ahead of every command still waiting.
        QCOMPARE(m_desk->controller->stops(), 1);
        // Stop also sets the run stop event.
        QVERIFY(gui.session().run_stop_event().is_set());
        // Home moves no slider: they follow the board's reports.
        QCOMPARE(testing::slider(gui, 0)->value(), 9000);
        // The status line still reads "Не подключено" after every one of these buttons.
        QCOMPARE(testing::status(gui), QStringLiteral("Не подключено"));
    }

    void buttons_without_a_board() {
        ManipulatorGUI& gui = desk(false);
        // Stop works without a board: it sets the stop event and leaves the status line as it was.
        gui.findChild<QPushButton*>(QStringLiteral("stop_button"))->click();
        QVERIFY(gui.session().run_stop_event().is_set());
        QCOMPARE(testing::status(gui), QStringLiteral("Не подключено"));
        testing::button(gui, QStringLiteral("Домой"))->click();
        // Home without a board reports NO_CONTROLLER, while RELEASE and HOLD ask to connect first.
        QCOMPARE(testing::status(gui), NO_CONTROLLER);
        testing::button(gui, QStringLiteral("Отпустить (RELEASE)"))->click();
        QCOMPARE(testing::status(gui), QStringLiteral("Сначала подключитесь"));
        // After a second Home, HOLD's text is the one left in the status line.
        testing::button(gui, QStringLiteral("Домой"))->click();
        testing::button(gui, QStringLiteral("Удерживать (HOLD)"))->click();
        QCOMPARE(testing::status(gui), QStringLiteral("Сначала подключитесь"));
        QCOMPARE(testing::log(gui), QString());
        // Nothing was logged or sent by any of these buttons.
        QVERIFY(m_desk->controller->sent().empty());
    }
};

// QTEST_MAIN builds a main that runs each private slot in turn, and a slot with a _data function
// once for each of its rows.
QTEST_MAIN(GuiManualTest)
#include "gui_manual_test.moc"
