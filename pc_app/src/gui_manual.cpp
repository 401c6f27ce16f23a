// Manual control: the joint rows with their sliders, arrow buttons and hotkeys, the send filter,
// the slider sync that follows the board's reports, and the commands the window sends itself.

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "gui.h"
#include "keysyms.h"
#include "manipulator_sdk/number.h"
#include "manipulator_sdk/protocol.h"
#include "widget_size.h"

namespace manipulator_desk {

namespace {

// The row label of a joint: name, pin and hotkeys, with a true minus sign.
QString joint_label(std::size_t joint) {
    // The hotkey letters are shown upper-case, but the bindings built in bind_hotkeys come from
    // the same MANUAL_HOTKEYS characters.
    return QStringLiteral("%1 (пин %2)  [%3+ / %4−]")
        .arg(QString::fromUtf16(JOINTS[joint].name))
        .arg(JOINTS[joint].pin)
        .arg(QChar::fromLatin1(MANUAL_HOTKEYS[joint].up).toUpper())
        .arg(QChar::fromLatin1(MANUAL_HOTKEYS[joint].down).toUpper());
}

// Widgets in which letters are typed or choose an entry: the hotkeys leave them alone.
bool takes_typing(const QWidget* widget) {
    // A null focus widget matches none of these casts, so with nothing focused the hotkeys act.
    return qobject_cast<const QPlainTextEdit*>(widget) || qobject_cast<const QTextEdit*>(widget) ||
           qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QComboBox*>(widget);
}

QPushButton* arrow_button(const QString& text) {
    auto* button = new QPushButton(text);
    // The width is two characters of the button's font plus a fixed 16 pixels, so that every arrow
    // button is the same width.
    button->setFixedWidth(chars_wide(button, 2) + 16);
    return button;
}

}  // namespace

void ManipulatorGUI::build_manual_frame(QWidget* frame) {
    auto* box = new QVBoxLayout(frame);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    auto* rows = new QGridLayout;
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setHorizontalSpacing(0);
    rows->setVerticalSpacing(8);
    // Only the slider column takes spare width. add_joint_row puts the label in column 0, the back
    // arrow in 1, the slider in 3, the forward arrow in 5 and the angle in 7, with 2, 4 and 6 as
    // 4-pixel gaps.
    rows->setColumnStretch(3, 1);
    box->addLayout(rows);
    for (std::size_t j = 0; j < JOINTS.size(); ++j) add_joint_row(rows, static_cast<int>(j));

    box->addSpacing(8);
    box->addLayout(build_manual_buttons());
    box->addStretch(1);
}

// The grid row equals the joint index, and the slider and angle label are stored at that index,
// where slider_value, sync_slider and nudge_joint look them up.
void ManipulatorGUI::add_joint_row(QGridLayout* rows, int joint) {
    const auto j = static_cast<std::size_t>(joint);
    const int row = joint;
    auto* label = new QLabel(joint_label(j));
    label->setMinimumWidth(chars_wide(label, 38));
    rows->addWidget(label, row, 0);

    auto* back = arrow_button(QStringLiteral("◀"));
    connect(back, &QPushButton::clicked, this, [this, joint] {
        // Each press moves the joint NUDGE_STEP_DEG down through nudge_joint, which sends at once
        // and bypasses the slider's send filter.
        guarded("arrow button", [this, joint] { nudge_joint(joint, -NUDGE_STEP_DEG); });
    });
    rows->addWidget(back, row, 1);
    rows->setColumnMinimumWidth(2, 4);

    auto* slider = new QSlider(Qt::Horizontal);
    slider->setObjectName(QStringLiteral("joint_slider_%1").arg(joint));
    // The integer slider value is degrees times SLIDER_SCALE, so fractional positions exist. If
    // SLIDER_SCALE were 10, a value of 455 would read as 45.5 degrees. One arrow-key step is one
    // degree and one page step is ten.
    slider->setRange(0, SLIDER_MAX_DEG * SLIDER_SCALE);
    slider->setSingleStep(SLIDER_SCALE);
    slider->setPageStep(10 * SLIDER_SCALE);
    m_sliders[j] = slider;
    rows->addWidget(slider, row, 3);
    rows->setColumnMinimumWidth(4, 4);

    auto* forward = arrow_button(QStringLiteral("▶"));
    connect(forward, &QPushButton::clicked, this, [this, joint] {
        guarded("arrow button", [this, joint] { nudge_joint(joint, NUDGE_STEP_DEG); });
    });
    rows->addWidget(forward, row, 5);
    rows->setColumnMinimumWidth(6, 4);

    // This matches the slider's starting 90 degrees set below.
    m_angle_labels[j] = new QLabel(QStringLiteral("90"));
    m_angle_labels[j]->setObjectName(QStringLiteral("joint_angle_%1").arg(joint));
    m_angle_labels[j]->setFixedWidth(chars_wide(m_angle_labels[j], 4));
    rows->addWidget(m_angle_labels[j], row, 7);

    // Connected before the first value is set, so that the handler sees that set too (its
    // send filter drops it: every joint starts with 90 as its last sent angle).
    connect(slider, &QSlider::valueChanged, this, [this, joint](int value) {
        guarded("slider move",
                [this, joint, value] { on_slider_move(joint, static_cast<double>(value) / SLIDER_SCALE); });
    });
    // Besides the dropped send, this set writes 90 to the label and records 90 as the joint's
    // commanded target in the session.
    slider->setValue(90 * SLIDER_SCALE);
    // The filter tracks left-button presses on this slider in m_slider_dragging, so that
    // sync_slider leaves a slider alone while the user holds it.
    slider->installEventFilter(this);
}

QHBoxLayout* ManipulatorGUI::build_manual_buttons() {
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    // The step text is kept as a raw pointer in the connection, so only string literals are passed
    // here.
    auto add_button = [&](const QString& text, auto action, const char* step) {
        auto* button = new QPushButton(text);
        connect(button, &QPushButton::clicked, this, [this, action, step] { guarded(step, action); });
        buttons->addWidget(button);
    };
    add_button(
        QStringLiteral("Домой"), [this] { firmware_home(); }, "home button");
    add_button(
        QStringLiteral("Отпустить (RELEASE)"), [this] { send(QStringLiteral("RELEASE")); }, "release button");
    add_button(
        QStringLiteral("Удерживать (HOLD)"), [this] { send(QStringLiteral("HOLD")); }, "hold button");
    add_button(
        QStringLiteral("Открыть 3D-эмулятор"), [this] { open_viewer(); }, "emulator button");
    add_button(
        QStringLiteral("Запомнить точку"), [this] { teach_capture(); }, "capture button");
    buttons->addStretch(1);
    return buttons;
}

double ManipulatorGUI::slider_value(int joint) const {
    // The result is in degrees and can be fractional. Callers round it themselves.
    return static_cast<double>(m_sliders[static_cast<std::size_t>(joint)]->value()) / SLIDER_SCALE;
}

manipulator_sdk::AngleMap ManipulatorGUI::current_slider_angles() const {
    manipulator_sdk::AngleMap angles;
    for (std::size_t j = 0; j < JOINTS.size(); ++j) {
        const int joint = static_cast<int>(j);
        // Rounding is half to even: 44.5 becomes 44 and 45.5 becomes 46.
        angles.emplace_back(joint,
                            manipulator_sdk::Number(manipulator_sdk::round_half_even(slider_value(joint))));
    }
    return angles;
}

void ManipulatorGUI::set_slider_quietly(int joint, double value) {
    QSlider* slider = m_sliders[static_cast<std::size_t>(joint)];
    // The blocker suppresses valueChanged, so on_slider_move does not run. Nothing is sent and the
    // label and commanded target are left to the caller.
    const QSignalBlocker quiet(slider);
    slider->setValue(
        static_cast<int>(std::lround(std::clamp(value, 0.0, double(SLIDER_MAX_DEG)) * SLIDER_SCALE)));
}

void ManipulatorGUI::on_slider_move(int joint, double value) {
    const auto j = static_cast<std::size_t>(joint);
    const auto angle = static_cast<int>(manipulator_sdk::round_half_even(value));
    // The label and commanded target follow every move, including moves the filters below keep
    // from being sent.
    m_angle_labels[j]->setText(QString::number(angle));
    m_session.set_commanded_target(joint, angle);
    const double now = m_services.clock();
    // The time test comes first.
    if (now - m_last_sent[j] < SLIDER_SEND_INTERVAL) return;
    // If the minimum step were 2, a move from a last-sent 90 to 91 would be dropped and one to 92
    // sent.
    if (std::abs(angle - m_last_sent_angle[j]) < SLIDER_MIN_STEP_DEG) return;
    // Both the time and the angle are updated only on an actual send, so each filter measures from
    // the last command that went out.
    m_last_sent[j] = now;
    m_last_sent_angle[j] = angle;
    set_joint(joint, angle);
}

// This is fed the reported degrees of each joint from the board's position lines.
void ManipulatorGUI::sync_slider(int joint, long long angle) {
    const auto j = static_cast<std::size_t>(joint);
    if (m_slider_dragging[j]) return;
    // Shortly after a send, a report is ignored, so that a position read before the command does
    // not pull the slider back.
    if (m_services.clock() - m_last_sent[j] < RECENT_COMMAND_GUARD_S) return;
    if (manipulator_sdk::round_half_even(slider_value(joint)) == angle) return;
    // The slider is clamped to its range, while the label below shows the reported value as it
    // came. The quiet set means this correction is never sent back to the board.
    set_slider_quietly(joint, static_cast<double>(std::clamp<long long>(angle, 0, SLIDER_MAX_DEG)));
    m_angle_labels[j]->setText(QString::number(angle));
}

void ManipulatorGUI::nudge_joint(int joint, int step) {
    const auto j = static_cast<std::size_t>(joint);
    // The current position is rounded before the step is added. At 44.5 degrees with a step of 5,
    // the result is 44 + 5 = 49.
    const int angle = std::clamp(
        static_cast<int>(manipulator_sdk::round_half_even(slider_value(joint))) + step, 0, SLIDER_MAX_DEG);
    // The set is made quietly because the send happens directly below. Otherwise on_slider_move
    // would also run its filter and could send a second time.
    set_slider_quietly(joint, angle);
    m_angle_labels[j]->setText(QString::number(angle));
    m_session.set_commanded_target(joint, angle);
    // No send filter: every press sends, also when the limit keeps the angle where it was.
    m_last_sent[j] = m_services.clock();
    m_last_sent_angle[j] = angle;
    set_joint(joint, angle);
}

void ManipulatorGUI::bind_hotkeys() {
    // Each hotkey character can yield several keysyms from keysyms_for, and every one of them is
    // mapped to the same joint and signed step.
    for (std::size_t j = 0; j < MANUAL_HOTKEYS.size(); ++j) {
        const int joint = static_cast<int>(j);
        for (const QString& keysym : keysyms_for(MANUAL_HOTKEYS[j].up))
            m_hotkeys.insert(keysym, {joint, NUDGE_STEP_DEG});
        for (const QString& keysym : keysyms_for(MANUAL_HOTKEYS[j].down))
            m_hotkeys.insert(keysym, {joint, -NUDGE_STEP_DEG});
    }
}

bool ManipulatorGUI::hotkey_nudge(int joint, int step) {
    // Returning false lets the key continue to the default handler: outside manual mode, or while
    // typing in a text field or combo box, the letter is not a hotkey.
    if (m_mode_var != QStringLiteral("manual")) return false;
    if (takes_typing(focusWidget())) return false;
    nudge_joint(joint, step);
    return true;
}

void ManipulatorGUI::keyPressEvent(QKeyEvent* event) {
    // Keys reach the window only after the focused widget has left them alone.
    const auto hotkey = m_hotkeys.constFind(keysym_name(*event));
    bool consumed = false;
    if (hotkey != m_hotkeys.constEnd()) {
        // consumed becomes true only when hotkey_nudge actually nudged.
        guarded("hotkey", [&] { consumed = hotkey_nudge(hotkey->first, hotkey->second); });
    }
    if (consumed)
        event->accept();
    else
        QWidget::keyPressEvent(event);
}

bool ManipulatorGUI::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick ||
        type == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // The watched object's pointer is compared with each stored slider. Events for other
        // objects only pass through.
        const auto slider = std::find(m_sliders.begin(), m_sliders.end(), watched);
        if (slider != m_sliders.end() && mouse->button() == Qt::LeftButton)
            m_slider_dragging[static_cast<std::size_t>(slider - m_sliders.begin())] =
                type != QEvent::MouseButtonRelease;
    }
    // The slider handles the press as usual.
    return QWidget::eventFilter(watched, event);
}

