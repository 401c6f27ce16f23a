// The frame of the main window: construction, layout, the mode switch, the exchange log and
// the close.

#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <numeric>

#include "clipped_label.h"
#include "desk_fonts.h"
#include "gui.h"
#include "paths.h"
#include "text_area.h"
#include "text_files.h"
#include "widget_size.h"

namespace manipulator_desk {

namespace {

DeskServices with_defaults(DeskServices services) {
    if (!services.make_controller)
        services.make_controller = [] { return std::make_shared<manipulator_sdk::ArmController>(); };
    if (!services.list_ports) services.list_ports = list_serial_ports;
    if (!services.load_viewer) services.load_viewer = [] { return load_viewer_module(viewer_module_dir()); };
    if (!services.data_dir) services.data_dir = base_dir;
    if (!services.clock) {
        services.clock = [] {
            return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        };
    }
    if (!services.choose_file) services.choose_file = choose_file_in_dialog;
    if (!services.open_url)
        services.open_url = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    return services;
}

// A paned area that shares a change of its length between its panes by their stretch factors.
// QSplitter itself shares it in proportion to the panes' current lengths.
class WeightedSplitter : public QSplitter {
public:
    using QSplitter::QSplitter;

protected:
    void resizeEvent(QResizeEvent* event) override {
        const QList<int> before = sizes();
        QSplitter::resizeEvent(event);
        const QList<int> after = sizes();
        const int total_before = std::accumulate(before.begin(), before.end(), 0);
        const int change = std::accumulate(after.begin(), after.end(), 0) - total_before;
        // Before the first layout the panes have no lengths yet: they take the sizes given.
        if (total_before <= 0 || change == 0) return;
        int weights = 0;
        for (int i = 0; i < count(); ++i) weights += weight(i);
        if (weights <= 0) return;
        QList<int> shared = before;
        int given = 0;
        for (int i = 0, weight_so_far = 0; i < count(); ++i) {
            // Rounded on the running sum, so that the shares add up to the whole change.
            weight_so_far += weight(i);
            const int share = change * weight_so_far / weights - given;
            shared[i] += share;
            given += share;
        }
        // A pane that would go below its minimum keeps it; the others make up the rest.
        setSizes(shared);
    }

private:
    int weight(int index) const {
        const QSizePolicy policy = widget(index)->sizePolicy();
        return orientation() == Qt::Vertical ? policy.verticalStretch() : policy.horizontalStretch();
    }
};

// The text of a log entry as the log shows it: each line longer than LOG_LINE_MAX_CHARS is cut
// there, never inside a surrogate pair, and marked with the number of its characters.
QString shown_in_log(const QString& entry) {
    if (entry.size() <= LOG_LINE_MAX_CHARS) return entry;
    QStringList lines = entry.split(QLatin1Char('\n'));
    for (QString& line : lines) {
        if (line.size() <= LOG_LINE_MAX_CHARS) continue;
        const auto characters =
            std::count_if(line.cbegin(), line.cend(), [](QChar c) { return !c.isLowSurrogate(); });
        line.truncate(line[LOG_LINE_MAX_CHARS - 1].isHighSurrogate() ? LOG_LINE_MAX_CHARS - 1
                                                                     : LOG_LINE_MAX_CHARS);
        line += QStringLiteral(" … [строка обрезана, всего символов: %1]").arg(characters);
    }
    return lines.join(QLatin1Char('\n'));
}

}  // namespace

ManipulatorGUI::ManipulatorGUI(DeskServices services, QWidget* parent)
    : QWidget(parent),
      m_services(with_defaults(std::move(services))),
      m_session(m_services.make_controller()) {
    setWindowTitle(QStringLiteral("Управление манипулятором"));
    m_viewer_timer = one_shot_timer(VIEWER_STEP_MS, &ManipulatorGUI::step_viewer);
    m_incoming_poll_timer =
        one_shot_timer(m_services.timings.incoming_poll_ms, &ManipulatorGUI::poll_incoming);
    m_status_poll_timer = one_shot_timer(m_services.timings.status_poll_ms, &ManipulatorGUI::poll_status);
    build_widgets();
    bind_hotkeys();
    m_incoming_poll_timer->start();
    m_status_poll_timer->start();
    apply_start_mode();
}

// An emulator still in the slot is released while the GUI application still exists.
ManipulatorGUI::~ManipulatorGUI() { release_viewer(); }

QTimer* ManipulatorGUI::one_shot_timer(int period_ms, void (ManipulatorGUI::*step)()) {
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    // A coarse timer may fire 5 % early or late; the periods hold to the millisecond.
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(period_ms);
    connect(timer, &QTimer::timeout, this, step);
    return timer;
}

void ManipulatorGUI::build_widgets() {
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    grid->addWidget(build_top_row(), 0, 0);
    grid->addWidget(build_mode_row(), 1, 0);

    auto* panes = new WeightedSplitter(Qt::Vertical);
    panes->setChildrenCollapsible(false);
    auto* upper = new QWidget;
    auto* upper_grid = new QGridLayout(upper);
    upper_grid->setContentsMargins(8, 8, 8, 8);
    // One cell for the three frames: the stack takes the size of the largest, so switching
    // modes never resizes the window.
    m_mode_stack = new QStackedWidget;
    m_mode_stack->setObjectName(QStringLiteral("mode_stack"));
    m_manual_frame = new QWidget;
    m_auto_frame = new QWidget;
    m_program_frame = new QWidget;
    for (QWidget* frame : {m_manual_frame, m_auto_frame, m_program_frame}) m_mode_stack->addWidget(frame);
    upper_grid->addWidget(m_mode_stack, 0, 0);
    build_manual_frame(m_manual_frame);
    build_auto_frame(m_auto_frame);
    build_program_frame(m_program_frame);
    panes->addWidget(upper);
    panes->addWidget(build_lower_pane());
    panes->setStretchFactor(0, 3);
    panes->setStretchFactor(1, 1);
    // The first sash position gives each pane what it asks for (the log its eight lines).
    panes->setSizes({panes->widget(0)->sizeHint().height(), panes->widget(1)->sizeHint().height()});
    grid->addWidget(panes, 2, 0);
    grid->setRowStretch(2, 1);
    grid->setColumnStretch(0, 1);

    m_mode_stack->setCurrentWidget(m_manual_frame);
}

QWidget* ManipulatorGUI::build_top_row() {
    auto* row = new QWidget;
    auto* box = new QHBoxLayout(row);
    box->setContentsMargins(8, 8, 8, 8);
    box->setSpacing(0);

    box->addWidget(new QLabel(QStringLiteral("Порт:")));
    box->addSpacing(4);
    m_port_combo = new QComboBox;
    m_port_combo->setObjectName(QStringLiteral("port_combo"));
    m_port_combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_port_combo->setMinimumContentsLength(12);
    box->addWidget(m_port_combo);
    refresh_ports();
    box->addSpacing(8);

    auto* refresh = new QPushButton(QStringLiteral("Обновить"));
    connect(refresh, &QPushButton::clicked, this,
            [this] { guarded("port refresh", [this] { refresh_ports(); }); });
    box->addWidget(refresh);
    box->addSpacing(8);

    m_connect_btn = new QPushButton(QStringLiteral("Подключить"));
    m_connect_btn->setObjectName(QStringLiteral("connect_button"));
    connect(m_connect_btn, &QPushButton::clicked, this,
            [this] { guarded("connect button", [this] { toggle_connect(); }); });
    box->addWidget(m_connect_btn);
    box->addSpacing(16);

    m_status_label = new ClippedLabel(QStringLiteral("Не подключено"));
    m_status_label->setObjectName(QStringLiteral("status_line"));
    // Error texts come from outside: shown as plain text, wrapped in the room between the
    // connect button and the stop button rather than widening the window; a text longer than the
    // row holds is cut there.
    m_status_label->setTextFormat(Qt::PlainText);
    m_status_label->setWordWrap(true);
    m_status_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_status_label->setMinimumWidth(m_status_label->fontMetrics().horizontalAdvance(watchdog_text()));
    box->addWidget(m_status_label, 1);
    box->addSpacing(12);

    auto* stop = new QPushButton(QStringLiteral("СТОП"));
    stop->setObjectName(QStringLiteral("stop_button"));
    stop->setFont(stop_button_font());
    stop->setStyleSheet(QStringLiteral(
        "QPushButton { background-color: #c62828; color: white; border: 1px solid #8e0000; }"
        "QPushButton:hover, QPushButton:pressed { background-color: #8e0000; color: white; }"));
    stop->setFixedSize(chars_wide(stop, 15), lines_high(stop, 4));
    // The row is as tall as the stop button, whatever the status line holds.
    m_status_label->setMaximumHeight(stop->height());
    stop->setFocusPolicy(Qt::TabFocus);
    connect(stop, &QPushButton::clicked, this,
            [this] { guarded("stop button", [this] { emergency_stop(); }); });
    auto* stop_box = new QVBoxLayout;
    stop_box->setContentsMargins(4, 2, 4, 2);
    stop_box->addWidget(stop);
    box->addLayout(stop_box);
    return row;
}

QWidget* ManipulatorGUI::build_mode_row() {
    auto* row = new QWidget;
    auto* box = new QHBoxLayout(row);
    box->setContentsMargins(8, 0, 8, 0);
    box->setSpacing(0);
    box->addWidget(new QLabel(QStringLiteral("Режим:")));
    m_mode_buttons = new QButtonGroup(this);
    m_mode_buttons->setObjectName(QStringLiteral("mode_buttons"));
    for (std::size_t i = 0; i < MODES.size(); ++i) {
        auto* radio = new QRadioButton(QString::fromUtf16(MODES[i].text));
        radio->setChecked(m_mode_var == QString::fromUtf16(MODES[i].value));
        m_mode_buttons->addButton(radio, static_cast<int>(i));
        box->addSpacing(4);
        box->addWidget(radio);
        box->addSpacing(4);
        // Choosing a mode, also the one already chosen, raises its frame.
        connect(radio, &QRadioButton::clicked, this, [this, i] {
            guarded("mode switch", [this, i] {
                m_mode_var = QString::fromUtf16(MODES[i].value);
                on_mode_change();
            });
        });
    }
    box->addStretch(1);
    return row;
}

QWidget* ManipulatorGUI::build_lower_pane() {
    auto* pane = new QWidget;
    auto* box = new QVBoxLayout(pane);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);

