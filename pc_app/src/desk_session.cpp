#include "desk_session.h"

#include <stdexcept>
#include <thread>

#include "failure_report.h"
#include "manipulator_sdk/kinematics.h"
#include "manipulator_sdk/protocol.h"
#include "script_runner.h"

namespace manipulator_desk {

DeskSession::DeskSession(std::shared_ptr<manipulator_sdk::ArmController> controller)
    : m_controller(std::move(controller)),
      m_sim_controller(std::make_shared<SimController>(
          std::shared_ptr<manipulator_sdk::LineQueue>(m_controller, &m_controller->incoming()))),
      m_player(std::make_shared<manipulator_sdk::ProgramPlayer>(
          *m_controller, *m_run_stop_event,
          // The queue outlives the session if the run does.
          [queue = m_viewer_angle_queue](int joint, manipulator_sdk::Number angle) {
              on_player_angle(*queue, joint, angle);
          })) {
    // The session is built on the window's main thread, which must never wait for room in the
    // controller's queue; what it sends itself is human-paced (see set_event_thread).
    m_controller->set_event_thread(std::this_thread::get_id());
}

int DeskSession::start_connect(const QString& port) {
    const int generation = ++m_connect_generation;
    m_connect_pending = true;
    // The worker owns shares of everything it touches: it may outlive the session.
    std::thread([controller = m_controller, results = m_connect_result_queue, port, generation] {
        try {
            controller->connect(port.toStdString());
            results->put({port, generation, std::nullopt});
        } catch (const std::runtime_error& e) {
            // Port errors (the serial layer's and the system's) and "Уже подключено".
            results->put({port, generation, QString::fromStdString(e.what())});
        } catch (const std::exception& e) {
            report_failure("connection worker", e.what());
        } catch (...) {
            report_failure("connection worker", "unknown error");
        }
    }).detach();
    return generation;
}

bool DeskSession::abandon_connect(int generation) {
    if (!m_connect_pending || generation != m_connect_generation) return false;
    m_connect_pending = false;
    // Whatever the abandoned worker reports later is now stale.
    ++m_connect_generation;
    return true;
}

bool DeskSession::accept_connect_result(const ConnectResult& result) {
    if (result.generation != m_connect_generation) {
        // A late success must not keep a port that nobody shows as connected.
        if (!result.error) close_port();
        return false;
    }
    m_connect_pending = false;
    return true;
}

void DeskSession::disconnect() {
    ++m_connect_generation;
    m_connect_pending = false;
    close_port();
}

void DeskSession::close_port() {
    m_controller->disconnect();
    // The reader has ended by now (or is left blocked on a stalled device): the lines still
    // queued are the closed connection's.
    m_closed_link_lines = m_controller->incoming().size();
}

bool DeskSession::took_line_of_closed_link() {
    if (m_closed_link_lines == 0) return false;
    --m_closed_link_lines;
    return true;
}

void DeskSession::on_player_angle(ViewerAngleQueue& queue, int joint, manipulator_sdk::Number angle) {
    // The player reports the angle it asked for; the arm takes it clamped, and so does the model.
    queue.put({joint, manipulator_sdk::kinematics::clamp_to_safe_range(joint, angle.as_double()).servo});
}

void DeskSession::set_viewer_target(int joint, double angle) {
    if (m_viewer) m_viewer->set_target(joint, angle);
}

void DeskSession::set_commanded_target(int joint, double angle) {
    if (!m_viewer) return;
    const auto safe = manipulator_sdk::kinematics::clamp_to_safe_range(joint, angle);
    // Within the range the target is the command itself, a drag's fraction included; beyond it,
    // the whole angle that the arm takes.
    m_viewer->set_target(joint, safe.clamped == angle ? angle : safe.servo);
}

bool DeskSession::home_simulation() {
    if (!m_viewer) return false;
    m_viewer->set_targets_home();
    m_sim_controller->home();
    return true;
}

std::shared_ptr<manipulator_sdk::Controller> DeskSession::player_controller() const {
    // The simulation is in force exactly while no board is connected and an emulator is open.
    if (m_controller->is_connected()) return m_controller;
    if (m_viewer) return m_sim_controller;
    return nullptr;
}

bool DeskSession::is_running() const { return m_run_thread && m_run_thread->alive(); }

std::variant<std::shared_ptr<manipulator_sdk::Controller>, RunRefusal> DeskSession::prepare_run() {
    std::shared_ptr<manipulator_sdk::Controller> controller = player_controller();
    // With no controller that refusal wins, even while a run is alive.
    if (!controller) return RunRefusal::no_controller;
    if (is_running()) return RunRefusal::busy;
    m_run_gate = std::make_shared<RunGate>(controller);
    m_player->set_controller(*m_run_gate);
    m_run_stop_event->clear();
    try {
        // On the board this waits up to 1 s for a report; no answer leaves the kept angles.
        m_player->sync_from_hardware();
    } catch (const manipulator_sdk::NotConnected&) {
        // A link lost just now: the run's first command reports it as the run's outcome.
    }
    return controller;
}

std::optional<RunRefusal> DeskSession::start_run(const char* step, RunBody body,
                                                 const std::function<void()>& before_start) {
    auto prepared = prepare_run();
    if (const auto* refusal = std::get_if<RunRefusal>(&prepared)) return *refusal;
    if (before_start) before_start();
    ++m_runs_started;
    // The thread may outlive the session: it holds shares of everything the player refers to.
    m_run_thread.emplace([player = m_player, gate = m_run_gate, stop = m_run_stop_event,
                          outcomes = m_script_log, step, body = std::move(body)] {
        try {
            body(*player, *stop, *outcomes, gate);
        } catch (const std::exception& e) {
            report_failure(step, e.what());
        } catch (...) {
            report_failure(step, "unknown error");
        }
    });
    return std::nullopt;
}

std::optional<std::string> DeskSession::stop_run() {
    std::function<void()> board_stop;
    std::optional<std::string> stop_frame;
    if (m_controller->is_connected()) {
        board_stop = [controller = m_controller] { controller->stop(); };
        stop_frame = manipulator_sdk::frame("STOP");
    }
    if (m_run_gate) {
        m_run_gate->close(std::move(board_stop));
    } else if (board_stop) {
        board_stop();
    }
    // A running script is ended too, not only its `arm` calls.
    stop_python_script(*m_run_stop_event);
    return stop_frame;
}

}  // namespace manipulator_desk
