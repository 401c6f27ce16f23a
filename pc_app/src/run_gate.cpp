#include "run_gate.h"

#include <utility>

#include "failure_report.h"

namespace manipulator_desk {

namespace {

// Runs the stop that a close left for the last command's thread; that thread is a run's, which
// must not end on it, so a failure (the board gone meanwhile) is only reported.
void run_left_over(const std::function<void()>& then) {
    if (!then) return;
    try {
        then();
    } catch (const std::exception& e) {
        report_failure("stop after the run's last command", e.what());
    } catch (...) {
        report_failure("stop after the run's last command", "unknown error");
    }
}

}  // namespace

void RunGate::close(std::function<void()> then) {
    {
        const std::lock_guard lock(m_mutex);
        m_closed = true;
        if (m_on_their_way > 0) {
            m_then = std::move(then);
            return;
        }
    }
    if (then) then();
}

bool RunGate::is_closed() const {
    const std::lock_guard lock(m_mutex);
    return m_closed;
}

void RunGate::enter() {
    const std::lock_guard lock(m_mutex);
    if (m_closed) throw manipulator_sdk::RunStopped();
    ++m_on_their_way;
}

std::function<void()> RunGate::leave() {
    const std::lock_guard lock(m_mutex);
    if (--m_on_their_way > 0) return {};
    return std::exchange(m_then, {});
}

template <class Command>
auto RunGate::pass(Command&& command) {
    enter();
    struct Leave {
        RunGate& gate;
        ~Leave() { run_left_over(gate.leave()); }
    } const leave{*this};
    return command();
}

std::optional<std::string> RunGate::set_joint(int joint, double angle) {
    return pass([&] { return m_controller->set_joint(joint, angle); });
}

void RunGate::home() {
    pass([&] { m_controller->home(); });
}

void RunGate::stop() {
    pass([&] { m_controller->stop(); });
}

void RunGate::hold(std::optional<int> joint) {
    pass([&] { m_controller->hold(joint); });
}

void RunGate::release(std::optional<int> joint) {
    pass([&] { m_controller->release(joint); });
}

std::string RunGate::send(const std::string& line) {
    return pass([&] { return m_controller->send(line); });
}

std::optional<std::vector<int>> RunGate::get_positions(double timeout_s) {
    // Not counted on its way for the whole request: the stop would wait for the reply.
    if (is_closed()) throw manipulator_sdk::RunStopped();
    return m_controller->get_positions(timeout_s);
}

}  // namespace manipulator_desk
