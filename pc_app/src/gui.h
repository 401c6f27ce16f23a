#pragma once
// The desk's main window: ports and connection, link supervision with the status panel and the
// exchange log, manual control by sliders, arrow buttons and hotkeys, teach mode and program
// files, programming mode with Python scripts, the editing menus of its text widgets, and the 3D
// emulator with the simulated controller that stands in for the board while it is open. Its code
// is split by concern over gui_*.cpp.
//
// Threading: every member runs on the main thread. The run state that other threads meet is the
// session's (desk_session.h); the incoming poll drains its queues every INCOMING_POLL_MS.

#include <QHash>
#include <QString>
#include <QWidget>
#include <array>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "code_examples.h"
#include "desk_session.h"
#include "failure_report.h"
#include "file_dialog.h"
#include "manipulator_sdk/arm_controller.h"
#include "manipulator_sdk/program.h"
#include "manipulator_sdk/sync.h"
#include "ports.h"
#include "program_list_model.h"
#include "viewer_module.h"

class QButtonGroup;
class QComboBox;
class QFrame;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QListView;
class QPlainTextEdit;
class QPushButton;
class QSlider;
class QStackedWidget;
class QTimer;
class QUrl;

namespace manipulator_desk {

// Period of the incoming poll and delay of its first run, in milliseconds.
inline constexpr int INCOMING_POLL_MS = 50;
// Period of the status poll and delay of its first run, in milliseconds.
inline constexpr int STATUS_POLL_MS = 400;
// Most lines, and most bytes of them, that one incoming poll takes from each of its line queues;
// the rest wait for the next poll, so that a board flooding the line, with short lines or with
// long ones, cannot hold the main thread. The line that reaches the byte budget is still taken
// whole, so a poll takes at least one line.
inline constexpr std::size_t INCOMING_LINES_PER_POLL = 2000;
inline constexpr std::size_t INCOMING_BYTES_PER_POLL = 256 * 1024;
// Lines that the exchange log keeps: the most recent ones; older lines leave it from the top.
inline constexpr int LOG_MAX_LINES = 10000;
// Longest line that the exchange log shows, in characters (UTF-16 code units): a longer one is
// cut there and marked, so that the log's lines hold bounded memory however long the board's
// lines are.
inline constexpr int LOG_LINE_MAX_CHARS = 2048;
// Longest silence of a connected board before the link counts as lost, in seconds.
inline constexpr double CONN_STALE_S = 4.0;
// Time a connection attempt gets before its watchdog gives the button back, in seconds.
inline constexpr double CONNECT_TIMEOUT_S = 5.0;
// The sliders count in hundredths of a degree, so that a drag gives fractional angles.
inline constexpr int SLIDER_SCALE = 100;
// The top of the sliders' range, in degrees; the bottom is 0.
inline constexpr int SLIDER_MAX_DEG = 180;
// Shortest time between two slider sends of one joint, in seconds.
inline constexpr double SLIDER_SEND_INTERVAL = 0.015;
// Smallest angle change that a slider sends, in degrees.
inline constexpr int SLIDER_MIN_STEP_DEG = 1;
// Step of an arrow button or hotkey press, in degrees.
inline constexpr int NUDGE_STEP_DEG = 2;
// Time after a joint's last manual send during which position reports leave its slider alone.
inline constexpr double RECENT_COMMAND_GUARD_S = 0.5;
// During a run the desk asks for a position itself once the board has been silent this long,
// so that a long wait of a run never makes a healthy board look lost. In seconds.
inline constexpr double RUN_KEEPALIVE_S = 1.0;
// Time after "СТОП" by which a stopped run should have ended; a run still alive then is one that
// the stop cannot end (it catches the stop, or waits in a long call of its own), and the status
// line says so. In milliseconds.
inline constexpr int STOP_UNHEEDED_MS = 1000;
// Time from the end of one emulator frame step to the start of the next, in milliseconds.
inline constexpr int VIEWER_STEP_MS = 16;

// One joint: its name and the board pin of its servo.
struct Joint {
    const char16_t* name;
    int pin;
};
// The five joints in joint-index order.
inline constexpr std::array<Joint, 5> JOINTS = {{
    {u"Поворотная колонна", 2},
    {u"Плечо", 3},
    {u"Локоть", 4},
    {u"Кисть", 5},
    {u"Захват", 6},
}};

// The letter keys of a joint: `up` nudges by +NUDGE_STEP_DEG, `down` by -NUDGE_STEP_DEG.
struct HotkeyPair {
    char up;
    char down;
};
// Hotkeys by joint index, as lower-case Latin letters.
inline constexpr std::array<HotkeyPair, 5> MANUAL_HOTKEYS = {{
    {'v', 'b'},
    {'a', 'z'},
    {'s', 'x'},
    {'d', 'c'},
    {'f', 'g'},
}};

// One mode: the value of the mode variable and its radio button's text.
struct Mode {
    const char16_t* value;
    const char16_t* text;
};
// The three modes in the order of their radio buttons and of their stacked frames.
inline constexpr std::array<Mode, 3> MODES = {{
    {u"manual", u"Ручной"},
    {u"auto", u"Автоматический / Обучение"},
    {u"program", u"Программирование"},
}};

// The periods of the window's polls and the limits of its link supervision, each meaning what the
// constant of its default says. The defaults are the production values; tests shorten them, or
// stretch them past a test's length.
struct DeskTimings {
    int incoming_poll_ms = INCOMING_POLL_MS;
    int status_poll_ms = STATUS_POLL_MS;
    double connect_timeout_s = CONNECT_TIMEOUT_S;
    double conn_stale_s = CONN_STALE_S;
    double run_keepalive_s = RUN_KEEPALIVE_S;
    int stop_unheeded_ms = STOP_UNHEEDED_MS;
};

// What the window takes from outside; each member has a production default.
struct DeskServices {
    // Builds the window's one controller (tests give one whose open fails or hangs).
    std::function<std::shared_ptr<manipulator_sdk::ArmController>()> make_controller;
    // Lists the machine's serial ports.
    PortLister list_ports;
    // Monotonic clock in seconds, for the send filter and the report guard.
    std::function<double()> clock;
    // Loads the emulator module and gives its entry point (or the loader's error text).
    std::function<ViewerModuleResult()> load_viewer;
    // The data directory, which holds the emulator's model.
    std::function<QString()> data_dir;
    // Asks for a program or script file to save or open (tests answer without a dialog).
    FileChooser choose_file;
    // Opens a URL in the desktop's default web browser; true when a browser took it.
    std::function<bool(const QUrl&)> open_url;
    // The periods of the polls and the limits of the link supervision.
    DeskTimings timings;
};

// The window's widgets that tests and assistive tools find by object name: "port_combo",
// "connect_button", "status_line", "stop_button", "mode_buttons" (the group of the mode radio
// buttons), "mode_stack" (the frames in the order of MODES), "readiness", "reported_angle_{j}",
// "last_error", "exchange_log", "joint_slider_{j}" and "joint_angle_{j}" (j the joint index),
// "program_list" and "code_editor".
class ManipulatorGUI : public QWidget {
    Q_OBJECT

public:
    // Builds the whole window, starts its polls and applies the start mode; sends nothing.
    explicit ManipulatorGUI(DeskServices services = {}, QWidget* parent = nullptr);
    ~ManipulatorGUI() override;