    auto* status = new QGroupBox(QStringLiteral("Состояние руки"));
    auto* status_row = new QVBoxLayout;
    status_row->setContentsMargins(8, 0, 8, 4);
    status_row->addWidget(status);
    box->addLayout(status_row);
    build_status_panel(status);

    auto* log_frame = new QWidget;
    auto* log_box = new QVBoxLayout(log_frame);
    log_box->setContentsMargins(8, 8, 8, 8);
    log_box->setSpacing(0);
    log_box->addWidget(new QLabel(QStringLiteral("Журнал обмена данными:")), 0, Qt::AlignLeft);
    m_log_text = new TextArea(8);
    m_log_text->setObjectName(QStringLiteral("exchange_log"));
    m_log_text->setReadOnly(true);
    m_log_text->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_log_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_log_text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The log only grows at its end; an undo history of every append would only cost memory.
    m_log_text->setUndoRedoEnabled(false);
    // A board that never stops talking must not fill memory: the oldest lines go. The block
    // after the last line's newline is empty and counts as one more.
    m_log_text->setMaximumBlockCount(LOG_MAX_LINES + 1);
    log_box->addWidget(m_log_text, 1);
    box->addWidget(log_frame, 1);
    add_editing_menu(m_log_text, false);
    return pane;
}

