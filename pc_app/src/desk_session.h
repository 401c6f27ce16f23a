#pragma once
// The desk's run state apart from its widgets: the board's controller and the connection attempts
// on it, the simulated controller, the emulator slot with everything that sets the emulator's
// targets, and the player with its run thread, its stop event and the queue of run outcomes.
//
// Threading: every member function runs on the main thread. Other threads meet the session only
// through objects they hold shares of, so that they may outlive it:
// - the run thread drives the player (and through it the controller of the run) and puts its
//   outcome line on `script_log`; the player's angle callback, on the run thread, puts the
//   emulator's targets on `viewer_angle_queue`;
// - a connection worker opens the controller's port and puts its outcome on `connect_result_queue`;
// - the controller's own threads put the board's lines on its incoming queue.
// The window's incoming poll drains these queues on the main thread. The main thread and the run
// thread also call into the same objects directly, each safe to use from any thread:
// `run_stop_event` (set by the main thread on stop and close, tested by the player), the run's
// gate (closed by the main thread's stop, passed through by the run's commands) and the two
// controllers (the main thread's manual commands and status poll, the run's motion commands). The
// run-thread slot and the emulator slot are written only on the main thread.

#include <QString>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "manipulator_sdk/arm_controller.h"
#include "manipulator_sdk/number.h"
#include "manipulator_sdk/program_player.h"
#include "manipulator_sdk/sync.h"
#include "robot_viewer/robot_viewer.h"
#include "run_gate.h"
#include "run_thread.h"
#include "sim_controller.h"

namespace manipulator_desk {

// Emulator targets (joint, whole servo angle) handed over by the run thread.
using ViewerAngleQueue = manipulator_sdk::BlockingQueue<std::pair<int, int>>;

// Outcome of one connection attempt, handed from its worker to the main thread.
struct ConnectResult {
    // The port text of the attempt.
    QString port;
    // The attempt's generation.
    int generation = 0;
    // The error text, or no value when the port was opened.
    std::optional<QString> error;
};

// Why a run does not start.
enum class RunRefusal {
    // Neither a connected board nor an open emulator.
    no_controller,
    // A run thread is still alive.
    busy,
};

class DeskSession {
public:
    // The controller of the board; the simulated controller shares its incoming queue, so that the
    // simulation's warnings reach the same poll.
    explicit DeskSession(std::shared_ptr<manipulator_sdk::ArmController> controller);

    manipulator_sdk::ArmController& controller() const { return *m_controller; }
    // Stands in for the board while none is connected and the emulator is open.
    SimController& sim_controller() const { return *m_sim_controller; }
    // Plays programs and scripts over the controller that `prepare_run` chose last.
    manipulator_sdk::ProgramPlayer& player() const { return *m_player; }
    manipulator_sdk::Event& run_stop_event() const { return *m_run_stop_event; }
    // Outcome lines of runs, for the exchange log.
    manipulator_sdk::LineQueue& script_log() const { return *m_script_log; }
    // The player's targets for the emulator, for `set_viewer_target`.
    ViewerAngleQueue& viewer_angle_queue() const { return *m_viewer_angle_queue; }
    // Outcomes of connection attempts, for `accept_connect_result`.
    manipulator_sdk::BlockingQueue<ConnectResult>& connect_result_queue() const {
        return *m_connect_result_queue;
    }

    // Connection attempts. Each attempt has a generation; a disconnect or an abandoned attempt
    // makes whatever an earlier attempt's worker reports stale.
    // Starts an attempt on `port` on a detached worker (the open may block for long on a hung USB
    // device) and returns its generation.
    int start_connect(const QString& port);
    // Abandons the attempt `generation` when it is still the pending one; false otherwise.
    bool abandon_connect(int generation);
    // Takes an attempt's outcome: false for a stale one, whose port, if opened, is closed again.
    bool accept_connect_result(const ConnectResult& result);
    // Closes the port; a pending attempt becomes stale.
    void disconnect();
    // For the incoming poll, once for each line it takes from the incoming queue: whether the
    // line was queued before the last close of a port. Such a line is history: it was received
    // over a connection that is gone, so it no longer says anything about the arm's state now.
    bool took_line_of_closed_link();
    int connect_generation() const { return m_connect_generation; }
    bool connect_pending() const { return m_connect_pending; }
    // Connection workers that have not ended yet: each holds a share of the result queue until it
    // has put its result there.
    long connection_workers() const { return m_connect_result_queue.use_count() - 1; }