void ManipulatorGUI::send_logged(const std::function<std::optional<std::string>()>& queue) {
    // The queue callback returns the framed line it queued, or nothing, in which case nothing is
    // logged. Only NotConnected is handled here. Any other exception reaches the caller's guarded
    // step.
    try {
        if (const std::optional<std::string> framed = queue())
            log(QStringLiteral("> ") + QString::fromStdString(*framed));
    } catch (const manipulator_sdk::NotConnected&) {
        m_status_label->setText(QStringLiteral("Сначала подключитесь"));
    }
}

void ManipulatorGUI::send(const QString& text) {
    // The lambda captures by reference, which is sound only because send_logged calls it before
    // returning.
    send_logged([&] { return m_session.controller().send(text.toStdString()); });
}

void ManipulatorGUI::set_joint(int joint, int angle) {
    send_logged([&] { return m_session.controller().set_joint(joint, angle); });
}

void ManipulatorGUI::firmware_home() {
    if (m_session.controller().is_connected()) {
        send(QStringLiteral("HOME"));
        return;
    }
    // The simulation: the model and the simulated arm go home; the sliders stay.
    if (m_session.home_simulation()) return;
    m_status_label->setText(QStringLiteral("Подключитесь к Arduino или откройте 3D-эмулятор"));
}

void ManipulatorGUI::emergency_stop() {
    if (const std::optional<std::string> framed = m_session.stop_run())
        log(QStringLiteral("> ") + QString::fromStdString(*framed));
    if (!m_session.is_running()) return;
    // A script that catches the stop, or sits in a long call of its own, outlives it: the
    // student is told rather than left to wonder why nothing new will run.
    QTimer::singleShot(m_services.timings.stop_unheeded_ms, this, [this, run = m_session.runs_started()] {
        if (m_session.is_running() && m_session.runs_started() == run)
            m_status_label->setText(
                QStringLiteral("Скрипт не остановился: он перехватывает остановку (except:) или ждёт в "
                               "долгом вызове. Дождитесь его конца или закройте окно."));
    });
}

}  // namespace manipulator_desk