void ManipulatorGUI::on_mode_change() {
    for (std::size_t i = 0; i < MODES.size(); ++i) {
        if (m_mode_var == QString::fromUtf16(MODES[i].value))
            m_mode_stack->setCurrentIndex(static_cast<int>(i));
    }
}

void ManipulatorGUI::apply_start_mode() {
    const QString start = qEnvironmentVariable("MANIP_START_MODE");
    for (std::size_t i = 0; i < MODES.size(); ++i) {
        if (start != QString::fromUtf16(MODES[i].value)) continue;
        m_mode_var = start;
        m_mode_buttons->button(static_cast<int>(i))->setChecked(true);
        on_mode_change();
    }
    if (start == QStringLiteral("auto")) load_example_program();
}

void ManipulatorGUI::load_example_program() {
    // Any trouble with the example leaves the program empty, silently: it is only an example.
    try {
        m_program->replace(manipulator_sdk::program_from_json(
            read_utf8_file(resource({QStringLiteral("examples/pick-and-place.json")}))));
    } catch (const std::exception&) {
    }
}

void ManipulatorGUI::log(const QString& text) {
    const QString shown = shown_in_log(text);
    if (m_log_batch) {
        *m_log_batch += shown;
        *m_log_batch += QLatin1Char('\n');
        return;
    }
    append_to_log(shown + QLatin1Char('\n'));
}

void ManipulatorGUI::append_to_log(const QString& text) {
    QTextCursor end(m_log_text->document());
    end.movePosition(QTextCursor::End);
    end.insertText(text);
    // Always show the newest entry, also when the user had scrolled back; the user's own
    // cursor and selection stay as they are.
    QScrollBar* bar = m_log_text->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void ManipulatorGUI::run_command(const char* step, void (ManipulatorGUI::*command)()) {
    guarded(step, [&] { (this->*command)(); });
}

void ManipulatorGUI::run_file_command(const char* step, bool (ManipulatorGUI::*command)()) {
    guarded(step, [&] {
        bool done = false;
        try {
            done = (this->*command)();
        } catch (const std::exception& e) {
            const QString shown = m_status_label->text();
            // A failure over another one covers what that one covered.
            const QString covered =
                m_file_failure && shown == m_file_failure->text ? m_file_failure->covered : shown;
            m_file_failure = ShownFileFailure{
                command, QStringLiteral("Ошибка: %1").arg(QString::fromStdString(e.what())), covered};
            m_status_label->setText(m_file_failure->text);
            throw;
        }
        if (!done || !m_file_failure || m_file_failure->command != command) return;
        // A text written over the failure since then stays.
        if (m_status_label->text() == m_file_failure->text) m_status_label->setText(m_file_failure->covered);
        m_file_failure.reset();
    });
}

void ManipulatorGUI::on_close() {
    m_session.run_stop_event().set();
    disconnect_board();
    // A closed emulator is the frame step's to release.
    if (m_session.viewer() && !m_session.viewer()->closed()) release_viewer();
}

void ManipulatorGUI::closeEvent(QCloseEvent* event) {
    guarded("close", [this] { on_close(); });
    event->accept();
}

}  // namespace manipulator_desk
