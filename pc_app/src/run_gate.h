#pragma once
// The controller that one program or script run drives: it passes every call on to the run's
// controller (the board's or the simulated one) until the run is stopped, and from then on
// refuses every command with RunStopped, sending nothing. A script may move the arm from several
// threads, and each of them may be about to send when the stop comes; the gate makes sure that
// nothing of the stopped run reaches the arm, and that the emergency stop goes out after every
// command that was already on its way, never before one of them.
//
// Threading: any thread, at any time. close() never waits.

#include <functional>
#include <memory>
#include <mutex>

#include "manipulator_sdk/controller.h"

namespace manipulator_desk {

class RunGate : public manipulator_sdk::Controller {
public:
    explicit RunGate(std::shared_ptr<manipulator_sdk::Controller> controller)
        : m_controller(std::move(controller)) {}

    // Closes the gate: every later command throws RunStopped and sends nothing. `then` (the
    // emergency stop) runs once no command is on its way through the gate: at once on this
    // thread when none is, else on the thread of the last of them, as soon as it is through, and
    // never while a command of the run could still follow it. A gate closed already stays so,
    // and `then` runs all the same.
    void close(std::function<void()> then = {});
    bool is_closed() const;
    // The controller that the gate passes on to.
    const manipulator_sdk::Controller& controller() const { return *m_controller; }

    bool is_connected() const override { return m_controller->is_connected(); }
    std::optional<std::string> set_joint(int joint, double angle) override;
    void home() override;
    void stop() override;
    void hold(std::optional<int> joint = std::nullopt) override;
    void release(std::optional<int> joint = std::nullopt) override;
    std::string send(const std::string& line) override;
    // Refused once closed. A request under way when the gate closes may still send its GET, which
    // moves nothing: the stop does not wait for its reply.
    std::optional<std::vector<int>> get_positions(double timeout_s = 1.0) override;
    double seconds_since_rx() const override { return m_controller->seconds_since_rx(); }
    manipulator_sdk::LineQueue& incoming() override { return m_controller->incoming(); }

private:
    // Passes one command on unless the gate is closed, and runs a pending `then` of close() when
    // it is the last command through.
    template <class Command>
    auto pass(Command&& command);
    // Counts a command on its way; throws RunStopped when the gate is closed.
    void enter();
    // Ends a command's way; the pending `then` when it was the last one.
    std::function<void()> leave();

    const std::shared_ptr<manipulator_sdk::Controller> m_controller;
    mutable std::mutex m_mutex;
    bool m_closed = false;
    int m_on_their_way = 0;
    std::function<void()> m_then;
};

}  // namespace manipulator_desk
