#pragma once
// What the window's tests read and drive inside ManipulatorGUI, a fixture that builds a window
// over a fake controller, a listed set of ports and a clock that the test moves, and the helpers
// that the window's tests share.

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

class GuiTestAccess {
public:
    static QString status(const ManipulatorGUI& gui) { return gui.m_status_label->text(); }
    static QLabel* status_label(const ManipulatorGUI& gui) { return gui.m_status_label; }
    static QString ready(const ManipulatorGUI& gui) { return gui.m_status_ready->text(); }
    static QLabel* ready_label(const ManipulatorGUI& gui) { return gui.m_status_ready; }
    static QString angle_cell(const ManipulatorGUI& gui, int joint) {
        return gui.m_status_angles.at(std::size_t(joint))->text();
    }
    static QLabel* angle_cell_label(const ManipulatorGUI& gui, int joint) {
        return gui.m_status_angles.at(std::size_t(joint));
    }
    static QString error_field(const ManipulatorGUI& gui) { return gui.m_status_error->text(); }
    // Hands a line to the status handler directly, as the incoming poll does with each line.
    static void handle_status_line(ManipulatorGUI& gui, const QString& line) { gui.handle_status_line(line); }
    static QLabel* error_label(const ManipulatorGUI& gui) { return gui.m_status_error; }
    static QPlainTextEdit* log_widget(const ManipulatorGUI& gui) { return gui.m_log_text; }
    static QString log(const ManipulatorGUI& gui) { return gui.m_log_text->toPlainText(); }
    static void append_log(ManipulatorGUI& gui, const QString& text) { gui.log(text); }
    static QSlider* slider(const ManipulatorGUI& gui, int joint) {
        return gui.m_sliders.at(std::size_t(joint));
    }
    static QString angle_label(const ManipulatorGUI& gui, int joint) {
        return gui.m_angle_labels.at(std::size_t(joint))->text();
    }
    static QComboBox* port_combo(const ManipulatorGUI& gui) { return gui.m_port_combo; }
    static QPushButton* connect_button(const ManipulatorGUI& gui) { return gui.m_connect_btn; }
    static int generation(const ManipulatorGUI& gui) { return gui.session().connect_generation(); }
    static bool pending(const ManipulatorGUI& gui) { return gui.session().connect_pending(); }
    static long connection_workers(const ManipulatorGUI& gui) { return gui.session().connection_workers(); }
    static manipulator_sdk::ArmController& controller(const ManipulatorGUI& gui) {
        return gui.session().controller();
    }
    // Runs one incoming poll now, as its timer does.
    static void poll_incoming(ManipulatorGUI& gui) { gui.poll_incoming(); }
    // The timers of the polls: each timeout runs its poll before any slot connected later.
    static QTimer* incoming_poll_timer(const ManipulatorGUI& gui) { return gui.m_incoming_poll_timer; }
    static QTimer* status_poll_timer(const ManipulatorGUI& gui) { return gui.m_status_poll_timer; }
    static QString mode(const ManipulatorGUI& gui) { return gui.m_mode_var; }
    static QWidget* raised_frame(const ManipulatorGUI& gui) { return gui.m_mode_stack->currentWidget(); }
    static QWidget* frame(const ManipulatorGUI& gui, int mode_index) {
        return gui.m_mode_stack->widget(mode_index);
    }
    static QButtonGroup* mode_buttons(const ManipulatorGUI& gui) { return gui.m_mode_buttons; }
    static manipulator_sdk::Event& run_stop_event(const ManipulatorGUI& gui) {
        return gui.session().run_stop_event();
    }
    static auto& viewer_angle_queue(const ManipulatorGUI& gui) { return gui.session().viewer_angle_queue(); }
    static manipulator_sdk::LineQueue& script_log(const ManipulatorGUI& gui) {
        return gui.session().script_log();
    }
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
    static bool is_running(const ManipulatorGUI& gui) { return gui.session().is_running(); }
    static const manipulator_sdk::Program& program(const ManipulatorGUI& gui) {
        return gui.m_program->program();
    }
    static manipulator_sdk::ProgramPlayer& player(const ManipulatorGUI& gui) {
        return gui.session().player();
    }
    static robot_viewer::RobotViewer* viewer(const ManipulatorGUI& gui) { return gui.session().viewer(); }
    static SimController& sim_controller(const ManipulatorGUI& gui) { return gui.session().sim_controller(); }
    static std::shared_ptr<manipulator_sdk::Controller> player_controller(const ManipulatorGUI& gui) {
        return gui.session().player_controller();
    }
    static void set_program(ManipulatorGUI& gui, manipulator_sdk::Program program) {
        gui.m_program->replace(std::move(program));
    }
    static QListView* program_list(const ManipulatorGUI& gui) { return gui.m_program_listbox; }
    // The texts that the program list shows, entry by entry.
    static QStringList program_entries(const ManipulatorGUI& gui) {
        const QAbstractItemModel& rows = *gui.m_program_listbox->model();
        QStringList entries;
        for (int row = 0; row < rows.rowCount(); ++row) entries.append(rows.index(row, 0).data().toString());
        return entries;
    }
    // Selects the program list's entry `row`, as a click on it does.
    static void select_program_entry(const ManipulatorGUI& gui, int row) {
        gui.m_program_listbox->setCurrentIndex(gui.m_program_listbox->model()->index(row, 0));
    }
    // Whether any entry of the program list is selected.
    static bool program_entry_selected(const ManipulatorGUI& gui) {
        return gui.m_program_listbox->selectionModel()->hasSelection();
    }
    static QPlainTextEdit* code_editor(const ManipulatorGUI& gui) { return gui.m_code_text; }
    // Gives `widget` the editing support as the window gives it to its own text widgets.
    static void add_editing_menu(ManipulatorGUI& gui, QPlainTextEdit* widget, bool editable,
                                 std::span<const Snippet> snippets) {
        gui.add_editing_menu(widget, editable, snippets);
    }
};

namespace testing {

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