    // Stops a run, disconnects and lets the window go; never waits for a run or a worker.
    void on_close();

    // The run state that the window's widgets drive and show.
    DeskSession& session() { return m_session; }

protected:
    void closeEvent(QCloseEvent* event) override;
    // The manual-mode hotkeys: reached by the keys that the focused widget leaves alone.
    void keyPressEvent(QKeyEvent* event) override;
    // Drag flags of the sliders (left-button press and release).
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class GuiTestAccess;

    // Runs one step of a callback; a failure is reported on standard error and the window goes on.
    template <typename F>
    void guarded(const char* step, F&& body) noexcept;
    // Runs the command of a button as one guarded step.
    void run_command(const char* step, void (ManipulatorGUI::*command)());
    // Runs a save or open command, which tells whether it saved or opened a file, as one guarded
    // step. Its failure is also shown in the status line as "Ошибка: {text}", since a student
    // never sees standard error; the command ends there. Its next success takes that text back
    // while the status line still shows it, and shows again what the failure covered.
    void run_file_command(const char* step, bool (ManipulatorGUI::*command)());

    // gui_layout.cpp: the frame of the window.
    void build_widgets();
    QWidget* build_top_row();
    QWidget* build_mode_row();
    QWidget* build_lower_pane();
    // A stopped, precise one-shot timer of this period that runs `step`, which starts it again at
    // its end (the polls, the emulator's frame step).
    QTimer* one_shot_timer(int period_ms, void (ManipulatorGUI::*step)());
    void on_mode_change();
    void apply_start_mode();
    void load_example_program();
    void log(const QString& text);
    // Inserts text at the end of the log in one edit and brings the end into view.
    void append_to_log(const QString& text);

    // gui_connection.cpp: ports and connection.
    void refresh_ports();
    void toggle_connect();
    void connect_board();
    void connect_watchdog(int generation);
    void handle_connect_result(const ConnectResult& result);
    void disconnect_board();
    // The status text of an attempt abandoned by its watchdog, the longest fixed status text.
    static QString watchdog_text();

    // gui_status.cpp: link supervision and the status panel.
    void build_status_panel(QWidget* frame);
    void poll_incoming();
    // How much one poll takes from a queue: at most `items` items, and no further item once those
    // taken weigh `bytes` (manipulator_sdk::item_bytes).
    struct DrainBudget {
        std::size_t items;
        std::size_t bytes;
    };
    // Hands the items that `queue` holds now, oldest first and within `budget`, each to `handle`
    // as one guarded step.
    template <typename T, typename Handle>
    void drain_queue(manipulator_sdk::BlockingQueue<T>& queue, const char* step, DrainBudget budget,
                     Handle&& handle);
    void poll_status();
    void handle_status_line(const QString& line);