    // The emulator slot: the open emulator (its window may already be closed), or none.
    robot_viewer::RobotViewer* viewer() const { return m_viewer.get(); }
    void set_viewer(std::unique_ptr<robot_viewer::RobotViewer> viewer) { m_viewer = std::move(viewer); }
    // Empties the slot and gives what it held.
    std::unique_ptr<robot_viewer::RobotViewer> take_viewer() { return std::move(m_viewer); }

    // The emulator's targets; each does nothing while no emulator is open.
    // A joint's angle as reported by the board or taken by the arm (the player's targets).
    void set_viewer_target(int joint, double angle);
    // A joint's angle that the window commands (sliders, arrow buttons, hotkeys, the sliders'
    // values on opening): limited to the joint's safe range, as the arm takes it, so that the
    // model never shows a pose the arm cannot take.
    void set_commanded_target(int joint, double angle);
    // Home in the simulation: the model and the simulated arm go home. False, doing nothing, while
    // no emulator is open.
    bool home_simulation();

    // The controller that a run drives, or none: the board's while it is connected, else the
    // simulated one while an emulator is open.
    std::shared_ptr<manipulator_sdk::Controller> player_controller() const;
    // True while the last run thread started is alive.
    bool is_running() const;
    // Runs started so far: tells one run from the next.
    int runs_started() const { return m_runs_started; }
    // Readies the player for a new run over `player_controller`: points it there, through a new
    // gate that the run's stop closes, clears the stop event and lets it read the arm's angles.
    // Gives the run's controller, or why no run starts.
    std::variant<std::shared_ptr<manipulator_sdk::Controller>, RunRefusal> prepare_run();
    // What a program or script run does on the run thread: drives the readied player, may set
    // the run's stop event, and puts its outcome line, if any, on the outcome queue. The run's
    // gate tells whether the run has been stopped; a command refused there (RunStopped) means so.
    using RunBody =
        std::function<void(manipulator_sdk::ProgramPlayer& player, manipulator_sdk::Event& stop,
                           manipulator_sdk::LineQueue& outcomes, const std::shared_ptr<const RunGate>& gate)>;
    // Starts a run: readies the player (see prepare_run), calls `before_start` on the main thread,
    // then runs `body` on the run thread, whose failures are reported as `step`. Gives why no run
    // started, if none did.
    std::optional<RunRefusal> start_run(const char* step, RunBody body,
                                        const std::function<void()>& before_start = {});
    // The emergency stop: closes the run's gate, so that nothing more of the run reaches the arm,
    // sends the board STOP when connected, sets the stop event and ends a running script (its
    // `arm` calls, from any of its threads, and its own statements). STOP goes out after every
    // command of the run already on its way: at once as a rule, else as soon as the last of them
    // is through. Never waits. Gives the STOP frame when one is sent, for the log.
    std::optional<std::string> stop_run();

private:
    // Tests start run threads of their own.
    friend class GuiTestAccess;

    // The player's angle callback, on the run thread: only the queue is touched.
    static void on_player_angle(ViewerAngleQueue& queue, int joint, manipulator_sdk::Number angle);

    std::shared_ptr<manipulator_sdk::ArmController> m_controller;
    std::shared_ptr<SimController> m_sim_controller;
    std::unique_ptr<robot_viewer::RobotViewer> m_viewer;
    std::shared_ptr<ViewerAngleQueue> m_viewer_angle_queue = std::make_shared<ViewerAngleQueue>();
    std::shared_ptr<manipulator_sdk::Event> m_run_stop_event = std::make_shared<manipulator_sdk::Event>();
    // It refers to the controller and the stop event, so a run thread holds shares of all three.
    std::shared_ptr<manipulator_sdk::ProgramPlayer> m_player;
    // The gate of the last run readied, which the player drives; none before the first.
    std::shared_ptr<RunGate> m_run_gate;
    std::optional<RunThread> m_run_thread;
    int m_runs_started = 0;
    std::shared_ptr<manipulator_sdk::LineQueue> m_script_log = std::make_shared<manipulator_sdk::LineQueue>();
    std::shared_ptr<manipulator_sdk::BlockingQueue<ConnectResult>> m_connect_result_queue =
        std::make_shared<manipulator_sdk::BlockingQueue<ConnectResult>>();
    int m_connect_generation = 0;
    bool m_connect_pending = false;
    // Lines at the head of the incoming queue that were queued before the last close of a port.
    // The incoming poll is the queue's only taker, so they are the next ones it takes. A local
    // warning queued in that same moment counts with them.
    std::size_t m_closed_link_lines = 0;

    // Closes the controller's port and marks what it queued until then as a closed link's.
    void close_port();
};

}  // namespace manipulator_desk
