#pragma once
// The controller interface: what the program player, the script object and the desk call on a
// controller, whether it drives the real board (ArmController) or stands in for it in the
// emulator (the desk's simulated controller).
//
// Threading contract, for every implementation: a program or script run calls a controller from
// its run thread while the desk's main thread calls it too (polls, manual commands, stop), so
// every member may be called from any thread at any time, concurrently. Only get_positions takes
// one caller at a time, as it consumes the position reports.

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "manipulator_sdk/sync.h"

namespace manipulator_sdk {

// A command for the board while no port is open. A std::runtime_error, as scripts know it.
class NotConnected : public std::runtime_error {
public:
    NotConnected() : std::runtime_error("Не подключено") {}
};

// A command of a run that has been stopped: nothing of it was sent. A std::runtime_error.
class RunStopped : public std::runtime_error {
public:
    RunStopped() : std::runtime_error("Выполнение остановлено") {}
};

class Controller {
public:
    virtual ~Controller() = default;

    // True only while the board's port is open; a simulated controller is never connected.
    virtual bool is_connected() const = 0;
    // Clamps `angle` into the joint's safe range (kinematics::clamp_to_safe_range), queues (or
    // applies) the command and returns at once. The real controller returns the frame it queued,
    // a simulated one no value. A NaN or infinite angle is refused with std::invalid_argument
    // before anything is sent or kept.
    virtual std::optional<std::string> set_joint(int joint, double angle) = 0;
    // Sends the arm home at once; does not wait for the motion.
    virtual void home() = 0;
    // Freezes every joint where it is: the real controller sends STOP ahead of every command
    // still waiting. Never waits.
    virtual void stop() = 0;
    // Powers one joint (or all when no joint is given) at its present position.
    virtual void hold(std::optional<int> joint = std::nullopt) = 0;
    // Takes the power off one joint (or all when no joint is given).
    virtual void release(std::optional<int> joint = std::nullopt) = 0;
    // Queues a command text and returns its frame; throws NotConnected without a connection and
    // std::invalid_argument, queuing nothing, for a text that frame() refuses. Never waits on the
    // port; the real controller's queue is bounded, and a sender that finds it full waits for
    // its writer to make room.
    virtual std::string send(const std::string& line) = 0;
    // Whole servo angles indexed by joint (at most five), or no value when no position report
    // came within `timeout_s` seconds.
    virtual std::optional<std::vector<int>> get_positions(double timeout_s = 1.0) = 0;
    // Seconds since the board last sent a line.
    virtual double seconds_since_rx() const = 0;
    // The one queue of received and warning lines that the desk drains.
    virtual LineQueue& incoming() = 0;
};

}  // namespace manipulator_sdk