    // gui_manual.cpp: manual control and the window's own sends.
    void build_manual_frame(QWidget* frame);
    // One joint's row of the manual frame: its label, arrow buttons, slider and angle.
    void add_joint_row(QGridLayout* rows, int joint);
    // The manual frame's row of command buttons.
    QHBoxLayout* build_manual_buttons();
    void on_slider_move(int joint, double value);
    void sync_slider(int joint, long long angle);
    void nudge_joint(int joint, int step);
    void bind_hotkeys();
    bool hotkey_nudge(int joint, int step);
    // The window's own send: runs `queue`, which queues a command and gives its frame, logs the
    // frame with "> ", and turns a missing connection into the status line's request to connect.
    void send_logged(const std::function<std::optional<std::string>()>& queue);
    void send(const QString& text);
    void set_joint(int joint, int angle);
    void firmware_home();
    void emergency_stop();
    double slider_value(int joint) const;
    void set_slider_quietly(int joint, double value);
    manipulator_sdk::AngleMap current_slider_angles() const;

    // gui_teach.cpp: teach mode, program files, program runs and the block editor.
    void build_auto_frame(QWidget* frame);
    void teach_capture();
    void program_remove_selected();
    void program_clear();
    // The file commands: false when the dialog was cancelled.
    bool program_save();
    bool program_load();
    void program_play();
    void open_blockly();
    // Starts a program or script run on the session (DeskSession::start_run); a refusal is shown
    // in the status line, `busy_text` while a run is going on.
    void start_run(const QString& busy_text, const char* step, DeskSession::RunBody body,
                   const std::function<void()>& before_start = {});

    // gui_program.cpp: programming mode.
    void build_program_frame(QWidget* frame);
    void run_script();
    // The file commands: false when the dialog was cancelled.
    bool script_save();
    bool script_load();

    // gui_menus.cpp: editing menus and clipboard keys of the text widgets.
    void add_editing_menu(QPlainTextEdit* widget, bool editable = true,
                          std::span<const Snippet> snippets = {});
    void insert_snippet(QPlainTextEdit* widget, const QString& text);

    // gui_emulator.cpp: opening the emulator, its frame step and its release.
    void open_viewer();
    void step_viewer();
    void release_viewer();

    DeskServices m_services;

    // State created before any widget, in this order.
    DeskSession m_session;
    std::array<double, JOINTS.size()> m_last_sent{};
    std::array<int, JOINTS.size()> m_last_sent_angle{90, 90, 90, 90, 90};
    // The program, and the rows of the program list.
    ProgramListModel* m_program = new ProgramListModel(this);

    // Widgets of the frame.
    QComboBox* m_port_combo = nullptr;
    QPushButton* m_connect_btn = nullptr;
    QLabel* m_status_label = nullptr;
    // The failure of a file command that the status line shows or showed last: the command, the
    // text shown, and the status text that the first of the failures shown in a row covered.
    struct ShownFileFailure {
        bool (ManipulatorGUI::*command)();
        QString text;
        QString covered;
    };
    std::optional<ShownFileFailure> m_file_failure;
    QString m_mode_var = QStringLiteral("manual");
    QButtonGroup* m_mode_buttons = nullptr;
    QStackedWidget* m_mode_stack = nullptr;
    QWidget* m_manual_frame = nullptr;
    QWidget* m_auto_frame = nullptr;
    QWidget* m_program_frame = nullptr;
    QPlainTextEdit* m_log_text = nullptr;
    // While an incoming poll runs: the entries that `log` gathered for it, inserted at its end.
    std::optional<QString> m_log_batch;

    // Status panel.
    QLabel* m_status_ready = nullptr;
    std::array<QLabel*, JOINTS.size()> m_status_angles{};
    QLabel* m_status_error = nullptr;

    // Manual frame.
    std::array<QSlider*, JOINTS.size()> m_sliders{};
    std::array<QLabel*, JOINTS.size()> m_angle_labels{};
    std::array<bool, JOINTS.size()> m_slider_dragging{};
    // Keysym name -> (joint, step) of the manual-mode hotkeys.
    QHash<QString, std::pair<int, int>> m_hotkeys;

    // Auto frame.
    QListView* m_program_listbox = nullptr;

    // Programming frame.
    QPlainTextEdit* m_code_text = nullptr;

    // The incoming poll and the status poll: one shot each, started again at the end of each poll.
    QTimer* m_incoming_poll_timer = nullptr;
    QTimer* m_status_poll_timer = nullptr;
    // The emulator's frame step: one shot, started again at the end of each step.
    QTimer* m_viewer_timer = nullptr;
};

}  // namespace manipulator_desk

namespace manipulator_desk {

template <typename F>
void ManipulatorGUI::guarded(const char* step, F&& body) noexcept {
    try {
        body();
    } catch (const std::exception& e) {
        report_failure(step, e.what());
    } catch (...) {
        report_failure(step, "unknown error");
    }
}

}  // namespace manipulator_desk
