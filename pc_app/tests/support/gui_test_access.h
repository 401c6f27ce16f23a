#pragma once
// What the window's tests read and drive inside ManipulatorGUI, its widgets by their object names,
// a fixture that builds a window over a fake controller, a listed set of ports and a clock that the
// test moves, and the helpers that the window's tests share.

#include <QButtonGroup>
#include <QComboBox>
#include <QLabel>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QStackedWidget>
#include <QTimer>
#include <QUrl>
#include <memory>
#include <span>

#include "fake_arm_controller.h"
#include "fake_robot_viewer.h"
#include "gui.h"

namespace manipulator_desk {

// What no widget of the window shows, for its tests; the widgets themselves are found by their
// object names (the helpers in `testing` below), the run state through the window's session.
class GuiTestAccess {
public:
    // Hands a line to the status handler directly, as the incoming poll does with each line.
    static void handle_status_line(ManipulatorGUI& gui, const QString& line) { gui.handle_status_line(line); }
    static void append_log(ManipulatorGUI& gui, const QString& text) { gui.log(text); }
    // Runs one incoming poll now, as its timer does.
    static void poll_incoming(ManipulatorGUI& gui) { gui.poll_incoming(); }
    // The timers of the polls: each timeout runs its poll before any slot connected later.
    static QTimer* incoming_poll_timer(const ManipulatorGUI& gui) { return gui.m_incoming_poll_timer; }
    static QTimer* status_poll_timer(const ManipulatorGUI& gui) { return gui.m_status_poll_timer; }
    static QString mode(const ManipulatorGUI& gui) { return gui.m_mode_var; }
    static double last_sent(const ManipulatorGUI& gui, int joint) {
        return gui.m_last_sent.at(std::size_t(joint));
    }
    static int last_sent_angle(const ManipulatorGUI& gui, int joint) {
        return gui.m_last_sent_angle.at(std::size_t(joint));
    }
    // Starts a run thread on the session, as a program or script run does.
    static void start_run(DeskSession& session, std::function<void()> body) {
        session.m_run_thread.emplace(std::move(body));
    }
    static void start_run(ManipulatorGUI& gui, std::function<void()> body) {
        start_run(gui.session(), std::move(body));
    }
    static const manipulator_sdk::Program& program(const ManipulatorGUI& gui) {
        return gui.m_program->program();
    }
    static void set_program(ManipulatorGUI& gui, manipulator_sdk::Program program) {
        gui.m_program->replace(std::move(program));
    }
    // Gives `widget` the editing support as the window gives it to its own text widgets.
    static void add_editing_menu(ManipulatorGUI& gui, QPlainTextEdit* widget, bool editable,
                                 std::span<const Snippet> snippets) {
        gui.add_editing_menu(widget, editable, snippets);
    }
};

namespace testing {

// The window's child of this type and object name; the test process ends at once when there is
// none, since every caller would only dereference it.
template <typename T>
T* named(const QWidget& window, const QString& name) {
    T* found = window.findChild<T*>(name);
    if (!found) qFatal("no %s named %s", T::staticMetaObject.className(), qPrintable(name));
    return found;
}

// The window's widgets by their object names.
inline QLabel* status_label(const QWidget& window) {
    return named<QLabel>(window, QStringLiteral("status_line"));
}
inline QString status(const QWidget& window) { return status_label(window)->text(); }
inline QLabel* ready_label(const QWidget& window) {
    return named<QLabel>(window, QStringLiteral("readiness"));
}
inline QString ready(const QWidget& window) { return ready_label(window)->text(); }
inline QLabel* angle_cell_label(const QWidget& window, int joint) {
    return named<QLabel>(window, QStringLiteral("reported_angle_%1").arg(joint));
}
inline QString angle_cell(const QWidget& window, int joint) {
    return angle_cell_label(window, joint)->text();
}
inline QLabel* error_label(const QWidget& window) {
    return named<QLabel>(window, QStringLiteral("last_error"));
}
inline QString error_field(const QWidget& window) { return error_label(window)->text(); }
inline QPlainTextEdit* log_widget(const QWidget& window) {
    return named<QPlainTextEdit>(window, QStringLiteral("exchange_log"));
}
inline QString log(const QWidget& window) { return log_widget(window)->toPlainText(); }
inline QSlider* slider(const QWidget& window, int joint) {
    return named<QSlider>(window, QStringLiteral("joint_slider_%1").arg(joint));
}
inline QString angle_label(const QWidget& window, int joint) {
    return named<QLabel>(window, QStringLiteral("joint_angle_%1").arg(joint))->text();
}
inline QComboBox* port_combo(const QWidget& window) {
    return named<QComboBox>(window, QStringLiteral("port_combo"));
}
inline QPushButton* connect_button(const QWidget& window) {
    return named<QPushButton>(window, QStringLiteral("connect_button"));
}
inline QButtonGroup* mode_buttons(const QWidget& window) {
    return named<QButtonGroup>(window, QStringLiteral("mode_buttons"));
}
// The frame of a mode (index in MODES), and the one raised now.
inline QWidget* frame(const QWidget& window, int mode_index) {
    return named<QStackedWidget>(window, QStringLiteral("mode_stack"))->widget(mode_index);
}
inline QWidget* raised_frame(const QWidget& window) {
    return named<QStackedWidget>(window, QStringLiteral("mode_stack"))->currentWidget();
}
inline QListView* program_list(const QWidget& window) {
    return named<QListView>(window, QStringLiteral("program_list"));
}
// The texts that the program list shows, entry by entry.
inline QStringList program_entries(const QWidget& window) {
    const QAbstractItemModel& rows = *program_list(window)->model();
    QStringList entries;
    for (int row = 0; row < rows.rowCount(); ++row) entries.append(rows.index(row, 0).data().toString());
    return entries;
}
// Selects the program list's entry `row`, as a click on it does.
inline void select_program_entry(const QWidget& window, int row) {
    QListView* list = program_list(window);
    list->setCurrentIndex(list->model()->index(row, 0));
}
// Whether any entry of the program list is selected.
inline bool program_entry_selected(const QWidget& window) {
    return program_list(window)->selectionModel()->hasSelection();
}
inline QPlainTextEdit* code_editor(const QWidget& window) {
    return named<QPlainTextEdit>(window, QStringLiteral("code_editor"));
}

// How long a test waits for an effect that normally comes within a few poll periods: long enough
// for a machine under heavy load, and reached only when the effect never comes.
inline constexpr int EFFECT_TIMEOUT_MS = 20000;

// The log line of a lost link.
inline const QString LOST_LINE = QStringLiteral("! Связь потеряна (плата молчит или отключилась)");
// The status text of a run or a Home with neither a board nor an emulator.
inline const QString NO_CONTROLLER = QStringLiteral("Подключитесь к Arduino или откройте 3D-эмулятор");

// The frame of a command text, as the log and the board show it.
QString framed(const std::string& command);
// The whole content of a file; empty when it cannot be read.
QByteArray read_bytes(const QString& path);
// Writes a file whole (a test failure when it cannot).
void write_bytes(const QString& path, const QByteArray& bytes);

// Sends a key press and its release with this text to `widget`, as the keyboard would.
void press_key(QWidget* widget, const QString& text, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

// The button of the window with exactly this text.
QPushButton* button(const QWidget& window, const QString& text);

// The timings of a fixture's window: the production ones, except that neither the status poll
// nor a connection watchdog comes within a test unless the test shortens it, so that whatever
// a test finds sent or shown is of its own doing.
DeskTimings fixture_timings();

// A window over a fake controller whose clock only moves when the test moves it.
class DeskFixture {
public:
    explicit DeskFixture(QList<PortRecord> listed = {});
    ~DeskFixture();

    // Builds the window; the ports, the timings and the controller's behaviour are set before.
    ManipulatorGUI& build();
    // Waits (running the event loop) until the incoming poll has run `count` more times: whatever
    // was queued for it before the call has been handled then.
    void wait_poll(int count = 1);
    // Waits until the status poll has run `count` more times.
    void wait_status_poll(int count = 1);
    // Puts lines on the controller's incoming queue and waits for the poll that takes them.
    void receive(const QStringList& lines);

    // Presses "Открыть 3D-эмулятор" and gives the record of the emulator that the press built
    // (a test failure when it built none).
    FakeViewerRecord& open_emulator();

    // Waits until the run thread has ended (at most `timeout_ms`) and its outcome line, if any,
    // has been logged; returns whether the run ended.
    bool wait_run_end(int timeout_ms = EFFECT_TIMEOUT_MS);

    // The fixture's clock, in seconds; starts far from zero like a monotonic clock.
    double now = 1000.0;
    // What the file dialogs answer (an empty text: cancelled), and what they were asked.
    QString chosen_file;
    QList<FileRequest> file_requests;
    // The URLs that the window asked the browser to open.
    QList<QUrl> opened_urls;
    QList<PortRecord> ports;
    DeskTimings timings = fixture_timings();
    std::shared_ptr<FakeArmController> controller = std::make_shared<FakeArmController>();
    // The emulator module that the window loads, unless `load_viewer` is given.
    FakeViewerModule viewer_module;
    std::function<ViewerModuleResult()> load_viewer;
    // The window's data directory; the production one when empty.
    QString data_dir;
    std::unique_ptr<ManipulatorGUI> gui;
};

// The arrow button of a joint: "▶" for a positive direction, "◀" otherwise.
QPushButton* arrow(const QWidget& window, int joint, int direction);

// A port record with only a device name.
PortRecord plain_port(const QString& device);

// The frames that the controller has sent, as texts.
QStringList sent(const FakeArmController& controller);

// The emulator's targets of joints 0..4; -1 for a joint that got none.
QList<double> targets(const FakeViewerRecord& viewer);

// Makes the library read a calibration file with this content (kept for the rest of the
// process); false when the tables had been loaded already.
bool use_calibration(const QByteArray& json);

}  // namespace testing
}  // namespace manipulator_desk
